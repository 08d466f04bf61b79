/*
 * Drives the sandbox scene inside the test process with scripted pointer and key input, and runs
 * the built game as a child process to check its exit codes and output. The scene tests share one
 * fixture that loads the scene and lets it settle; each then queues input, steps the engine by
 * fixed frames and reads the result from components looked up by object name. Queued input has no
 * effect until frames are run, so the number of frames after it must cover the whole gesture. The
 * input state is static and outlives a test's engine, which is why it is reset on both sides of a
 * test.
 */
#include "apps/game/sandbox.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "apps/game/scenes.h"
#include "game/mechanics/sandbox.h"
#include "platform/engine/camera.h"
#include "platform/engine/engine.h"
#include "platform/input/input.h"
#include "platform/input/input_script.h"
#include "platform/physics/rigidbody2d.h"
#include "tests/support/temp_dir.h"

using namespace platform;

namespace {

struct SandboxScene : ::testing::Test {
  Engine engine;
  void SetUp() override {
    app::RegisterTypes();
    Input::Reset();
    Input::Install(engine);
    std::string error;
    ASSERT_TRUE(app::SetUpScenes(engine, "sandbox", error)) << error;
    // Sixty frames of 1/60 s are one simulated second.
    engine.RunFrames(60, 1.f / 60.f);  // let everything settle
  }
  void TearDown() override { Input::Reset(); }

  // Reference-canvas pixels of a world point (the default screen is the reference size).
  static Vector2 Ref(Vector3 world) {
    // Scales screen pixels to the reference canvas that input scripts are written in: on a screen
    // twice the reference width, x = 200 becomes 100.
    Vector3 s = Camera::main()->WorldToScreenPoint(world);
    return {s.x * InputScript::kReferenceWidth / Camera::main()->pixelWidth(),
            s.y * InputScript::kReferenceHeight / Camera::main()->pixelHeight()};
  }

  // A press at `from`, a straight drag to `to` over `seconds`, then a hold.
  void Drag(Vector3 from, Vector3 to, float seconds, bool release) {
    // Script times are absolute on the unscaled clock. The press is set 0.05 s ahead, three frames
    // at 60 Hz, so that it does not lie in the past when the script is installed.
    float t0 = Time::unscaledTime() + 0.05f;
    std::ostringstream s;
    Vector2 a = Ref(from), b = Ref(to);
    s << t0 << " down " << a.x << " " << a.y << "\n";
    // Twenty even steps, the last one landing on the target. A drag of 0.6 s moves every 0.03 s, a
    // little under two frames.
    for (int i = 1; i <= 20; ++i) {
      Vector2 p = a + (b - a) * (i / 20.f);
      s << t0 + seconds * i / 20.f << " move " << p.x << " " << p.y << "\n";
    }
    // The pointer holds still for a second before letting go. Without `release` the script ends
    // with the pointer still down.
    if (release) s << t0 + seconds + 1.0f << " up " << b.x << " " << b.y << "\n";
    Input::SetScript(InputScript::Parse(s.str()));
  }

  static GameObject* Named(const char* name) { return GameObject::Find(name); }
};

}  // namespace

TEST_F(SandboxScene, ChainHangsFromTheAnchorAndFollowsADrag) {
  GameObject* last = Named("Link11");
  ASSERT_NE(last, nullptr);
  Vector3 before = last->transform()->position();
  EXPECT_NEAR(before.x, 0, 0.05);
  EXPECT_LT(before.y, 1.0f);
  Drag(before, before + Vector3{1.5f, 0.5f, 0}, 0.6f, false);
  // 90 frames are 1.5 s. The drag ends 0.65 s in, which leaves 0.85 s for the chain to catch up.
  engine.RunFrames(90, 1.f / 60.f);
  Vector3 after = last->transform()->position();
  EXPECT_GT(after.x, 1.0f) << "the dragged link follows the pointer";
  // The chain stays in one piece: the last link is never farther than the chain's length.
  float reach = Vector3::Distance(after, Named("Chain Anchor")->transform()->position());
  // Twelve times 0.34 is 4.08, and five percent of slack makes the bound about 4.28.
  EXPECT_LT(reach, 12 * 0.34f * 1.05f);
}

TEST_F(SandboxScene, ZoneRecoloursWhatEntersAndRestoresItOnLeaving) {
  GameObject* ball = Named("Ball");
  auto* zone = Named("Recolour Zone")->GetComponent<app::SandboxRecolorZone>();
  auto* shape = ball->GetComponent<ShapeRenderer>();
  ASSERT_TRUE(zone && shape);
  // Must be read before the drag, as the zone changes this very field.
  Color original = shape->color;
  Drag(ball->transform()->position(), Named("Recolour Zone")->transform()->position(), 0.8f, false);
  engine.RunFrames(90, 1.f / 60.f);
  EXPECT_EQ(zone->inside(), 1);
  EXPECT_EQ(shape->color, zone->ZoneColor);
  Drag(ball->transform()->position(), Vector3{-1.5f, 1.0f, 0}, 0.6f, true);
  // The release comes 0.05 + 0.6 + 1.0 = 1.65 s after the call, so two seconds of frames include
  // it, where 90 frames would not.
  engine.RunFrames(120, 1.f / 60.f);
  EXPECT_EQ(zone->inside(), 0);
  EXPECT_EQ(shape->color, original);
}

namespace {
// Runs the game through the shell and returns its exit code, or -1 when the pipe cannot be opened
// or the command did not exit normally. Arguments are split by the shell, so paths in them must
// not contain spaces. Output is appended, with stderr merged in, so callers clear the string
// between runs.
int RunGame(const std::string& args, bool withDisplay, std::string* output) {
  std::string cmd = std::string(withDisplay ? "" : "env -u DISPLAY -u WAYLAND_DISPLAY ") +
                    GAME_EXE + " " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) *output += buf;
  int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace

TEST(GameExecutable, HeadlessRunWritesAScreenshotAndNoDisplayFailsClearly) {
  const test_support::TempDir tmp("game-exe");
  const std::filesystem::path dir = tmp.path();
  // The SDK starts with the game: its services point at a closed local port, so a development
  // backend on the default port never receives this test's traffic.
  std::string settings = (dir / "settings.json").string();
  {
    const std::string closed = "https://127.0.0.1:1";
    nlohmann::json paths;
    for (const char* name :
         {"GDPRGetConsent", "GDPRSetConsent", "GameConfig", "Analytics", "GeoLocation",
          "CrossPromo", "Stepback", "LtvRange", "D0Range", "InitGA"})
      paths[name] = closed + "/" + name;
    std::ofstream(settings) << nlohmann::json{
        {"HttpPaths", paths},
        {"RemoteConfigUrl", closed + "/remote-config"},
        {"TrackerPort", 1},
        {"PayloadKey",
         std::string(32, 'k')}}.dump();  // the game refuses to start without one
  }
  std::string out;
  std::string shot = (dir / "shot.png").string();
  // The screenshot is due at second 2 of a 3 second run, before the run ends.
  EXPECT_EQ(RunGame("--headless --seconds 3 --screenshot 2:" + shot + " --data-dir " +
                        (dir / "data").string() + " --settings " + settings,
                    false, &out),
            0)
      << out;
  EXPECT_GT(std::filesystem::file_size(shot), 1000u);
  out.clear();
  // Without --headless and with both display variables removed, the game must give up with exit
  // code 1.
  EXPECT_EQ(RunGame("--seconds 1 --data-dir " + (dir / "data").string() + " --settings " + settings,
                    false, &out),
            1);
  EXPECT_NE(out.find("no display"), std::string::npos) << out;
  out.clear();
  // Two limits that exclude each other are a command line error, which has its own exit code, 2,
  // apart from the 1 for a missing display.
  EXPECT_EQ(RunGame("--frames 2 --seconds 1", false, &out), 2);
}

TEST_F(SandboxScene, TheAttachKeysCoupleThePrototypeStickAndTheFreeDiscTurnsWithTheMotor) {
  auto* stick = Named("Prototype Stick")->GetComponent<game::Sandbox::Stick>();
  auto* motor = Named("Motor Disc")->GetComponent<Rigidbody2D>();
  auto* free = Named("Free Disc")->GetComponent<Rigidbody2D>();
  auto* left = Named("Left Head")->GetComponent<game::Sandbox::Attachable>();
  auto* right = Named("Right Head")->GetComponent<game::Sandbox::Attachable>();
  ASSERT_TRUE(stick && motor && free && left && right);
  EXPECT_LT(std::fabs(free->angularVelocity()), 1.f) << "nothing turns the free disc yet";

  Input::FeedKey(KeyCode::A);
  engine.RunFrames(3, 1.f / 60.f);
  EXPECT_TRUE(left->IsAttached);
  Input::FeedKey(KeyCode::D);
  // A full second, not just the few frames the key needs, so that the motor can bring the free
  // disc up to speed through the stick.
  engine.RunFrames(60, 1.f / 60.f);
  ASSERT_TRUE(right->IsAttached);
  EXPECT_TRUE(stick->IsBothSidesConnected);
  EXPECT_GT(motor->angularVelocity(), 30.f);
  // The coupled discs need not match exactly: with the motor at 100, anything from 90 to 110
  // passes.
  EXPECT_NEAR(free->angularVelocity(), motor->angularVelocity(), 10.f);

  // Detaching one head is enough to end the coupling; the left head stays attached until its own
  // key, S, is fed.
  Input::FeedKey(KeyCode::F);
  engine.RunFrames(2, 1.f / 60.f);
  EXPECT_FALSE(right->IsAttached);
  EXPECT_FALSE(stick->IsBothSidesConnected);
  Input::FeedKey(KeyCode::S);
  engine.RunFrames(2, 1.f / 60.f);
  EXPECT_FALSE(left->IsAttached);
}

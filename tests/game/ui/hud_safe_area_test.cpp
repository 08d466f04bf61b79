// The HUD keeps the board clear: for every shipped level, at its start, no point a press would
// reach on a touchable part (a pick shape on "ClickLayer") lies under a HUD element that is on
// screen while the level is played, and the claw does not hang under one. The HUD elements are
// taken as drawn: the level pill, the restart button, the progress rail, the hint pill, the
// level-end bar of the modes that keep it up during play, the skip button where it slides in, and
// the banner strip at the bottom. The tester controls shown with the test flag are left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "game/flow/game_config.h"
#include "game/flow/player_config.h"
#include "game/mechanics/picker.h"
#include "game/ui/ui_ingame.h"
#include "platform/engine/camera.h"
#include "platform/engine/resources.h"
#include "platform/engine/screen.h"
#include "platform/physics/pick.h"
#include "tests/support/level_end_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace platform;

// The banner: 50 dp high, drawn over its backdrop strip; on the reference 1080 x 1920 screen the
// strip is 260 canvas units (as the game draws it in the window and headless).
constexpr float kBannerStripUnits = 260;
constexpr float kSampleStep = 6;  // screen pixels between sampled press points

struct HudRect {
  std::string name;
  Rect rect;
};

bool Inside(const Rect& r, Vector2 p) {
  return p.x >= r.x && p.x <= r.x + r.width && p.y >= r.y && p.y <= r.y + r.height;
}

float DrawnAlpha(Graphic* g) {
  if (!g->gameObject()->activeInHierarchy() || !g->enabled()) return 0;
  float alpha = g->alpha();
  for (Transform* t = g->transform(); t; t = t->parent()) {
    GameObject* go = t->gameObject();
    if (auto* c = go->GetComponent<Canvas>(); c && !c->enabled()) return 0;
    if (auto* group = go->GetComponent<CanvasGroup>()) alpha *= group->alpha();
  }
  return alpha;
}

std::string PathOf(Transform* t) {
  std::string path = t->gameObject()->name();
  for (Transform* p = t->parent(); p; p = p->parent()) path = p->gameObject()->name() + "/" + path;
  return path;
}

class HudSafeArea : public leveltest::LevelEndChain, public ::testing::WithParamInterface<int> {
 protected:
  // Every UI graphic drawn now, plus the skip button where it slides in and the banner strip.
  std::vector<HudRect> HudRects() {
    std::vector<HudRect> out;
    const float sw = static_cast<float>(Screen::width());
    const float sh = static_cast<float>(Screen::height());
    for (Graphic* g : engine().FindObjectsOfType<Graphic>()) {
      if (DrawnAlpha(g) < 0.05f) continue;
      std::string path = PathOf(g->transform());
      // The picker HUD's test controls are there for testers only.
      if (path.find("/TestUI") != std::string::npos || path.find("/DebugUI") != std::string::npos)
        continue;
      Rect r = g->rectTransform()->screenRect();
      if (r.width < 1 || r.height < 1) continue;
      out.push_back({path, r});
    }
    if (game::UIIngame* hud = game::UIIngame::Instance(); hud && hud->SkipButton) {
      hud->ShowSkipButton();
      RunUntil(0.5f, {});
      out.push_back({"skip button (shown)", hud->SkipButton->rectTransform()->screenRect()});
      hud->HideSkipButton();
    }
    out.push_back({"banner strip", Rect{0, 0, sw, kBannerStripUnits * sh / 1920.f}});
    return out;
  }
};

TEST_P(HudSafeArea, NoTouchablePartAndNotTheClawStartUnderTheHud) {
  const int id = GetParam();
  gametest::SessionOptions options;
  options.deviceId = "hud-safe-area";
  options.testLevel = id;
  session_ = std::make_unique<gametest::Session>(scratch().NextDataDir(), options);
  std::string error;
  ASSERT_TRUE(session_->Start(error)) << error;
  // Mode 1 keeps the level-end bar up while playing; the other HUD elements are the same in all.
  engine().sceneLoaded().Subscribe([](int index) {
    if (index == 1) game::GameSettings::GameConfig()->NextButtonEnabled = 1;
  });
  ASSERT_TRUE(RunUntil(10,
                       [] {
                         game::PickerUIController* p = game::PickerUIController::Instance();
                         return Levels() && Levels()->CurLevelContainer.IsAlive() && p &&
                                !p->isClosing;
                       }))
      << "level " << id << " did not start";
  RunUntil(0.2f, {});
  ASSERT_EQ(game::PlayerConfig::LevelId(), id);

  Camera* camera = Camera::main();
  ASSERT_NE(camera, nullptr);
  // The claw where it starts, before the hud is probed (the probe runs frames).
  std::vector<Vector2> claw;
  if (auto* picker = engine().FindObjectOfType<game::PickerController>()) {
    Vector3 at = picker->transform()->position();
    for (Vector2 d : {Vector2{0, 0}, Vector2{-0.4f, 0}, Vector2{0.4f, 0}, Vector2{0, -0.4f}}) {
      Vector3 s = camera->WorldToScreenPoint({at.x + d.x, at.y + d.y, at.z});
      claw.push_back({s.x, s.y});
    }
  }
  ASSERT_FALSE(claw.empty()) << "level " << id << " has no picker";

  // Press points that reach a touchable part, sampled over the screen.
  struct Press {
    Vector2 at;
    std::string part;
  };
  std::vector<Press> presses;
  const int mask = LayerMask::GetMask({"ClickLayer"});
  const float sw = static_cast<float>(Screen::width());
  const float sh = static_cast<float>(Screen::height());
  for (float y = kSampleStep / 2; y < sh; y += kSampleStep)
    for (float x = kSampleStep / 2; x < sw; x += kSampleStep) {
      RaycastHit hit;
      if (Physics::Raycast(camera->ScreenPointToRay({x, y}), Physics::Infinity, mask, hit))
        presses.push_back({{x, y}, PathOf(hit.transform)});
    }
  ASSERT_FALSE(presses.empty()) << "nothing to touch in level " << id;

  const std::vector<HudRect> hud = HudRects();
  std::set<std::string> covered;
  for (const Press& p : presses)
    for (const HudRect& h : hud)
      if (Inside(h.rect, p.at)) covered.insert(p.part + " under " + h.name);
  for (Vector2 p : claw)
    for (const HudRect& h : hud)
      if (Inside(h.rect, p)) covered.insert("the claw under " + h.name);
  std::string list;
  for (const std::string& c : covered) list += "\n  " + c;
  EXPECT_TRUE(covered.empty()) << "level " << id << ":" << list;
}

std::vector<int> ShippedLevels() {
  auto order = game::LevelOrderData::Parse(game::PlayerConfig::initialLevelOrderText());
  std::vector<int> ids;
  if (!order) return ids;
  for (int id : order->LevelOrderList)
    if (std::find(ids.begin(), ids.end(), id) == ids.end() &&
        fs::exists(fs::path(ASSETS_DIR) / "Levels" / ("Level_" + std::to_string(id) + ".json")))
      ids.push_back(id);
  return ids;
}

INSTANTIATE_TEST_SUITE_P(Levels, HudSafeArea, ::testing::ValuesIn(ShippedLevels()),
                         [](const auto& info) { return "Level_" + std::to_string(info.param); });

}  // namespace

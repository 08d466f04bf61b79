#pragma once
// The real game played headless from its loader scene for the level-end tests: a session with a
// pointer script, frames run until a condition holds, and the checks a player makes of a screen
// (is it drawn, is it the topmost thing under the finger) and the taps on it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "apps/game/scenes.h"
#include "game/flow/game_controller.h"
#include "game/flow/level_manager.h"
#include "platform/engine/engine.h"
#include "platform/input/input.h"
#include "platform/render/renderer.h"
#include "platform/ui/canvas.h"
#include "platform/ui/graphic.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/ui_system.h"
#include "tests/support/game_scene_fixture.h"

namespace leveltest {

namespace fs = std::filesystem;

constexpr float kFrame = 1.f / 60.f;

inline fs::path Solution(int id, const char* suffix = "") {
  return fs::path(ASSETS_DIR) / "Levels" / "Solutions" /
         ("Level_" + std::to_string(id) + suffix + ".txt");
}

class LevelEndChain : public ::testing::Test {
 protected:
  // Every test: other suites in the same process point the resource root elsewhere. The assets
  // are only read, so in place; registering the types again is harmless.
  void SetUp() override {
    app::RegisterTypes();
    scratch().ReadAssetsInPlace();
  }

  // A fresh store and data folder, then the game from its loader scene with `input` replayed.
  void Boot(const fs::path& input) {
    gametest::SessionOptions options;
    options.deviceId = "level-end-device";
    options.input = input;
    session_ = std::make_unique<gametest::Session>(scratch().NextDataDir(), options);
    std::string error;
    const bool started = session_->Start(error);
    ASSERT_NE(session_->renderer(), nullptr) << error;
    ASSERT_TRUE(session_->scriptLoaded()) << input;
    ASSERT_TRUE(started) << error;
  }

  void TearDown() override { session_.reset(); }

  platform::Engine& engine() { return session_->engine(); }
  platform::Renderer* renderer() { return session_->renderer(); }

  static game::LevelManager* Levels() {
    game::GameController* gc = game::GameController::Instance();
    return gc ? gc->LevelManager.get() : nullptr;
  }
  // The instance id of the level on screen, or -1.
  static int LevelInstance() {
    game::LevelManager* lm = Levels();
    return lm && lm->CurLevelContainer.IsAlive()
               ? lm->CurLevelContainer->gameObject()->GetInstanceID()
               : -1;
  }

  // Runs frames until `done` holds or `seconds` of frame time have passed; calls `each` per frame.
  bool RunUntil(float seconds, const std::function<bool()>& done,
                const std::function<void()>& each = {}) {
    const float end = platform::Time::unscaledTime() + seconds;
    while (platform::Time::unscaledTime() + 1e-6f < end) {
      engine().Frame(kFrame);
      if (each) each();
      if (done && done()) return true;
    }
    return false;
  }

  // Saves the frame as `name` under $LEVEL_END_SHOTS when that is set.
  void Shot(const std::string& name) {
    if (const char* dir = std::getenv("LEVEL_END_SHOTS")) {
      EXPECT_TRUE(renderer()->SaveScreenshot(std::string(dir) + "/" + name));
    }
  }

  static gametest::ScratchRoot& scratch() {
    static gametest::ScratchRoot root("level-end");
    return root;
  }
  std::unique_ptr<gametest::Session> session_;
};

// Whether a player sees `g`: active, enabled, not faded out and inside the screen; and, when
// `target` is given, it is the topmost thing the pointer meets at the centre of `g`.
inline ::testing::AssertionResult Drawn(platform::Graphic* g, platform::Graphic* target = nullptr) {
  using namespace platform;
  if (!g) return ::testing::AssertionFailure() << "no graphic";
  if (!g->gameObject()->activeInHierarchy() || !g->enabled())
    return ::testing::AssertionFailure() << g->name() << " is hidden";
  for (Transform* t = g->transform(); t; t = t->parent())
    if (auto* c = t->gameObject()->GetComponent<Canvas>(); c && !c->enabled())
      return ::testing::AssertionFailure()
             << g->name() << " is on the hidden canvas of " << t->gameObject()->name();
  float alpha = g->alpha();
  for (Transform* t = g->transform(); t; t = t->parent())
    if (auto* group = t->gameObject()->GetComponent<CanvasGroup>()) alpha *= group->alpha();
  if (alpha < 0.5f) return ::testing::AssertionFailure() << g->name() << " alpha " << alpha;
  Rect r = g->rectTransform()->screenRect();
  Renderer* renderer = Renderer::Current();
  if (r.width < 1 || r.height < 1)
    return ::testing::AssertionFailure() << g->name() << " has no size on screen";
  if (r.x < 0 || r.y < 0 || r.x + r.width > renderer->width() ||
      r.y + r.height > renderer->height())
    return ::testing::AssertionFailure() << g->name() << " is off screen at (" << r.x << ", " << r.y
                                         << ") size " << r.width << " x " << r.height;
  if (target) {
    auto hits = UISystem::RaycastAll({r.x + r.width / 2, r.y + r.height / 2});
    if (hits.empty() || hits.front() != target)
      return ::testing::AssertionFailure() << target->name() << " is covered by "
                                           << (hits.empty() ? "nothing" : hits.front()->name());
  }
  return ::testing::AssertionSuccess();
}

// What a button shows: its "Face" child when it has one (the button's own image is then only the
// touch area), else its own image.
inline platform::Graphic* Face(platform::Graphic* button) {
  platform::Transform* face = button->transform()->Find("Face");
  platform::Graphic* g = face ? face->gameObject()->GetComponent<platform::Graphic>() : nullptr;
  return g ? g : button;
}

// A finger tap at a screen point, or at the centre of what `g` draws.
inline void TapAt(platform::Vector2 at) {
  using platform::Input;
  Input::Feed({platform::PointerAction::Down, at, platform::PointerSource::Touch});
  Input::Feed({platform::PointerAction::Up, at, platform::PointerSource::Touch});
}
inline void Tap(platform::Graphic* g) {
  platform::Rect r = g->rectTransform()->screenRect();
  TapAt({r.x + r.width / 2, r.y + r.height / 2});
}

}  // namespace leveltest

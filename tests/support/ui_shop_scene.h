#pragma once
// The real game scenes with the shop, settings and rate-us panels, played headless with finger
// input fed frame by frame: boot into the first level, tap what a player sees, drag across the
// shop's pages, and run frames until a condition holds (with a generous deadline of frame time).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/game/scenes.h"
#include "game/flow/game_controller.h"
#include "game/flow/level_manager.h"
#include "game/flow/player_data.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/input/input.h"
#include "platform/services/haptics.h"
#include "platform/ui/graphic.h"
#include "platform/ui/rect_transform.h"
#include "tests/support/game_scene_fixture.h"

namespace shoptest {

using platform::PointerAction;
using platform::PointerSource;
using platform::Vector2;

constexpr float kFrame = 1.f / 60.f;

class GameScene : public ::testing::Test {
 protected:
  static void StageOnce(gametest::ScratchRoot& scratch) {
    app::RegisterTypes();
    scratch.StageAssets();
  }

  void SetUp() override {
    platform::Debug::SetSink([this](platform::LogChannel c, std::string_view m) {
      if (c == platform::LogChannel::Error) errors_.emplace_back(m);
    });
  }
  void TearDown() override {
    session_.reset();
    platform::Debug::SetSink(nullptr);
  }

  // A fresh data folder and store; `beforeGame` runs after the store is fresh and before the game
  // scene loads its player data. Returns once the first level is on screen.
  void Boot(gametest::ScratchRoot& scratch, const std::function<void()>& beforeGame = {}) {
    gametest::SessionOptions options;
    options.deviceId = "shop-device";
    session_ = std::make_unique<gametest::Session>(scratch.NextDataDir(), options);
    platform::Haptics::SetLogPath((session_->dataDir() / "haptics.jsonl").string());
    platform::Haptics::ResetCounts();
    std::string error;
    ASSERT_TRUE(session_->Start(error)) << error;
    if (beforeGame) beforeGame();
    ASSERT_TRUE(RunUntil(30, [] { return LevelOnScreen(); })) << "no level on screen";
  }

  static bool LevelOnScreen() {
    game::GameController* gc = game::GameController::Instance();
    return gc && gc->LevelManager && gc->LevelManager->CurLevelContainer.IsAlive();
  }
  static game::PlayerData* Data() {
    game::GameController* gc = game::GameController::Instance();
    return gc ? gc->PlayerData.get() : nullptr;
  }
  // What the store holds now, read back the way the next start reads it.
  static game::PlayerDataModel Stored() {
    game::PlayerData fresh;
    fresh.LoadData();
    return fresh.Model;
  }

  // Frames until `done` holds or `seconds` of frame time have passed.
  bool RunUntil(float seconds, const std::function<bool()>& done) {
    const float end = platform::Time::unscaledTime() + seconds;
    while (platform::Time::unscaledTime() + 1e-6f < end) {
      session_->engine().Frame(kFrame);
      if (done && done()) return true;
    }
    return done && done();
  }
  void Frames(float seconds) { RunUntil(seconds, {}); }

  static Vector2 Centre(platform::Graphic* g) {
    platform::Rect r = g->rectTransform()->screenRect();
    return {r.x + r.width / 2, r.y + r.height / 2};
  }
  // A finger tap at the centre of `g`, as two frames.
  void Tap(platform::Graphic* g) {
    ASSERT_NE(g, nullptr);
    const Vector2 at = Centre(g);
    platform::Input::Feed({PointerAction::Down, at, PointerSource::Touch});
    session_->engine().Frame(kFrame);
    platform::Input::Feed({PointerAction::Up, at, PointerSource::Touch});
    session_->engine().Frame(kFrame);
  }
  // Presses at `from`, moves by `dx` screen pixels over `frames` frames and lets go.
  void Drag(Vector2 from, float dx, int frames) {
    platform::Input::Feed({PointerAction::Down, from, PointerSource::Touch});
    session_->engine().Frame(kFrame);
    for (int i = 1; i <= frames; ++i) {
      const float f = static_cast<float>(i) / static_cast<float>(frames);
      platform::Input::Feed({PointerAction::Move, {from.x + dx * f, from.y}, PointerSource::Touch});
      session_->engine().Frame(kFrame);
    }
    platform::Input::Feed({PointerAction::Up, {from.x + dx, from.y}, PointerSource::Touch});
    session_->engine().Frame(kFrame);
  }
  // The graphic on the scene object `name` (first one found), or null.
  static platform::Graphic* Named(const std::string& name) {
    platform::GameObject* go = platform::GameObject::Find(name);
    return go ? go->GetComponent<platform::Graphic>() : nullptr;
  }
  bool ErrorLogged(const std::string& text) const {
    for (const auto& e : errors_)
      if (e.find(text) != std::string::npos) return true;
    return false;
  }

  std::unique_ptr<gametest::Session> session_;
  std::vector<std::string> errors_;
};

}  // namespace shoptest

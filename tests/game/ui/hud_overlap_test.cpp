// The HUD's own elements keep out of each other's way, as drawn, on every frame from the first one
// of the game scene: the tester controls and the level counter shown with the test and debug flags
// never lie over a HUD button (the shop button is up until the first touch), and the loss notice,
// through its pop-in and once it rests, covers no HUD button, so the restart button stays visible
// and takes the tap. Checked on a few screen shapes, since the canvas scales with the screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/flow/player_config.h"
#include "game/mechanics/picker.h"
#include "game/ui/ui_ingame.h"
#include "platform/engine/screen.h"
#include "platform/ui/button.h"
#include "tests/support/level_end_fixture.h"

namespace {

using namespace platform;

struct Drawn2D {
  std::string name;
  Rect rect;
};

struct ScreenShape {
  int width, height;
};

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

bool Under(Transform* t, Transform* root) {
  for (; t; t = t->parent())
    if (t == root) return true;
  return false;
}

// Open rectangles: edges that only touch do not overlap.
bool Overlap(const Rect& a, const Rect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

std::string Describe(const Drawn2D& d) {
  return d.name + " (" + std::to_string(static_cast<int>(d.rect.x)) + ", " +
         std::to_string(static_cast<int>(d.rect.y)) + " " +
         std::to_string(static_cast<int>(d.rect.width)) + "x" +
         std::to_string(static_cast<int>(d.rect.height)) + ")";
}

class HudOverlap : public leveltest::LevelEndChain,
                   public ::testing::WithParamInterface<ScreenShape> {
 protected:
  void Start(int level) {
    gametest::SessionOptions options;
    options.deviceId = "hud-overlap";
    options.testLevel = level;
    options.rendererOptions.width = GetParam().width;
    options.rendererOptions.height = GetParam().height;
    session_ = std::make_unique<gametest::Session>(scratch().NextDataDir(), options);
    std::string error;
    ASSERT_TRUE(session_->Start(error)) << error;
    // The debug flag adds its label under the tester controls.
    engine().sceneLoaded().Subscribe([](int index) {
      if (index == 1) game::PlayerConfig::IsDebug(true);
    });
  }

  // Every HUD button drawn now, by the image on its object.
  std::vector<Drawn2D> Buttons() {
    std::vector<Drawn2D> out;
    for (Button* b : engine().FindObjectsOfType<Button>()) {
      auto* g = b->gameObject()->GetComponent<Graphic>();
      if (!g || DrawnAlpha(g) < 0.05f) continue;
      Rect r = g->rectTransform()->screenRect();
      if (r.width < 1 || r.height < 1) continue;
      out.push_back({PathOf(g->transform()), r});
    }
    return out;
  }

  // Every graphic drawn now under `root`.
  std::vector<Drawn2D> DrawnUnder(Transform* root) {
    std::vector<Drawn2D> out;
    for (Graphic* g : engine().FindObjectsOfType<Graphic>()) {
      if (!Under(g->transform(), root) || DrawnAlpha(g) < 0.05f) continue;
      Rect r = g->rectTransform()->screenRect();
      if (r.width < 1 || r.height < 1) continue;
      out.push_back({PathOf(g->transform()), r});
    }
    return out;
  }
};

TEST_P(HudOverlap, TesterControlsAndLevelCounterLieOverNoButton) {
  Start(1);
  int framesWithBoth = 0;
  bool counterSeen = false;
  std::vector<std::string> overlaps;
  // From the game scene's first frame until the level has settled (the progress knob's 0.6 s
  // slide back is over) and a second more.
  auto check = [&] {
    game::PickerUIController* picker = game::PickerUIController::Instance();
    if (!picker) return;
    GameObject* testUi = picker->TestUIContainer.Get();
    GameObject* debugUi = picker->DebugUIContainer.Get();
    std::vector<Drawn2D> tester;
    for (GameObject* root : {testUi, debugUi})
      if (root)
        for (Drawn2D& d : DrawnUnder(root->transform())) tester.push_back(d);
    if (platform::Text* top = picker->LevelTextTop.Get();
        top && DrawnAlpha(top) > 0.05f && top->text == "LEVEL 1")
      counterSeen = true;
    bool shopUp = false;
    for (const Drawn2D& b : Buttons()) {
      if (b.name.find("/ShopButton") != std::string::npos) shopUp = true;
      for (const Drawn2D& t : tester) {
        if (t.name.rfind(b.name, 0) == 0) continue;  // the control itself or its label
        if (Overlap(b.rect, t.rect))
          overlaps.push_back(Describe(t) + " over " + Describe(b) + " at " +
                             std::to_string(Time::frameCount()));
      }
    }
    if (shopUp && !tester.empty()) ++framesWithBoth;
  };
  ASSERT_TRUE(RunUntil(
      10,
      [] {
        game::PickerUIController* p = game::PickerUIController::Instance();
        return Levels() && Levels()->CurLevelContainer.IsAlive() && p && !p->isClosing;
      },
      check))
      << "level 1 did not start";
  RunUntil(1, {}, check);

  EXPECT_TRUE(counterSeen) << "the level counter was never drawn";
  EXPECT_GT(framesWithBoth, 30) << "the shop button and the tester controls were not up together";
  ASSERT_TRUE(overlaps.empty()) << overlaps.size() << " overlaps, first: " << overlaps.front();
}

TEST_P(HudOverlap, LossNoticeCoversNoButtonAndRestartTakesTheTap) {
  Start(1);
  ASSERT_TRUE(RunUntil(10, [] {
    game::PickerUIController* p = game::PickerUIController::Instance();
    return Levels() && Levels()->CurLevelContainer.IsAlive() && p && !p->isClosing;
  })) << "level 1 did not start";
  game::UIIngame* hud = game::UIIngame::Instance();
  ASSERT_NE(hud, nullptr);
  ASSERT_TRUE(hud->LossNotice);
  ASSERT_TRUE(hud->SkipButton);
  // The skip button where it slides in belongs to the HUD's buttons as well.
  hud->ShowSkipButton();
  RunUntil(0.5f, {});
  const Rect skipShown = hud->SkipButton->rectTransform()->screenRect();

  // What a saw cutting a rope reports; the shop button is still up (no touch yet).
  const int level = LevelInstance();
  Levels()->OnGameLost();
  GameObject* notice = hud->LossNotice.Get();
  ASSERT_TRUE(RunUntil(3, [notice] { return notice->activeInHierarchy(); })) << "no loss notice";

  auto* noticeImage = notice->GetComponent<Graphic>();
  ASSERT_NE(noticeImage, nullptr);
  std::vector<std::string> overlaps;
  std::vector<std::string> buttonNames;
  auto check = [&] {
    std::vector<Drawn2D> buttons = Buttons();
    buttons.push_back({"skip button (shown)", skipShown});
    for (const Drawn2D& n : DrawnUnder(notice->transform()))
      for (const Drawn2D& b : buttons)
        if (Overlap(n.rect, b.rect))
          overlaps.push_back(Describe(n) + " over " + Describe(b) + " at " +
                             std::to_string(Time::frameCount()));
    buttonNames.clear();
    for (const Drawn2D& b : buttons) buttonNames.push_back(b.name);
  };
  // Through the pop-in (it overshoots) and well after it rests.
  check();
  RunUntil(1.5f, {}, check);
  ASSERT_TRUE(notice->activeInHierarchy());
  EXPECT_GT(DrawnAlpha(noticeImage), 0.5f);
  auto has = [&](const char* part) {
    for (const std::string& n : buttonNames)
      if (n.find(part) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(has("/RestartButton")) << "the pulsing restart button is not up";
  EXPECT_TRUE(has("/SettingsButton"));
  EXPECT_TRUE(has("/ShopButton"));
  EXPECT_TRUE(has("/PrevLevel"));
  EXPECT_TRUE(overlaps.empty()) << overlaps.size() << " overlaps, first: "
                                << (overlaps.empty() ? "" : overlaps.front());

  // The player's next move: restart, which must be the topmost thing under the finger.
  auto* restart = hud->RestartButton.Get();
  ASSERT_NE(restart, nullptr);
  EXPECT_TRUE(leveltest::Drawn(restart, restart));
  leveltest::Tap(restart);
  EXPECT_TRUE(RunUntil(2, [level] { return LevelInstance() != -1 && LevelInstance() != level; }))
      << "the restart button did not restart the level";
  EXPECT_TRUE(RunUntil(1, [notice] { return !notice->activeInHierarchy(); }));
}

INSTANTIATE_TEST_SUITE_P(Screens, HudOverlap,
                         ::testing::Values(ScreenShape{540, 960}, ScreenShape{540, 1170},
                                           ScreenShape{768, 1024}),
                         [](const auto& info) {
                           return std::to_string(info.param.width) + "x" +
                                  std::to_string(info.param.height);
                         });

}  // namespace

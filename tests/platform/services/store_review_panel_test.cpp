// The review panel as drawn: over the scene, stars lit as chosen, gone once closed.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/input/input.h"
#include "platform/services/store_review.h"
#include "tests/platform/render/render_fixture.h"

namespace {

using render_test::Rgba;

// Renders the shared review panel in a headless scene and checks pixels at positions taken from
// the panel's own layout.
class StoreReviewPanelTest : public render_test::HeadlessScene {
 protected:
  void SetUp() override {
    HeadlessScene::SetUp();
    std::filesystem::create_directories(std::string(TEST_BINARY_DIR) + "/test_output/render");
    platform::StoreReview::Instance().Reset();
    // Far longer than the frames run here add up to, so the panel closes only when the test closes
    // it.
    platform::StoreReview::Instance().SetAutoCloseSeconds(1000);
    platform::StoreReview::Instance().SetLogPath(std::string(TEST_BINARY_DIR) +
                                                 "/test_output/store_review_panel.jsonl");
  }
  void TearDown() override {
    platform::StoreReview::Instance().Reset();
    platform::StoreReview::Instance().SetLogPath("");
  }
  static platform::Vector2 Centre(platform::Rect r) {
    return {r.x + r.width * 0.5f, r.y + r.height * 0.5f};
  }
};

TEST_F(StoreReviewPanelTest, PanelDrawsOverTheSceneAndGoesWhenClosed) {
  platform::StoreReview& store = platform::StoreReview::Instance();
  platform::ReviewManager manager;
  auto request = manager.RequestReviewFlow();
  engine.RunFrames(2, 0.02f);
  ASSERT_TRUE(request->IsDone());
  const Rgba background = render_test::ToRgba(kBackground);

  auto before = Shoot("review_none");
  ASSERT_TRUE(before->ok());
  // The layout is available before a panel is shown, so the same points can be compared before,
  // during and after.
  const platform::ReviewPanelLayout l = store.PanelLayout();
  EXPECT_TRUE(before->At(Centre(l.panel).x, Centre(l.panel).y).Near(background));

  // A first panel is opened and closed at once, so the one drawn below is a reopened one. It needs
  // a second request because a ticket launches only once.
  manager.LaunchReviewFlow(request->Result());
  store.ClosePanel(0);
  auto ticket = manager.RequestReviewFlow();
  engine.RunFrames(2, 0.02f);
  manager.LaunchReviewFlow(ticket->Result());
  // Three stars chosen by the pointer.
  platform::Vector2 star = Centre(l.stars[2]);
  platform::Input::Feed({platform::PointerAction::Down, star, platform::PointerSource::Mouse});
  platform::Input::Feed({platform::PointerAction::Up, star, platform::PointerSource::Mouse});
  // The fed events take effect in this frame; the selection is read after it.
  engine.Frame(0.02f);
  ASSERT_EQ(store.SelectedStars(), 3);

  auto shown = Shoot("review_panel");
  ASSERT_TRUE(shown->ok());
  // The panel's face just under the title is light; the screen beside it is dimmed.
  const Rgba face = shown->At(l.panel.x + 6, l.panel.y + l.panel.height * 0.65f);
  EXPECT_GT(face.r, 230) << face;
  EXPECT_GT(face.g, 230) << face;
  // A corner pixel outside the panel. It must differ from the background and also have less blue,
  // so the overlay darkens the scene.
  const Rgba dim = shown->At(3, 3);
  EXPECT_FALSE(dim.Near(background, 2)) << dim;
  EXPECT_LT(dim.b, background.b) << dim;
  // Lit stars are gold, the others grey.
  for (int i = 0; i < 5; ++i) {
    const Rgba c = shown->At(Centre(l.stars[i]).x, Centre(l.stars[i]).y);
    if (i < 3)
      EXPECT_TRUE(c.Near({255, 194, 26, 255}, 20)) << i << " " << c;
    else
      EXPECT_TRUE(c.Near({204, 204, 204, 255}, 20)) << i << " " << c;
  }
  // The title is drawn: dark pixels in its band.
  const float ty = l.panel.y + l.panel.height * 0.72f;
  // The face colour sampled above serves as the reference: more than 50 differing pixels between
  // 72% and 92% of the panel's height mean text was drawn. Here y grows upwards, so this band lies
  // above the face sample at 65%.
  EXPECT_GT(
      shown->CountNot(face, l.panel.x, ty, l.panel.x + l.panel.width, ty + l.panel.height * 0.2f),
      50);

  store.ClosePanel(3);
  // The pixel at the panel's centre must return to the background colour it had in the first shot.
  auto after = Shoot("review_closed");
  EXPECT_TRUE(after->At(Centre(l.panel).x, Centre(l.panel).y).Near(background));
}

}  // namespace

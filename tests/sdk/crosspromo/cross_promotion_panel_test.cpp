// The panel: nothing without a stored promotion; the stored video plays with the game's texts,
// its start and the button are tracked, the button opens the store link; a player error hides it.
#include "sdk/crosspromo/cross_promotion_panel.h"

#include <gtest/gtest.h>

#include "tests/sdk/crosspromo/cross_promo_env.h"

using crosspromo_test::CrossPromoTest;
using crosspromo_test::kNow;
using rix::CrossPromotionPanel;
using rix::RixCrossPromo;

namespace {

class PanelTest : public CrossPromoTest {
 protected:
  CrossPromotionPanel* MakePanel() {
    return platform::GameObject::Create("CrossPromotionCanvas")
        ->AddComponent<CrossPromotionPanel>();
  }
  // A promotion downloaded the way a run does it.
  RixCrossPromo* Downloaded(const nlohmann::json& game, const std::string& clip) {
    // The clip has to lie in the served folder and the list has to be set before Init, because
    // Init starts the request that leads to the download.
    backend::MakeClip(files.Path(), clip);
    ServeList(nlohmann::json::array({game}));
    RixCrossPromo* promo = RixCrossPromo::Instance();
    promo->Init("idfa-1");
    // This is an EXPECT because the ASSERT macros return without a value and so cannot be used in
    // a function that returns one.
    EXPECT_TRUE(RunUntil([&] { return promo->IsReady(); }));
    return promo;
  }
  // A missing record file reads as empty text, so "" means that no URL was opened.
  std::string OpenedUrls() const { return ReadFile(AppDir() + "/opened_urls.jsonl"); }
};

TEST_F(PanelTest, ShowWithoutAStoredPromotionDoesNothingAndLogsNothing) {
  CrossPromotionPanel* panel = MakePanel();
  // Cleared after the panel is made, so that only lines written by Show or the following frames
  // can fail the check.
  log_.Clear();
  panel->Show();
  RunFrames(3);
  EXPECT_EQ(log_.Lines(), std::vector<std::string>{});
  EXPECT_FALSE(panel->IsShowing());
  EXPECT_FALSE(panel->Player->isPrepared());
}

TEST_F(PanelTest, PlaysTheVideoWithTheGamesTextsTracksTheStartAndTheClick) {
  nlohmann::json game = Game("towerstack", "com.rix.towerstack", "towerstack.mp4");
  // The texts are set before the list is served, since the panel shows what was stored from the
  // reply.
  game["text"] = "Stack the tower!";
  game["button_text"] = "Install";
  Downloaded(game, "towerstack.mp4");
  CrossPromotionPanel* panel = MakePanel();
  EXPECT_FALSE(panel->IsShowing());

  panel->Show();
  EXPECT_TRUE(log_.Has("[INFO]RIX/Show: Showing Cross Promotion panel..."));
  // The panel counts as showing as soon as Show returns, while playback needs further frames and
  // is waited for below.
  EXPECT_TRUE(panel->IsShowing());
  EXPECT_EQ(panel->HeadlineText->text, "Stack the tower!");
  EXPECT_EQ(panel->ButtonText->text, "Install");
  ASSERT_TRUE(RunUntil([&] { return panel->Player->isPlaying(); }));
  EXPECT_EQ(panel->Image->texture, panel->Player->texture());
  EXPECT_TRUE(log_.Has("VideoPlayer: started"));
  // The tracking request reaches the server some time after playback starts, so it is waited for
  // and not checked at once.
  ASSERT_TRUE(
      RunUntil([&] { return server().Requests("/crosspromo/track/impression").size() == 1; }));
  // The video moves.
  const uint64_t seen = panel->Image->texture->version();
  // The texture's version grows as new pictures arrive. Waiting for more than 5 steps tells a
  // running video from a single still frame.
  ASSERT_TRUE(RunUntil([&] { return panel->Image->texture->version() > seen + 5; }));

  panel->OnPlayClick();
  ASSERT_TRUE(RunUntil([&] { return server().Requests("/crosspromo/track/click").size() == 1; }));
  // The quotes are part of the search, so the link must match as a whole and cannot have anything
  // added at its end.
  EXPECT_NE(OpenedUrls().find("\"market://details?id=com.rix.towerstack\""), std::string::npos);

  panel->Hide();
  EXPECT_FALSE(panel->IsShowing());
  EXPECT_FALSE(panel->Player->isPlaying());
  // Counted again at the end: neither the click nor hiding the panel may report a second
  // impression.
  EXPECT_EQ(server().Requests("/crosspromo/track/impression").size(), 1u);
}

TEST_F(PanelTest, AnUndecodableVideoRaisesThePlayersErrorAndHidesThePanel) {
  // A record one second old with its file in place is ready without any download, which lets the
  // test plant a file of its own.
  StoreCache(Game("broken", "com.rix.broken", "broken.mp4"), kNow - 1000);
  WriteVideo("broken.mp4", std::string(5000, 'z'));
  // Being ready depends on the record and the file's presence, not on whether the bytes can be
  // decoded. The error can therefore only come from the player.
  ASSERT_TRUE(RixCrossPromo::Instance()->IsReady());
  CrossPromotionPanel* panel = MakePanel();
  panel->Show();
  RunFrames(3);
  EXPECT_TRUE(log_.Has("[DEBUG]RIX/OnPlayerError: VideoPlayer: error: "));
  EXPECT_FALSE(panel->IsShowing());
  EXPECT_FALSE(panel->Player->isPlaying());
  EXPECT_FALSE(log_.Has("VideoPlayer: started"));
  // The impression belongs to the start of playback, so a video that never starts must not be
  // counted.
  EXPECT_TRUE(server().Requests("/crosspromo/track/impression").empty());
}

TEST_F(PanelTest, AStoredPromotionWhoseVideoIsGoneHidesAgain) {
  // Only the record is stored and no file is written, so Show gets as far as the player and fails
  // there.
  StoreCache(Game("gone", "com.rix.gone", "gone.mp4"), kNow - 1000);
  CrossPromotionPanel* panel = MakePanel();
  panel->Show();
  // No frame runs between Show and this check, so the error and the hiding must both happen within
  // the call.
  EXPECT_TRUE(log_.Has("VideoPlayer: error: "));
  EXPECT_FALSE(panel->IsShowing());
}

TEST_F(PanelTest, AMalformedBundleIdIsTrackedButOpensNoStore) {
  // The game id is well formed, so the video downloads normally; only the bundle id contains
  // characters that would alter the store link.
  Downloaded(Game("odd", "com.rix&id=evil.app", "odd.mp4"), "odd.mp4");
  CrossPromotionPanel* panel = MakePanel();
  panel->Show();
  panel->OnPlayClick();
  // The click is reported although the link is refused: tracking does not depend on the store
  // being opened.
  ASSERT_TRUE(RunUntil([&] { return server().Requests("/crosspromo/track/click").size() == 1; }));
  EXPECT_TRUE(log_.Has("[ERROR]RIX/OnPlayClick: Not opening the store: malformed bundle id"));
  EXPECT_EQ(OpenedUrls(), "");
}

}  // namespace

// The in-app review facility: tickets, the launched panel closing by itself or by its buttons,
// tickets used twice or unknown, a device without the store, and what it records.
#include "platform/services/store_review.h"

#include <gtest/gtest.h>

#include "platform/engine/engine.h"
#include "platform/engine/screen.h"
#include "platform/input/input.h"
#include "tests/platform/services/service_test_support.h"

namespace {

using platform::ReviewErrorCode;
using platform::ReviewInfo;
using platform::ReviewManager;
using platform::StoreReview;

// Runs the shared review facility with its own data folder, captured log and engine. Operations
// finish in engine frames, so tests start one, run frames and then inspect the operation, the
// panel and the recorded lines.
class StoreReviewTest : public ::testing::Test {
 protected:
  StoreReviewTest() {
    StoreReview::Instance().Reset();
    // A fixed size keeps the panel's layout, and so the points pressed, the same from test to
    // test.
    platform::Screen::SetSize(540, 960);
    platform::Input::Install(engine_);
  }
  ~StoreReviewTest() override { StoreReview::Instance().Reset(); }

  // Stops after `frames` frames even if the operation is unfinished and reports nothing, so the
  // caller has to check the outcome.
  template <class Op>
  void RunUntilDone(const Op& op, int frames = 5) {
    for (int i = 0; i < frames && !op->IsDone(); ++i) engine_.Frame(0.02f);
  }

  // A ticket from a fresh request.
  ReviewInfo Ticket(ReviewManager& manager) {
    auto op = manager.RequestReviewFlow();
    RunUntilDone(op);
    // These are EXPECTs because GoogleTest's ASSERT macros return without a value and cannot be
    // used in a function that returns one.
    EXPECT_TRUE(op->IsDone());
    EXPECT_EQ(op->Error(), ReviewErrorCode::NoError);
    return op->Result();
  }

  // Feeds a press and release at the rectangle's centre, then runs the one frame in which the
  // panel reacts. The rectangle need not be a button.
  void Press(platform::Rect r) {
    const platform::Vector2 c{r.x + r.width * 0.5f, r.y + r.height * 0.5f};
    platform::Input::Feed({platform::PointerAction::Down, c, platform::PointerSource::Mouse});
    platform::Input::Feed({platform::PointerAction::Up, c, platform::PointerSource::Mouse});
    engine_.Frame(0.02f);
  }

  services_test::DataDir data_;
  services_test::LogCapture log_;
  platform::Engine engine_;
};

// Time is counted in frame steps. With a limit of 1 s, nine steps of 0.1 s give 0.9 s and the
// panel stays; two more give 1.1 s, one step past the limit, so the check does not hang on
// rounding at exactly 1.0.
TEST_F(StoreReviewTest, TicketLaunchAndAutoClose) {
  StoreReview& store = StoreReview::Instance();
  store.SetAutoCloseSeconds(1);
  ReviewManager manager;
  auto request = manager.RequestReviewFlow();
  EXPECT_FALSE(request->IsDone());
  // An operation that is not done reports ErrorValueNotSet, so NoError cannot be read too early.
  EXPECT_EQ(request->Error(), ReviewErrorCode::ErrorValueNotSet);
  RunUntilDone(request);
  ASSERT_TRUE(request->IsDone());
  ASSERT_EQ(request->Error(), ReviewErrorCode::NoError);
  const ReviewInfo info = request->Result();
  EXPECT_FALSE(info.ticket.empty());

  auto launch = manager.LaunchReviewFlow(info);
  // The panel is up as soon as LaunchReviewFlow returns, without a frame in between.
  EXPECT_TRUE(store.IsPanelShowing());
  EXPECT_EQ(store.PanelTicket(), info.ticket);
  engine_.RunFrames(9, 0.1f);  // 0.9 s
  EXPECT_TRUE(store.IsPanelShowing());
  EXPECT_FALSE(launch->IsDone());
  engine_.RunFrames(2, 0.1f);
  EXPECT_FALSE(store.IsPanelShowing());
  ASSERT_TRUE(launch->IsDone());
  EXPECT_EQ(launch->Error(), ReviewErrorCode::NoError);
  // The result is true although no star was chosen; it tells that the flow ended, not that a
  // review was given.
  EXPECT_TRUE(launch->Result());

  auto lines = services_test::ReadJsonLines(store.LogPath());
  EXPECT_EQ(store.LogPath(), data_.Path() + "/store_review.jsonl");
  std::vector<std::string> ops;
  for (const auto& l : lines) ops.push_back(l["op"]);
  // The automatic close is recorded as its own line ahead of the PanelClosed line, which carries
  // the star count, here 0.
  EXPECT_EQ(ops, (std::vector<std::string>{"CreateClient", "RequestReviewFlow", "LaunchReviewFlow",
                                           "PanelShown", "AutoClose", "PanelClosed"}));
  EXPECT_EQ(lines[1]["ticket"], info.ticket);
  EXPECT_EQ(lines[2]["error"], "NoError");
  EXPECT_EQ(lines[5]["stars"], 0);
}

TEST_F(StoreReviewTest, ATicketLaunchesOnce) {
  StoreReview& store = StoreReview::Instance();
  ReviewManager manager;
  const ReviewInfo info = Ticket(manager);
  auto first = manager.LaunchReviewFlow(info);
  // Closing finishes the launch operation at once, with no frame needed.
  store.ClosePanel(5);
  ASSERT_TRUE(first->IsDone());
  EXPECT_EQ(first->Error(), ReviewErrorCode::NoError);

  // All three tickets must fail alike: one already launched, one never issued and one empty.
  struct Case {
    const char* name;
    ReviewInfo info;
  } cases[] = {{"used", info}, {"unknown", ReviewInfo{"review-99-99"}}, {"empty", ReviewInfo{}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The manager is a temporary that is gone after this statement, yet the operation must still
    // finish. Its error arrives in a later frame, not inside the call.
    auto again = ReviewManager().LaunchReviewFlow(c.info);
    EXPECT_FALSE(store.IsPanelShowing());
    EXPECT_FALSE(again->IsDone());
    RunUntilDone(again);
    ASSERT_TRUE(again->IsDone());
    EXPECT_EQ(again->Error(), ReviewErrorCode::InvalidRequest);
    EXPECT_FALSE(again->Result());
  }
  // A new ticket from another client works while the old one stays used.
  ReviewManager other;
  auto second = other.LaunchReviewFlow(Ticket(other));
  EXPECT_TRUE(store.IsPanelShowing());
  // This ticket is fresh, so the refusal comes from the panel already showing. The refused launch
  // leaves that panel and its operation alone, and `second` still completes when closed with 0
  // stars.
  auto overlapping = manager.LaunchReviewFlow(Ticket(manager));
  RunUntilDone(overlapping);
  EXPECT_EQ(overlapping->Error(), ReviewErrorCode::InvalidRequest);  // one panel at a time
  store.ClosePanel(0);
  EXPECT_TRUE(second->IsDone());
  EXPECT_TRUE(second->Result());
}

TEST_F(StoreReviewTest, NoStoreOnTheDevice) {
  StoreReview& store = StoreReview::Instance();
  ReviewManager manager;
  // Taken while the store is still available, so the launch below fails for the missing store and
  // not for a bad ticket. It also makes the first of the two recorded requests, which is why the
  // failed one is at index 1.
  const ReviewInfo earlier = Ticket(manager);
  store.SetAvailable(false);
  auto request = manager.RequestReviewFlow();
  RunUntilDone(request);
  ASSERT_TRUE(request->IsDone());
  EXPECT_EQ(request->Error(), ReviewErrorCode::PlayStoreNotFound);
  EXPECT_EQ(request->Result().ticket, "");
  auto launch = manager.LaunchReviewFlow(earlier);
  RunUntilDone(launch);
  EXPECT_EQ(launch->Error(), ReviewErrorCode::PlayStoreNotFound);
  EXPECT_FALSE(store.IsPanelShowing());
  auto lines = services_test::ReadJsonLines(store.LogPath());
  auto requests = services_test::Ops(lines, "RequestReviewFlow");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1]["error"], "PlayStoreNotFound");
}

// Follows two panels through their buttons, with the automatic close set too far off to interfere.
TEST_F(StoreReviewTest, PanelButtonsAnswerThePointer) {
  StoreReview& store = StoreReview::Instance();
  store.SetAutoCloseSeconds(1000);
  ReviewManager manager;

  // Submit does nothing until a star is chosen; then closes with that many stars.
  auto launch = manager.LaunchReviewFlow(Ticket(manager));
  const platform::ReviewPanelLayout l = store.PanelLayout();
  Press(l.submitButton);
  EXPECT_TRUE(store.IsPanelShowing());
  // Index 3 selects four stars and index 1 then selects two: a later press replaces the choice and
  // can lower it.
  Press(l.stars[3]);
  EXPECT_EQ(store.SelectedStars(), 4);
  Press(l.stars[1]);
  EXPECT_EQ(store.SelectedStars(), 2);
  Press(l.submitButton);
  EXPECT_FALSE(store.IsPanelShowing());
  ASSERT_TRUE(launch->IsDone());
  EXPECT_TRUE(launch->Result());

  // "Not now" closes without stars; a press beside the panel does nothing.
  launch = manager.LaunchReviewFlow(Ticket(manager));
  // The centre of this rectangle is (4, 4), a corner of the 540 by 960 screen outside the panel.
  Press(platform::Rect{2, 2, 4, 4});
  EXPECT_TRUE(store.IsPanelShowing());
  Press(l.notNowButton);
  EXPECT_FALSE(store.IsPanelShowing());
  EXPECT_TRUE(launch->IsDone());

  // One line per panel, in closing order. The 0 of the second also shows that the two stars chosen
  // on the first were not carried over.
  auto closed = services_test::Ops(services_test::ReadJsonLines(store.LogPath()), "PanelClosed");
  ASSERT_EQ(closed.size(), 2u);
  EXPECT_EQ(closed[0]["stars"], 2);
  EXPECT_EQ(closed[1]["stars"], 0);
}

// Reset abandons operations instead of failing them: the request stays unfinished after five
// frames, and so does the launch whose panel was removed. Code waiting on such an operation gets
// no answer. The facility itself still works, since a new ticket can be obtained and launched
// after the first Reset.
TEST_F(StoreReviewTest, ResetDropsWhatIsPending) {
  StoreReview& store = StoreReview::Instance();
  ReviewManager manager;
  auto request = manager.RequestReviewFlow();
  store.Reset();
  engine_.RunFrames(5, 0.02f);
  EXPECT_FALSE(request->IsDone());
  auto launch = manager.LaunchReviewFlow(Ticket(manager));
  store.Reset();
  EXPECT_FALSE(store.IsPanelShowing());
  store.ClosePanel(3);  // nothing to close: logged
  EXPECT_TRUE(log_.Contains("ClosePanel without a panel"));
  EXPECT_FALSE(launch->IsDone());
}

// The table is in numeric order, so the index doubles as the expected value, 0 for NoError up to 4
// for ErrorValueNotSet. Reordering the enumerators fails here even if the names still match.
TEST(StoreReviewNamesTest, ErrorCodeNames) {
  const std::pair<ReviewErrorCode, const char*> names[] = {
      {ReviewErrorCode::NoError, "NoError"},
      {ReviewErrorCode::PlayStoreNotFound, "PlayStoreNotFound"},
      {ReviewErrorCode::InvalidRequest, "InvalidRequest"},
      {ReviewErrorCode::InvalidResponse, "InvalidResponse"},
      {ReviewErrorCode::ErrorValueNotSet, "ErrorValueNotSet"}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(static_cast<int>(names[i].first), i);
    EXPECT_STREQ(platform::ReviewErrorCodeName(names[i].first), names[i].second);
  }
}

}  // namespace

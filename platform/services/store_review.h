#pragma once
// StoreReview: the store's in-app review facility on this platform. A review flow is two
// operations: RequestReviewFlow() gives a ticket, LaunchReviewFlow(ticket) shows the review panel
// and completes once the panel is closed (the store never says whether a review was written).
// Each ticket may be launched once.
//
// In a window the panel is an overlay ("Enjoying the game?", five stars, "Submit" / "Not now")
// clickable with the mouse; without one (or in tests) it closes by itself after the auto-close
// time. Everything is appended as one JSON line to <data folder>/store_review.jsonl, e.g.
//   {"t":1712345678901,"op":"RequestReviewFlow","client":1,"ticket":"review-1-1","error":"NoError"}
//   {"t":1712345680950,"op":"PanelClosed","ticket":"review-1-1","stars":4}
// ("t" is UTC milliseconds). Operations complete on a later engine frame (at once when no engine
// runs). Main thread only.
#include <memory>
#include <optional>
#include <string>

#include "platform/engine/math.h"

namespace platform {

class Painter;

enum class ReviewErrorCode {
  NoError = 0,
  PlayStoreNotFound = 1,
  InvalidRequest = 2,
  InvalidResponse = 3,
  ErrorValueNotSet = 4
};
const char* ReviewErrorCodeName(ReviewErrorCode code);

struct ReviewInfo {
  std::string ticket;
};

// An asynchronous store operation; the adapter completes it on a later frame.
template <class T>
class ReviewOperation {
 public:
  bool IsDone() const { return done_; }
  // ErrorValueNotSet until done.
  ReviewErrorCode Error() const { return error_; }
  // Meaningful once done without an error.
  const T& Result() const { return result_; }

  // Called by the adapter.
  void Complete(ReviewErrorCode error, T result) {
    if (done_) return;
    error_ = error;
    result_ = std::move(result);
    done_ = true;
  }

 private:
  bool done_ = false;
  ReviewErrorCode error_ = ReviewErrorCode::ErrorValueNotSet;
  T result_{};
};

// One review client.
class ReviewManager {
 public:
  ReviewManager();
  std::shared_ptr<ReviewOperation<ReviewInfo>> RequestReviewFlow();
  // Result: the panel was closed.
  std::shared_ptr<ReviewOperation<bool>> LaunchReviewFlow(const ReviewInfo& info);
  int ClientId() const { return clientId_; }

 private:
  int clientId_;
};

// Geometry of the review panel, in screen pixels (origin bottom left).
struct ReviewPanelLayout {
  Rect screen;
  Rect panel;
  Rect stars[5];
  Rect submitButton;
  Rect notNowButton;
};

// Process-wide settings of the review facility and its record.
class StoreReview {
 public:
  static StoreReview& Instance();

  // False: RequestReviewFlow fails with PlayStoreNotFound.
  void SetAvailable(bool available);
  bool IsAvailable() const { return available_; }
  // Headless or tests: the panel closes by itself after this many seconds of real time (the
  // engine's unscaled clock).
  void SetAutoCloseSeconds(double seconds);
  double AutoCloseSeconds() const { return autoCloseSeconds_; }

  bool IsPanelShowing() const;
  // The ticket whose panel is showing; empty when none.
  std::string PanelTicket() const;
  // Stars chosen on the panel so far (0: none).
  int SelectedStars() const;
  // What the panel's buttons call: closes the panel with `stars` (0 = "Not now").
  void ClosePanel(int stars);
  ReviewPanelLayout PanelLayout() const;

  // The record file: the one set here, else <data folder>/store_review.jsonl.
  std::string LogPath() const;
  void SetLogPath(std::string path);
  // Forgets tickets, the panel and pending operations; settings go back to their defaults
  // (the file and the log path are kept).
  void Reset();

  ~StoreReview();

  // ---- Used by ReviewManager
  std::shared_ptr<ReviewOperation<ReviewInfo>> Request(int clientId);
  std::shared_ptr<ReviewOperation<bool>> Launch(int clientId, const ReviewInfo& info);
  int NextClientId();

 private:
  StoreReview();
  struct Impl;
  std::unique_ptr<Impl> impl_;
  bool available_ = true;
  double autoCloseSeconds_ = 3;
  std::string logPath_;

  void Record(const std::string& jsonLine) const;
  void Draw(Painter& painter) const;
  friend class StoreReviewPump;
};

}  // namespace platform

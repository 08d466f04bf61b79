/*
 * Runs a simulated store review in two steps: a request hands out a ticket, and a launch spends it
 * to put a five-star panel over the game. ReviewManager forwards to the single StoreReview, whose
 * Impl holds the tickets, the panel state and the operation that waits for the panel to close.
 * Requests and refused launches are answered through RunOnLaterFrame. An accepted launch is
 * answered by ClosePanel, which the pump component reaches from a button press or from the
 * auto-close timer.
 */
#include "platform/services/store_review.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/engine/application.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/object.h"
#include "platform/engine/screen.h"
#include "platform/input/input.h"
#include "platform/render/painter.h"
#include "platform/render/renderer.h"
#include "platform/services/later_frame.h"

namespace platform {

namespace {
constexpr const char* kPanelKey = "store_review.panel";
constexpr int kPanelOrder = 1100;  // above a full-screen ad

// Wall-clock time for the "t" fields of the record; the auto-close timer reads the engine's
// unscaled clock instead.
int64_t NowUtcMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The edges are inclusive, so a press exactly on the border counts; z is ignored.
bool Inside(const Rect& r, Vector3 p) {
  return p.x >= r.x && p.x <= r.x + r.width && p.y >= r.y && p.y <= r.y + r.height;
}

// Without a window nobody can press the panel's buttons.
bool NoWindow() {
  // A missing renderer counts as no window, the same as a headless one.
  Renderer* r = Renderer::Current();
  return !r || r->headless();
}
}  // namespace

const char* ReviewErrorCodeName(ReviewErrorCode code) {
  switch (code) {
    case ReviewErrorCode::NoError:
      return "NoError";
    case ReviewErrorCode::PlayStoreNotFound:
      return "PlayStoreNotFound";
    case ReviewErrorCode::InvalidRequest:
      return "InvalidRequest";
    case ReviewErrorCode::InvalidResponse:
      return "InvalidResponse";
    case ReviewErrorCode::ErrorValueNotSet:
      return "ErrorValueNotSet";
  }
  // Reached only for a value outside the enumerators, such as a cast integer.
  return "ErrorValueNotSet";
}

// Reads presses on the panel and closes it by itself when nobody can.
class StoreReviewPump : public Component {
 public:
  void Update() override;
};

struct StoreReview::Impl {
  struct Ticket {
    int client = 0;
    // Set by the accepted launch and never cleared, so a second launch of the ticket gets
    // InvalidRequest.
    bool used = false;
  };
  // Reset restarts nextTicket but leaves this counter alone, so managers created before and after
  // a Reset keep different ids.
  int nextClient = 0;
  int nextTicket = 0;
  std::map<std::string, Ticket> tickets;
  // The panel on screen.
  bool panel = false;
  std::string panelTicket;
  // Held from Launch until ClosePanel completes it or Reset drops it.
  std::shared_ptr<ReviewOperation<bool>> panelOperation;
  double shownAt = 0;
  int stars = 0;
  Handle<StoreReviewPump> pump;
  // Replaced by Reset so answers scheduled before it are dropped.
  std::shared_ptr<int> generation = std::make_shared<int>(0);
};

// Handles a press first and the timer second, and does nothing while no panel is up, so the pump
// object can stay alive between panels.
void StoreReviewPump::Update() {
  StoreReview& s = StoreReview::Instance();
  if (!s.IsPanelShowing()) return;
  if (Input::CoverPressDown()) {
    const Vector3 p = Input::mousePosition();
    const ReviewPanelLayout l = s.PanelLayout();
    // A press on the third star (i = 2) sets stars to 3. A later press on another star replaces
    // the choice, and the panel stays open until a button is pressed.
    for (int i = 0; i < 5; ++i)
      if (Inside(l.stars[i], p)) s.impl_->stars = i + 1;
    if (Inside(l.notNowButton, p)) {
      s.ClosePanel(0);
      return;
    }
    // Submit does nothing until a star is chosen; Draw shows this with a paler button.
    if (Inside(l.submitButton, p) && s.impl_->stars > 0) {
      s.ClosePanel(s.impl_->stars);
      return;
    }
  }
  // A panel shown at 10.0 with the default of 3 seconds closes in the first Update at or after
  // 13.0. With a window the timer never applies.
  if (NoWindow() && Time::unscaledTime() - s.impl_->shownAt >= s.AutoCloseSeconds()) {
    // Recorded before ClosePanel, because PanelTicket() is empty once the panel is closed.
    s.Record(
        nlohmann::json{{"t", NowUtcMs()}, {"op", "AutoClose"}, {"ticket", s.PanelTicket()}}.dump());
    s.ClosePanel(0);
  }
}

// Creating a manager also writes a CreateClient line, since NextClientId records the id it gives
// out.
ReviewManager::ReviewManager() : clientId_(StoreReview::Instance().NextClientId()) {}

std::shared_ptr<ReviewOperation<ReviewInfo>> ReviewManager::RequestReviewFlow() {
  return StoreReview::Instance().Request(clientId_);
}

std::shared_ptr<ReviewOperation<bool>> ReviewManager::LaunchReviewFlow(const ReviewInfo& info) {
  return StoreReview::Instance().Launch(clientId_, info);
}

StoreReview& StoreReview::Instance() {
  static StoreReview instance;
  return instance;
}

StoreReview::StoreReview() : impl_(std::make_unique<Impl>()) {}
// Defined here because unique_ptr needs the complete Impl to destroy it, and the header only
// declares that type.
StoreReview::~StoreReview() = default;

std::string StoreReview::LogPath() const {
  if (!logPath_.empty()) return logPath_;
  return Application::persistentDataPath() + "/store_review.jsonl";
}

void StoreReview::SetLogPath(std::string path) {
  logPath_ = std::move(path);
}

void StoreReview::Record(const std::string& jsonLine) const {
  // The file is opened and closed for every line, so a changed log path takes effect with the next
  // record. On failure the line is dropped with a warning and the review flow goes on.
  std::ofstream out(LogPath(), std::ios::app);
  if (!out) {
    Debug::LogWarning("StoreReview: cannot write " + LogPath());
    return;
  }
  out << jsonLine << '\n';
}

void StoreReview::SetAvailable(bool available) {
  available_ = available;
}

void StoreReview::SetAutoCloseSeconds(double seconds) {
  // A negative time becomes 0, which closes a windowless panel in the pump's next Update.
  autoCloseSeconds_ = std::max(0.0, seconds);
}

int StoreReview::NextClientId() {
  const int id = ++impl_->nextClient;
  Record(nlohmann::json{{"t", NowUtcMs()}, {"op", "CreateClient"}, {"client", id}}.dump());
  return id;
}

// The outcome is decided when the callback runs, not when the request is made: SetAvailable(false)
// in between still gives PlayStoreNotFound.
std::shared_ptr<ReviewOperation<ReviewInfo>> StoreReview::Request(int clientId) {
  auto op = std::make_shared<ReviewOperation<ReviewInfo>>();
  // Weak on purpose: a captured shared_ptr would keep the old generation alive, and expired()
  // could not tell that Reset had replaced it.
  std::weak_ptr<int> generation = impl_->generation;
  RunOnLaterFrame([this, op, clientId, generation] {
    if (generation.expired()) return;
    nlohmann::json line = {{"t", NowUtcMs()}, {"op", "RequestReviewFlow"}, {"client", clientId}};
    if (!available_) {
      line["error"] = ReviewErrorCodeName(ReviewErrorCode::PlayStoreNotFound);
      Record(line.dump());
      op->Complete(ReviewErrorCode::PlayStoreNotFound, {});
      return;
    }
    // The counter is shared by the clients, so client 2 asking for the third ticket gets
    // "review-2-3".
    const std::string ticket =
        "review-" + std::to_string(clientId) + "-" + std::to_string(++impl_->nextTicket);
    impl_->tickets[ticket] = {clientId, false};
    line["ticket"] = ticket;
    line["error"] = ReviewErrorCodeName(ReviewErrorCode::NoError);
    Record(line.dump());
    op->Complete(ReviewErrorCode::NoError, ReviewInfo{ticket});
  });
  return op;
}

// Unlike Request, this checks and records the launch immediately; for a refusal only the answer is
// deferred.
std::shared_ptr<ReviewOperation<bool>> StoreReview::Launch(int clientId, const ReviewInfo& info) {
  auto op = std::make_shared<ReviewOperation<bool>>();
  ReviewErrorCode error = ReviewErrorCode::NoError;
  auto it = impl_->tickets.find(info.ticket);
  // The ticket is spent only in the last branch. A launch refused because another panel is showing
  // leaves it unused, so it can be launched again later.
  if (!available_)
    error = ReviewErrorCode::PlayStoreNotFound;
  else if (it == impl_->tickets.end() || it->second.used || impl_->panel)
    error = ReviewErrorCode::InvalidRequest;
  else
    it->second.used = true;
  Record(nlohmann::json{{"t", NowUtcMs()},
                        {"op", "LaunchReviewFlow"},
                        {"client", clientId},
                        {"ticket", info.ticket},
                        {"error", ReviewErrorCodeName(error)}}
             .dump());
  std::weak_ptr<int> generation = impl_->generation;
  if (error != ReviewErrorCode::NoError) {
    RunOnLaterFrame([op, error, generation] {
      if (!generation.expired()) op->Complete(error, false);
    });
    return op;
  }
  impl_->panel = true;
  impl_->panelTicket = info.ticket;
  impl_->panelOperation = op;
  impl_->stars = 0;
  impl_->shownAt = Time::unscaledTime();
  // The review sheet covers the game: its touches are the sheet's.
  static const bool covers = [] {
    Input::AddCover([] { return StoreReview::Instance().IsPanelShowing(); });
    return true;
  }();
  (void)covers;
  // One pump serves successive panels; DontDestroyOnLoad keeps its host across scene loads, and
  // the IsAlive check builds a new one if it was destroyed anyway.
  if (!impl_->pump.IsAlive() && Engine::CurrentOrNull()) {
    GameObject* host = GameObject::Create("_StoreReview");
    DontDestroyOnLoad(host);
    impl_->pump = Handle<StoreReviewPump>(host->AddComponent<StoreReviewPump>());
  }
  Renderer::SetOverlay(kPanelKey, kPanelOrder, [this](Painter& p) { Draw(p); });
  // Written before the close below, so PanelShown precedes PanelClosed in the record. Without an
  // engine the returned operation is already done.
  Record(nlohmann::json{{"t", NowUtcMs()}, {"op", "PanelShown"}, {"ticket", info.ticket}}.dump());
  // Without an engine nothing would ever pump the panel: it closes at once.
  if (!Engine::CurrentOrNull()) ClosePanel(0);
  return op;
}

bool StoreReview::IsPanelShowing() const {
  return impl_->panel;
}

std::string StoreReview::PanelTicket() const {
  return impl_->panel ? impl_->panelTicket : std::string();
}

int StoreReview::SelectedStars() const {
  return impl_->panel ? impl_->stars : 0;
}

void StoreReview::ClosePanel(int stars) {
  if (!impl_->panel) {
    Debug::LogWarning("StoreReview: ClosePanel without a panel on screen");
    return;
  }
  // An out-of-range count is pulled in: 7 is recorded as 5, and -1 as 0.
  stars = std::clamp(stars, 0, 5);
  // The operation and the ticket are taken out first, because the state is cleared before the
  // record line and the completion that still need them.
  auto op = std::move(impl_->panelOperation);
  const std::string ticket = impl_->panelTicket;
  impl_->panel = false;
  impl_->panelTicket.clear();
  impl_->stars = 0;
  Renderer::RemoveOverlay(kPanelKey);
  Record(
      nlohmann::json{{"t", NowUtcMs()}, {"op", "PanelClosed"}, {"ticket", ticket}, {"stars", stars}}
          .dump());
  // The result is true for "Not now" as well; the star count goes to the record and not to the
  // caller.
  if (op) op->Complete(ReviewErrorCode::NoError, true);
}

void StoreReview::Reset() {
  impl_->tickets.clear();
  impl_->nextTicket = 0;
  impl_->panel = false;
  impl_->panelTicket.clear();
  // Dropped without Complete, so a caller still holding the operation sees IsDone() stay false.
  impl_->panelOperation.reset();
  impl_->stars = 0;
  // Releases the old generation, which expires the weak copies held by callbacks that have not run
  // yet.
  impl_->generation = std::make_shared<int>(0);
  Renderer::RemoveOverlay(kPanelKey);
  available_ = true;
  autoCloseSeconds_ = 3;
}

// Computed from the current screen size on each call. Draw and the pump both use it, so the drawn
// shapes and the press areas agree after a resize.
ReviewPanelLayout StoreReview::PanelLayout() const {
  ReviewPanelLayout l;
  const float w = static_cast<float>(std::max(1, Screen::width()));
  const float h = static_cast<float>(std::max(1, Screen::height()));
  // Scaling by the shorter side fits the panel in portrait and landscape. A 1000 x 800 screen
  // gives unit 800 and a panel of 688 x 496 at (156, 152).
  const float unit = std::min(w, h);
  l.screen = Rect{0, 0, w, h};
  const float pw = unit * 0.86f, ph = unit * 0.62f;
  l.panel = Rect{(w - pw) * 0.5f, (h - ph) * 0.5f, pw, ph};
  const float star = pw * 0.13f, gap = pw * 0.03f;
  // The row takes 5 * 0.13 + 4 * 0.03 = 0.77 of the panel width, leaving a margin of 0.115 on
  // either side.
  const float rowWidth = 5 * star + 4 * gap;
  const float sy = l.panel.y + ph * 0.42f;
  for (int i = 0; i < 5; ++i)
    l.stars[i] = Rect{l.panel.x + (pw - rowWidth) * 0.5f + i * (star + gap), sy, star, star};
  // Across the width: margin 0.08, button 0.38, gap 0.08, button 0.38, margin 0.08, which adds up
  // to 1.
  const float bw = pw * 0.38f, bh = ph * 0.17f, by = l.panel.y + ph * 0.08f;
  l.notNowButton = Rect{l.panel.x + pw * 0.08f, by, bw, bh};
  l.submitButton = Rect{l.panel.x + pw - pw * 0.08f - bw, by, bw, bh};
  return l;
}

void StoreReview::Draw(Painter& p) const {
  if (!impl_->panel) return;
  const ReviewPanelLayout l = PanelLayout();
  const float unit = std::min(l.screen.width, l.screen.height);
  // The shade goes down first so that the panel and its contents are painted over it.
  p.FillRect(l.screen, Color{0, 0, 0, 0.55f});
  p.FillRoundedRect(l.panel, unit * 0.03f, Color{0.98f, 0.98f, 0.97f, 1});
  TextStyle title;
  title.pixelSize = unit * 0.055f;
  title.bold = true;
  title.color = Color{0.12f, 0.12f, 0.14f, 1};
  title.alignment = TextAnchor::MiddleCenter;
  title.wrap = false;
  p.DrawText(
      "Enjoying the game?",
      Rect{l.panel.x, l.panel.y + l.panel.height * 0.72f, l.panel.width, l.panel.height * 0.2f},
      title);
  for (int i = 0; i < 5; ++i) {
    const Rect& r = l.stars[i];
    const Vector2 c{r.x + r.width * 0.5f, r.y + r.height * 0.5f};
    std::vector<Vector2> loop;
    // Ten corners, 36 degrees apart, alternate between the outer radius (0.5) and the inner one
    // (0.21). The first is at 90 degrees, so with y growing upward the star points up.
    for (int k = 0; k < 10; ++k) {
      const float radius = (k % 2 == 0 ? 0.5f : 0.21f) * r.width;
      const float a = 3.14159265f * (0.5f + k * 0.2f);
      loop.push_back({c.x + radius * std::cos(a), c.y + radius * std::sin(a)});
    }
    // With 3 stars chosen, indices 0 to 2 are lit.
    const bool lit = i < impl_->stars;
    p.FillFan(c, loop, lit ? Color{1, 0.76f, 0.1f, 1} : Color{0.8f, 0.8f, 0.8f, 1});
  }
  TextStyle button = title;
  button.pixelSize = unit * 0.04f;
  p.FillRoundedRect(l.notNowButton, unit * 0.015f, Color{0.88f, 0.88f, 0.9f, 1});
  p.DrawText("Not now", l.notNowButton, button);
  const bool canSubmit = impl_->stars > 0;
  p.FillRoundedRect(l.submitButton, unit * 0.015f,
                    canSubmit ? Color{0.1f, 0.55f, 0.3f, 1} : Color{0.6f, 0.75f, 0.65f, 1});
  button.color = Color{1, 1, 1, 1};
  p.DrawText("Submit", l.submitButton, button);
}

}  // namespace platform

#include "sdk/analytics/analytics_server_http.h"

#include <algorithm>
#include <random>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/engine/engine.h"
#include "sdk/core/constants.h"
#include "sdk/core/device_utils.h"
#include "sdk/core/log.h"
#include "sdk/core/prefs_storage.h"
#include "sdk/net/request_runner.h"

namespace rix {

void to_json(nlohmann::json& j, const PushBatchResponse& r) {
  j = {{"ok", r.Ok}};
}
void from_json(const nlohmann::json& j, PushBatchResponse& r) {
  if (j.is_object()) {
    auto it = j.find("ok");
    if (it != j.end() && it->is_boolean()) r.Ok = it->get<bool>();
  }
}

void to_json(nlohmann::json& j, const PushBatchRequest& r) {
  nlohmann::json data = nlohmann::json::array();
  for (const EventPtr& e : r.Data)
    if (e) data.push_back(nlohmann::json(e->ToJson(false)));
  j = {{"data", std::move(data)}};
}

namespace {

// The request body: the event's JSON record without "$type".
struct EventBody {
  const EventBase* event;
};
void to_json(nlohmann::json& j, const EventBody& b) {
  j = nlohmann::json(b.event->ToJson(false));
}

// `a` followed by the events of `b` whose id `a` lacks.
std::vector<EventPtr> Merge(const std::vector<EventPtr>& a, const std::vector<EventPtr>& b) {
  std::vector<EventPtr> out = a;
  std::unordered_set<std::string_view> ids;
  for (const EventPtr& e : a) ids.insert(e->Id);
  for (const EventPtr& e : b)
    if (ids.insert(e->Id).second) out.push_back(e);
  return out;
}

int DefaultRetryDelay() {
  static std::mt19937 rng{std::random_device{}()};
  return std::uniform_int_distribution<int>(1, 2)(rng);
}

}  // namespace

struct AnalyticsServerHttpImpl::State : std::enable_shared_from_this<State> {
  std::unordered_set<std::string> session;  // ids handed to the runner; never pruned
  std::vector<EventPtr> failed;
  std::unordered_set<std::string> failedIds;  // the ids of `failed`
  std::vector<EventPtr> parked;               // saved by a pause and not yet reloaded
  // Posted and not answered yet, by id with the number of posts outstanding (the retry routine
  // may post an event again while an earlier post of it still runs).
  std::unordered_map<std::string, std::pair<EventPtr, int>> inFlight;
  std::function<int()> retryDelay = DefaultRetryDelay;
  int64_t writes = 0;
  int64_t delivered = 0;
  // The whole buffer is rewritten on each write, so a burst of changes within one frame is
  // written once more at the frame's end instead of once per change.
  bool wroteThisFrame = false;  // reset at each frame's end
  bool dirty = false;
  platform::Engine* engine = nullptr;
  int frameEndSystem = -1;

  void Post(const EventPtr& e) {
    std::weak_ptr<State> weak = weak_from_this();
    RequestRunner* runner = RequestRunner::Instance();
    if (!runner) {
      HandleFailure(e, RequestError{std::nullopt, SDKError::RequestError});
      return;
    }
    auto& entry = inFlight[e->Id];
    entry.first = e;
    ++entry.second;
    runner->Post<EventBody, PushBatchResponse>(
        RequestType::Analytics, EventBody{e.get()}, false,
        [weak, id = e->Id](std::optional<PushBatchResponse>) {
          if (auto s = weak.lock()) {
            s->Answered(id);
            s->HandleSuccess(id);
          }
        },
        [weak, e](RequestError error) {
          if (auto s = weak.lock()) {
            s->Answered(e->Id);
            s->HandleFailure(e, error);
          }
        });
  }

  void Answered(const std::string& id) {
    auto it = inFlight.find(id);
    if (it != inFlight.end() && --it->second.second <= 0) inFlight.erase(it);
  }

  // At quit: what is still on the wire may never be answered, so the buffer keeps it too; the
  // next start sends it again (the tracker counts arrivals by event id).
  void WriteWithInFlight() {
    std::vector<EventPtr> pending;
    for (auto& [id, entry] : inFlight) pending.push_back(entry.first);
    std::sort(pending.begin(), pending.end(),
              [](const EventPtr& a, const EventPtr& b) { return a->Time < b->Time; });
    ++writes;
    dirty = false;
    PrefsStorage::Instance().SetString(Constants::EventData,
                                       SerializeBuffer(Merge(Merge(parked, failed), pending)));
  }

  void HandleSuccess(const std::string& id) {
    ++delivered;
    Log::Debug("Successfully sent analytics event", "HandleSuccess");
    bool changed = false;
    if (failedIds.erase(id)) {
      Log::Debug("Removing previously failed event", "HandleSuccess");
      std::erase_if(failed, [&](const EventPtr& e) { return e->Id == id; });
      changed = true;
    }
    // Delivered before a pause saved it: the reload must not send it again.
    changed |= std::erase_if(parked, [&](const EventPtr& e) { return e->Id == id; }) > 0;
    if (changed) WriteBuffer();
  }

  void HandleFailure(const EventPtr& e, const RequestError& error) {
    Log::Debug(std::string("Failed sending analytics event with error: ") +
                   SDKErrorName(error.SDKError) + ". Will be retried at a later time",
               "HandleFailure");
    if (error.SDKError != SDKError::RequestError) return;  // dropped: retrying cannot help
    if (!failedIds.insert(e->Id).second) return;
    failed.push_back(e);
    WriteBuffer();
  }

  void SetFailed(std::vector<EventPtr> events) {
    failed = std::move(events);
    failedIds.clear();
    for (const EventPtr& e : failed) failedIds.insert(e->Id);
  }

  // After a change of the lists: the first change of a frame is written at once, later ones at
  // the frame's end.
  void WriteBuffer() {
    const bool inFrames = engine && engine == platform::Engine::CurrentOrNull();
    if (inFrames && wroteThisFrame) {
      dirty = true;
      return;
    }
    WriteNow();
    wroteThisFrame = inFrames;
  }

  // The buffer holds the failed list and, during a pause, the parked events too.
  void WriteNow() {
    ++writes;
    dirty = false;
    PrefsStorage::Instance().SetString(
        Constants::EventData, SerializeBuffer(parked.empty() ? failed : Merge(parked, failed)));
  }

  void HookFrameEnd() {
    engine = platform::Engine::CurrentOrNull();
    if (!engine || frameEndSystem >= 0) return;
    std::weak_ptr<State> weak = weak_from_this();
    frameEndSystem = engine->AddSystem(platform::EnginePhase::FrameEnd, [weak] {
      auto s = weak.lock();
      if (!s) return;
      if (s->dirty) s->WriteNow();
      s->wroteThisFrame = false;
    });
  }
  void UnhookFrameEnd() {
    if (engine && frameEndSystem >= 0 && engine == platform::Engine::CurrentOrNull())
      engine->RemoveSystem(frameEndSystem);
    frameEndSystem = -1;
    engine = nullptr;
  }

  void Save() {
    Log::Info("Saving " + std::to_string(failed.size()) + " events into offline buffer",
              "SaveOfflineBuffer");
    parked = Merge(parked, failed);
    SetFailed({});
    WriteNow();
  }

  void Load() {
    if (dirty) WriteNow();  // what the stored text lacks would be lost by the reload
    PrefsStorage& prefs = PrefsStorage::Instance();
    std::vector<EventPtr> loaded;
    if (prefs.HasKey(Constants::EventData) &&
        ParseBuffer(prefs.GetString(Constants::EventData), loaded)) {
      SetFailed(std::move(loaded));
      parked.clear();
      Log::Info("Loaded " + std::to_string(failed.size()) + " failed events from previous session",
                "LoadOfflineBuffer");
      return;
    }
    // Nothing readable stored: keep the list, and take back what a pause parked.
    if (!parked.empty()) {
      SetFailed(Merge(parked, failed));
      parked.clear();
      WriteBuffer();
    }
  }
};

AnalyticsServerHttpImpl::AnalyticsServerHttpImpl() : state_(std::make_shared<State>()) {}

AnalyticsServerHttpImpl::~AnalyticsServerHttpImpl() {
  retry_.Stop();
  if (state_->dirty) state_->WriteNow();
  state_->UnhookFrameEnd();
}

void AnalyticsServerHttpImpl::Init() {
  state_->HookFrameEnd();
  state_->Load();
  retry_.Stop();
  retry_ = AnalyticsRoutineHost::Start(RetryRoutine(state_));
}

void AnalyticsServerHttpImpl::OnApplicationPause(bool pause) {
  if (pause)
    state_->Save();
  else
    state_->Load();
}

void AnalyticsServerHttpImpl::OnApplicationQuit(bool /*forReal*/) {
  state_->WriteWithInFlight();
}

void AnalyticsServerHttpImpl::Send(EventPtr item) {
  if (!item) return;
  if (!item->IsValid()) {
    Log::Error("Not sending event " + item->Id + ": the data key " + item->DuplicateKey() +
                   " was appended twice",
               "Send");
    return;
  }
  if (state_->session.count(item->Id)) {
    Log::Warn("Skipping event " + item->Id + " as it was already processed", "Send");
    return;
  }
  if (InternetConnectionUtils::IsConnected()) {
    state_->session.insert(item->Id);
    state_->Post(item);
    return;
  }
  Log::Warn("Not sending Analytics data until the connection is back", "Send");
  state_->HandleFailure(item, RequestError{std::nullopt, SDKError::RequestError});
}

platform::Routine AnalyticsServerHttpImpl::RetryRoutine(std::weak_ptr<State> weak) {
  for (;;) {
    // A named awaitable: g++ 12 destroys a co_await temporary with members twice.
    platform::WaitUntil ready([weak] {
      auto s = weak.lock();
      // An ended sender ends the wait; the check below then ends the routine.
      return !s || (!s->failed.empty() && InternetConnectionUtils::IsConnected());
    });
    co_await ready;
    auto s = weak.lock();
    if (!s) co_return;
    Log::Info("Retrying " + std::to_string(s->failed.size()) + " failed events",
              "RetryFailedEvents");
    const std::vector<EventPtr> copy = s->failed;
    for (const EventPtr& e : copy) {
      s->Post(e);
      const int delay = s->retryDelay ? s->retryDelay() : 1;
      s.reset();  // hold no reference across a wait
      co_await platform::WaitForSecondsRealtime(static_cast<float>(delay));
      s = weak.lock();
      if (!s) co_return;
    }
    s.reset();
    co_await platform::WaitForSecondsRealtime(5.f);
  }
}

void AnalyticsServerHttpImpl::SetRetryDelaySource(std::function<int()> source) {
  state_->retryDelay = std::move(source);
}

const std::vector<EventPtr>& AnalyticsServerHttpImpl::FailedEvents() const {
  return state_->failed;
}
size_t AnalyticsServerHttpImpl::SessionEventCount() const {
  return state_->session.size();
}
bool AnalyticsServerHttpImpl::RetryRoutineRunning() const {
  return retry_.IsRunning();
}
int64_t AnalyticsServerHttpImpl::BufferWrites() const {
  return state_->writes;
}
int64_t AnalyticsServerHttpImpl::DeliveredCount() const {
  return state_->delivered;
}

std::string AnalyticsServerHttpImpl::SerializeBuffer(const std::vector<EventPtr>& events) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const EventPtr& e : events) array.push_back(e->ToJson(true));
  // Texts that are not valid UTF-8 are replaced rather than failing the whole buffer.
  return array.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool AnalyticsServerHttpImpl::ParseBuffer(const std::string& text, std::vector<EventPtr>& out) {
  nlohmann::ordered_json array;
  try {
    array = nlohmann::ordered_json::parse(text);
  } catch (const std::exception& e) {
    Log::Warn(std::string("Ignoring unreadable offline buffer: ") + e.what(), "LoadOfflineBuffer");
    return false;
  }
  if (!array.is_array()) {
    Log::Warn("Ignoring offline buffer that is not a JSON array", "LoadOfflineBuffer");
    return false;
  }
  out.clear();
  std::unordered_set<std::string> ids;
  size_t skipped = 0;
  for (const auto& element : array) {
    try {
      EventPtr e = EventBase::FromJson(element);
      if (!ids.insert(e->Id).second) continue;
      out.push_back(std::move(e));
    } catch (const std::exception&) {
      ++skipped;
    }
  }
  if (skipped)
    Log::Warn("Skipped " + std::to_string(skipped) + " unreadable events of the offline buffer",
              "LoadOfflineBuffer");
  return true;
}

}  // namespace rix

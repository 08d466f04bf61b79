#include "sdk/analytics/analytics_server_http.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <deque>
#include <random>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/engine/engine.h"
#include "sdk/analytics/envelope_fields.h"
#include "sdk/core/constants.h"
#include "sdk/core/device_utils.h"
#include "sdk/core/log.h"
#include "sdk/core/prefs_storage.h"
#include "sdk/core/settings.h"
#include "sdk/net/request_runner.h"

namespace rix {

void to_json(WireJson& j, const PushBatchResponse& r) {
  j = WireJson{{"ok", r.Ok}};
}
void from_json(const nlohmann::json& j, PushBatchResponse& r) {
  if (j.is_object()) {
    auto it = j.find("ok");
    if (it != j.end() && it->is_boolean()) r.Ok = it->get<bool>();
  }
}

void to_json(WireJson& j, const PushBatchRequest& r) {
  WireJson data = WireJson::array();
  for (const EventPtr& e : r.Data)
    if (e) data.push_back(e->ToJson(false));
  j = WireJson::object();
  j["data"] = std::move(data);
}

namespace {

// The event's JSON record written straight into text, byte for byte as ToJson(...).dump() writes
// it, without building the tree: a buffer write and a post each cost one such text. Returns false
// at the first text that is not valid UTF-8 or data key holding a NUL (the tree's writer then
// decides what becomes of it).
class EventWriter {
 public:
  explicit EventWriter(std::string& out) : out_(out) {}

  bool Event(const EventBase& e, bool withType) {
    out_ += '{';
    first_ = true;
    if (withType && !Member("$type", e.TypeName())) return false;
    if (!Member("event_id", e.Id)) return false;
    Number("event_timestamp", e.Time);
    if (!Member("event_type", e.EventType())) return false;
    if (!Optional("user_id", e.UserId)) return false;
    Number("first_event_timestamp", e.FirstEventTimestamp);
#define RIX_WRITE_FIELD(Member_, name, ...) \
  if (!Optional(name, r.Member_)) return false;
    {
      Open("device");
      const DeviceData& r = e.Device;
      RIX_DEVICE_FIELDS(RIX_WRITE_FIELD)
      Close();
    }
    {
      Open("location");
      const GeoLocation& r = e.Location;
      RIX_GEO_FIELDS(RIX_WRITE_FIELD)
      Close();
    }
    {
      Open("app_info");
      const AppInfo& r = e.App;
      RIX_APP_FIELDS(RIX_WRITE_FIELD)
      Close();
    }
    if (!Optional("platform", e.Platform)) return false;
    {
      Open("attribution");
      const UserAttribution& r = e.Attribution;
      RIX_ATTRIBUTION_FIELDS(RIX_WRITE_FIELD)
      Close();
    }
#undef RIX_WRITE_FIELD
    if (!Map("event_data", e.EventData) || !Map("user_properties", e.UserProperties)) return false;
    out_ += '}';
    return true;
  }

 private:
  void Key(std::string_view name) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_ += name;  // the envelope's own names need no escaping
    out_ += "\":";
  }
  void Open(std::string_view name) {
    Key(name);
    out_ += '{';
    first_ = true;
  }
  void Close() {
    out_ += '}';
    first_ = false;
  }
  void Number(std::string_view name, int64_t v) {
    Key(name);
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
  }
  bool Member(std::string_view name, std::string_view text) {
    Key(name);
    return Text(text);
  }
  bool Optional(std::string_view name, const OptionalText& text) {
    if (text) return Member(name, std::string_view(*text));
    Key(name);
    out_ += "null";
    return true;
  }
  bool Map(std::string_view name, const TextMap& map) {
    Open(name);
    for (const auto& [key, value] : map) {
      if (!first_) out_ += ',';
      // The tree takes a key up to its first NUL (and may merge keys so cut): its writer decides.
      if (key.find('\0') != std::string::npos || !Text(key)) return false;
      out_ += ':';
      if (value) {
        if (!Text(*value)) return false;
      } else {
        out_ += "null";
      }
      first_ = false;
    }
    Close();
    return true;
  }

  // A JSON string as the tree's writer escapes it: quote, backslash and the control characters,
  // everything else (DEL and non-ASCII included) as it is.
  bool Text(std::string_view text) {
    if (!ValidUtf8(text)) return false;
    out_ += '"';
    size_t plain = 0;  // start of the run not yet copied
    for (size_t i = 0; i < text.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      out_.append(text.data() + plain, i - plain);
      plain = i + 1;
      switch (c) {
        case '"':
          out_ += "\\\"";
          break;
        case '\\':
          out_ += "\\\\";
          break;
        case '\b':
          out_ += "\\b";
          break;
        case '\f':
          out_ += "\\f";
          break;
        case '\n':
          out_ += "\\n";
          break;
        case '\r':
          out_ += "\\r";
          break;
        case '\t':
          out_ += "\\t";
          break;
        default: {
          static constexpr char kHex[] = "0123456789abcdef";
          out_ += "\\u00";
          out_ += kHex[c >> 4];
          out_ += kHex[c & 0xf];
        }
      }
    }
    out_.append(text.data() + plain, text.size() - plain);
    out_ += '"';
    return true;
  }

  // RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF.
  static bool ValidUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
      const unsigned char c = *p;
      if (c < 0x80) {
        ++p;
        continue;
      }
      int more;
      unsigned char lo = 0x80, hi = 0xBF;  // the bounds of the second byte
      if (c >= 0xC2 && c <= 0xDF) {
        more = 1;
      } else if (c >= 0xE0 && c <= 0xEF) {
        more = 2;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
      } else if (c >= 0xF0 && c <= 0xF4) {
        more = 3;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
      } else {
        return false;
      }
      if (end - p <= more) return false;
      if (p[1] < lo || p[1] > hi) return false;
      for (int k = 2; k <= more; ++k)
        if (p[k] < 0x80 || p[k] > 0xBF) return false;
      p += more + 1;
    }
    return true;
  }

  std::string& out_;
  bool first_ = true;
};

// The request body: the event's JSON record without "$type".
struct EventBody {
  const EventBase* event;
};
void to_json(WireJson& j, const EventBody& b) {
  j = b.event->ToJson(false);
}
// Found for the runner's serialisation ahead of the generic one. A text that is not valid UTF-8
// goes through the tree's writer, which refuses it as a serialisation error.
std::string ToWireText(const EventBody& b) {
  std::string text;
  text.reserve(1024);
  if (EventWriter(text).Event(*b.event, false)) return text;
  return WireJson(b).dump();
}

// Posts out at once: a few more than the client's connections to a host, so one is always ready
// when a connection frees.
constexpr int kPostWindow = 32;

int DefaultRetryDelay() {
  static std::mt19937 rng{std::random_device{}()};
  return std::uniform_int_distribution<int>(1, 2)(rng);
}

}  // namespace

struct AnalyticsServerHttpImpl::State : std::enable_shared_from_this<State> {
  // One post's place in the window, shared by its two callbacks.
  struct PostSlot {
    explicit PostSlot(std::weak_ptr<State> s) : state(std::move(s)) {}
    ~PostSlot() { Free(); }
    void Free() {
      if (std::exchange(counted, false))
        if (auto s = state.lock()) --s->posting;
    }
    std::weak_ptr<State> state;
    bool counted = true;
  };

  std::unordered_set<std::string> session;  // ids handed to the runner; never pruned
  std::vector<EventPtr> failed;
  std::unordered_set<std::string> failedIds;  // the ids of `failed`
  // Every stored event by id, so a return from the background rebuilds the list without parsing.
  std::unordered_map<std::string, EventPtr> stored;
  // Posted and not answered yet, by id with the number of posts outstanding (the retry routine
  // may post an event again while an earlier post of it still runs).
  std::unordered_map<std::string, std::pair<EventPtr, int>> inFlight;
  // Write-ahead: this frame's new events, not yet handed to the journal; then, handed over, what
  // each does once its batch is written (post it, or park it in the failed list when offline).
  struct Waiting {
    uint64_t batch;
    EventPtr event;
    bool post;
  };
  std::vector<Waiting> toStore;
  std::deque<Waiting> awaiting;
  // Written and not posted yet: a large batch is sealed and handed to the client as posts come
  // back, not all in the frame its write ended (the client keeps 8 connections to a host).
  std::deque<EventPtr> toPost;
  int posting = 0;  // posts whose callbacks the runner still holds
  bool pumping = false;
  std::unordered_set<std::string> unwritten;  // the ids of both; the retry routine skips them
  uint64_t lastBatch = 0;
  std::atomic<uint64_t> writtenBatch{0};  // set on the journal's thread
  bool keyProblem = false;                // the payload key cannot seal: nothing is posted
  std::function<int()> retryDelay = DefaultRetryDelay;
  int64_t writes = 0;
  int64_t delivered = 0;
  platform::Engine* engine = nullptr;
  int frameStartSystem = -1;
  int frameEndSystem = -1;
  // Last: it goes first, and its thread with it, while the rest is still there.
  std::shared_ptr<OfflineEventStore> journal;

  bool InFrames() const { return engine && engine == platform::Engine::CurrentOrNull(); }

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
    // The slot frees when the answer comes, or when the runner drops the request unanswered (its
    // host destroyed), so a lost request never narrows the window for good.
    auto slot = std::make_shared<PostSlot>(weak);
    ++posting;
    runner->Post<EventBody, PushBatchResponse>(
        RequestType::Analytics, EventBody{e.get()}, false,
        [weak, slot, id = e->Id](std::optional<PushBatchResponse>) {
          slot->Free();
          if (auto s = weak.lock()) {
            s->Answered(id);
            s->HandleSuccess(id);
            s->Pump();
          }
        },
        [weak, slot, e](RequestError error) {
          slot->Free();
          if (auto s = weak.lock()) {
            s->Answered(e->Id);
            s->HandleFailure(e, error);
            s->Pump();
          }
        });
  }

  void Answered(const std::string& id) {
    auto it = inFlight.find(id);
    if (it != inFlight.end() && --it->second.second <= 0) inFlight.erase(it);
  }

  // Posts what waits while fewer than kPostWindow posts are out. An answer that comes inside Post
  // (a request that cannot start) lands in the loop, not in a deeper one.
  void Pump() {
    if (pumping) return;
    pumping = true;
    while (!toPost.empty() && posting < kPostWindow) {
      EventPtr e = std::move(toPost.front());
      toPost.pop_front();
      if (!stored.count(e->Id) || keyProblem) continue;  // delivered or dropped meanwhile
      Post(e);
    }
    pumping = false;
  }

  void Forget(const std::string& id) {
    if (failedIds.erase(id)) std::erase_if(failed, [&](const EventPtr& e) { return e->Id == id; });
    stored.erase(id);
  }

  void HandleSuccess(const std::string& id) {
    ++delivered;
    Log::Debug("Successfully sent analytics event", "HandleSuccess");
    if (failedIds.count(id)) Log::Debug("Removing previously failed event", "HandleSuccess");
    Forget(id);
    journal->Remove({id});
  }

  void HandleFailure(const EventPtr& e, const RequestError& error) {
    Log::Debug(std::string("Failed sending analytics event with error: ") +
                   SDKErrorName(error.SDKError) + ". Will be retried at a later time",
               "HandleFailure");
    // Only an event that cannot be serialised is its own fault; a reply that does not open, a
    // key or URL problem or the network are not, and the event waits for the next try.
    if (error.SDKError == SDKError::JSONSerializationError ||
        error.SDKError == SDKError::JSONNoDataError) {
      Log::Warn("Dropping analytics event " + e->Id + ": it cannot be serialised", "HandleFailure");
      Forget(e->Id);
      journal->Remove({e->Id});
      return;
    }
    if (!failedIds.insert(e->Id).second) return;
    failed.push_back(e);
  }

  void SetFailed(std::vector<EventPtr> events) {
    failed = std::move(events);
    failedIds.clear();
    for (const EventPtr& e : failed) failedIds.insert(e->Id);
  }

  // A new event: into this frame's batch (written at its end), or at once outside frames.
  void Store(const EventPtr& e, bool post) {
    toStore.push_back({0, e, post});
    unwritten.insert(e->Id);
    if (!InFrames()) Submit();
  }

  // Hands the batch to the journal; its events move on once it is written.
  void Submit() {
    if (toStore.empty()) return;
    const uint64_t batch = ++lastBatch;
    std::vector<std::string> ids;
    std::vector<EventPtr> events;  // their texts are made on the journal's thread
    ids.reserve(toStore.size());
    events.reserve(toStore.size());
    for (Waiting& w : toStore) {
      ids.push_back(w.event->Id);
      events.push_back(w.event);
      stored[w.event->Id] = w.event;
      w.batch = batch;
      awaiting.push_back(std::move(w));
    }
    toStore.clear();
    ++writes;
    std::vector<std::string> logged;
    if (Log::GetLogLevel() >= LogLevel::Debug) logged = ids;
    for (const std::string& id : journal->AddMade(
             std::move(ids),
             [events = std::move(events)](size_t i) { return SerializeElement(*events[i]); },
             [this, batch, logged = std::move(logged)] {
               for (const std::string& id : logged) Log::Debug("Stored event " + id, "Send");
               writtenBatch.store(batch);
             }))
      Forget(id);
  }

  // Events whose batch is written leave: posted, or kept as failed when there was no connection.
  void Release() {
    const uint64_t written = writtenBatch.load();
    while (!awaiting.empty() && awaiting.front().batch <= written) {
      Waiting w = std::move(awaiting.front());
      awaiting.pop_front();
      unwritten.erase(w.event->Id);
      if (!stored.count(w.event->Id)) continue;  // dropped for the capacity meanwhile
      if (keyProblem) continue;                  // stays stored until the key is fixed
      if (w.post) toPost.push_back(std::move(w.event));
    }
    Pump();
  }

  // Everything queued on disk, and what that released moved on.
  void WriteNow() {
    Submit();
    journal->Flush();
    Release();
  }

  void HookFrames() {
    engine = platform::Engine::CurrentOrNull();
    if (!engine || frameEndSystem >= 0) return;
    std::weak_ptr<State> weak = weak_from_this();
    frameStartSystem = engine->AddSystem(platform::EnginePhase::FrameStart, [weak] {
      if (auto s = weak.lock()) s->Release();
    });
    frameEndSystem = engine->AddSystem(platform::EnginePhase::FrameEnd, [weak] {
      if (auto s = weak.lock()) s->Submit();
    });
  }
  void UnhookFrames() {
    if (engine && frameEndSystem >= 0 && engine == platform::Engine::CurrentOrNull()) {
      engine->RemoveSystem(frameStartSystem);
      engine->RemoveSystem(frameEndSystem);
    }
    frameStartSystem = frameEndSystem = -1;
    engine = nullptr;
  }

  void Save() {
    Log::Info("Saving " + std::to_string(failed.size()) + " events into offline buffer",
              "SaveOfflineBuffer");
    WriteNow();
    SetFailed({});
  }

  // The stored events that are neither on the wire nor waiting for their write, oldest first.
  std::vector<EventPtr> StoredAtRest() {
    std::unordered_set<std::string> busy;
    for (const auto& [id, entry] : inFlight) busy.insert(id);
    for (const Waiting& w : awaiting) busy.insert(w.event->Id);
    for (const EventPtr& e : toPost) busy.insert(e->Id);
    std::vector<EventPtr> out;
    std::vector<std::string> bad;
    for (const StoredEvent& s : journal->Stored()) {
      if (busy.count(s.id) || s.element.empty()) continue;  // empty: its text is still being made
      auto it = stored.find(s.id);
      if (it != stored.end()) {
        out.push_back(it->second);
        continue;
      }
      try {
        EventPtr e = EventBase::FromJson(nlohmann::ordered_json::parse(s.element));
        if (e->Id != s.id) throw std::invalid_argument("the element's event_id differs");
        stored[s.id] = e;
        out.push_back(std::move(e));
      } catch (const std::exception&) {
        bad.push_back(s.id);
      }
    }
    if (!bad.empty()) {
      Log::Warn(
          "Skipped " + std::to_string(bad.size()) + " unreadable events of the offline buffer",
          "LoadOfflineBuffer");
      journal->Remove(bad);
    }
    return out;
  }

  void Load() {
    WriteNow();
    SetFailed(StoredAtRest());
    Log::Info("Loaded " + std::to_string(failed.size()) + " failed events from previous session",
              "LoadOfflineBuffer");
  }
};

AnalyticsServerHttpImpl::AnalyticsServerHttpImpl() : state_(std::make_shared<State>()) {}

AnalyticsServerHttpImpl::~AnalyticsServerHttpImpl() {
  retry_.Stop();
  if (state_->journal) {
    state_->Submit();
    state_->journal->Flush();
  }
  state_->UnhookFrames();
}

void AnalyticsServerHttpImpl::Init() {
  if (!state_->journal) {
    state_->journal = EventJournal::ForKey(Constants::EventData, [](const std::string& element) {
      return nlohmann::json::parse(element).at("event_id").get<std::string>();
    });
    state_->journal->Load();
    const std::string problem = Settings::Instance().PayloadKeyProblem();
    if (!problem.empty()) {
      state_->keyProblem = true;
      Log::Error("Analytics events are kept on the device and not sent: " + problem, "Init");
    }
  }
  state_->HookFrames();
  state_->Load();
  retry_.Stop();
  retry_ = AnalyticsRoutineHost::Start(RetryRoutine(state_));
}

void AnalyticsServerHttpImpl::OnApplicationPause(bool pause) {
  if (!state_->journal) return;
  if (pause)
    state_->Save();
  else
    state_->Load();
}

void AnalyticsServerHttpImpl::OnApplicationQuit(bool /*forReal*/) {
  if (state_->journal) state_->WriteNow();
}

void AnalyticsServerHttpImpl::Send(EventPtr item) {
  if (!item) return;
  if (!item->IsValid()) {
    Log::Error("Not sending event " + item->Id + ": the data key " + item->DuplicateKey() +
                   " was appended twice",
               "Send");
    return;
  }
  if (!state_->journal) {
    Log::Warn("Send before Init: event " + item->Id + " dropped", "Send");
    return;
  }
  if (state_->session.count(item->Id)) {
    Log::Warn("Skipping event " + item->Id + " as it was already processed", "Send");
    return;
  }
  Log::Debug("Queued event " + item->Id, "Send");
  if (InternetConnectionUtils::IsConnected()) {
    state_->session.insert(item->Id);
    state_->Store(item, true);
    return;
  }
  Log::Warn("Not sending Analytics data until the connection is back", "Send");
  state_->Store(item, false);
  state_->HandleFailure(item, RequestError{std::nullopt, SDKError::RequestError});
}

size_t AnalyticsServerHttpImpl::PendingDeliveries() const {
  return state_->toStore.size() + state_->awaiting.size() + state_->toPost.size() +
         state_->inFlight.size();
}

std::vector<std::string> AnalyticsServerHttpImpl::StoredIds() const {
  std::vector<std::string> ids;
  if (state_->journal)
    for (const StoredEvent& e : state_->journal->Stored()) ids.push_back(e.id);
  return ids;
}

void AnalyticsServerHttpImpl::FlushBuffer() {
  if (state_->journal) state_->WriteNow();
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
      // Not before it is stored, and not with a key that cannot seal it.
      if (!s->keyProblem && !s->unwritten.count(e->Id)) s->Post(e);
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

std::string AnalyticsServerHttpImpl::SerializeElement(const EventBase& event) {
  std::string text;
  text.reserve(1024);
  if (EventWriter(text).Event(event, true)) return text;
  // Texts that are not valid UTF-8 are replaced rather than failing the whole buffer.
  return event.ToJson(true).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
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

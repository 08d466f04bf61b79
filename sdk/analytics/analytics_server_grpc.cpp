#include "sdk/analytics/analytics_server_grpc.h"

#include <grpc/grpc.h>
#include <grpcpp/grpcpp.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <sstream>
#include <stop_token>
#include <unordered_set>
#include <utility>

#include "analytics/analytics.grpc.pb.h"
#include "platform/engine/routine.h"
#include "sdk/analytics/circuit_breaker.h"
#include "sdk/core/constants.h"
#include "sdk/core/device_utils.h"
#include "sdk/core/log.h"
#include "sdk/core/prefs_storage.h"
#include "sdk/core/settings.h"

namespace rix {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// ---- Offline-buffer JSON

std::string Text(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_string()) throw std::invalid_argument(std::string(name) + " is not a string");
  return it->get<std::string>();
}

const json& Object(const json& object, const char* name) {
  static const json empty = json::object();
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return empty;
  if (!it->is_object()) throw std::invalid_argument(std::string(name) + " is not an object");
  return *it;
}

int64_t Int64(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return 0;
  if (it->is_number_unsigned()) {
    const uint64_t v = it->get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      throw std::invalid_argument(std::string(name) + " is out of range");
    return static_cast<int64_t>(v);
  }
  if (!it->is_number_integer())
    throw std::invalid_argument(std::string(name) + " is not an integer");
  return it->get<int64_t>();
}

uint64_t UInt64(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return 0;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  if (it->is_number_integer()) {
    const int64_t v = it->get<int64_t>();
    if (v < 0) throw std::invalid_argument(std::string(name) + " is negative");
    return static_cast<uint64_t>(v);
  }
  throw std::invalid_argument(std::string(name) + " is not an integer");
}

void ReadMap(const json& object, const char* name,
             google::protobuf::Map<std::string, std::string>& out) {
  for (const auto& [key, value] : Object(object, name).items()) {
    if (value.is_null()) {
      out[key] = "";
    } else if (value.is_string()) {
      out[key] = value.get<std::string>();
    } else {
      throw std::invalid_argument(std::string(name) + "." + key + " is not a string");
    }
  }
}

ordered_json MapJson(const google::protobuf::Map<std::string, std::string>& map) {
  ordered_json out = ordered_json::object();
  for (const auto& [key, value] : map) out[key] = value;
  return out;
}

std::string ReadFile(const std::string& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  ok = static_cast<bool>(in) || in.eof();
  return text.str();
}

const char* TrueFalse(bool b) {
  return b ? "True" : "False";
}

}  // namespace

// ---- Mapping

analyticspb::Event ToTrackerEvent(const EventBase& e) {
  analyticspb::Event m;
  m.set_id(e.Id);
  m.set_type(e.EventType());
  m.set_timestamp(e.Time);
  m.set_userid(TextOrEmpty(e.UserId));
  m.set_firsteventtimestamp(static_cast<uint64_t>(e.FirstEventTimestamp));
  m.set_platform(TextOrEmpty(e.Platform));
  auto& data = *m.mutable_eventdata();
  for (const auto& [key, value] : e.EventData) data[key] = TextOrEmpty(value);
  auto& props = *m.mutable_userproperties();
  for (const auto& [key, value] : e.UserProperties) props[key] = TextOrEmpty(value);

  analyticspb::Device& d = *m.mutable_device();
  d.set_deviceid(TextOrEmpty(e.Device.DeviceId));
  d.set_model(TextOrEmpty(e.Device.DeviceModel));
  d.set_operatingsystem(TextOrEmpty(e.Device.OperatingSystem));
  d.set_operatingsystemversion(TextOrEmpty(e.Device.OperatingSystemVersion));
  d.set_language(TextOrEmpty(e.Device.DeviceLanguage));
  d.set_wifistate(TextOrEmpty(e.Device.IsWifi));
  d.set_carrier(TextOrEmpty(e.Device.Carrier));
  d.set_locale(TextOrEmpty(e.Device.Locale));
  d.set_istablet(TextOrEmpty(e.Device.IsTablet));

  analyticspb::AppInfo& a = *m.mutable_appinfo();
  a.set_id(TextOrEmpty(e.App.Id));
  a.set_appversion(TextOrEmpty(e.App.AppVersion));
  a.set_engineversion(TextOrEmpty(e.App.EngineVersion));
  a.set_sdkversion(TextOrEmpty(e.App.SdkVersion));
  a.set_gameid(TextOrEmpty(e.App.KELGameId));

  analyticspb::AdjustAttribution& at = *m.mutable_attribution();
  at.set_adid(TextOrEmpty(e.Attribution.AdId));
  at.set_network(TextOrEmpty(e.Attribution.Network));
  at.set_adgroup(TextOrEmpty(e.Attribution.AdGroup));
  at.set_campaign(TextOrEmpty(e.Attribution.Campaign));
  at.set_creative(TextOrEmpty(e.Attribution.Creative));
  at.set_clicklabel(TextOrEmpty(e.Attribution.ClickLabel));
  at.set_trackername(TextOrEmpty(e.Attribution.TrackerName));
  at.set_trackertoken(TextOrEmpty(e.Attribution.TrackerToken));

  m.mutable_location()->set_country("");
  return m;
}

ordered_json TrackerEventToJson(const analyticspb::Event& e) {
  const analyticspb::Device& d = e.device();
  const analyticspb::AppInfo& a = e.appinfo();
  const analyticspb::AdjustAttribution& at = e.attribution();
  return ordered_json{
      {"ID", e.id()},
      {"Type", e.type()},
      {"Timestamp", e.timestamp()},
      {"UserID", e.userid()},
      {"FirstEventTimestamp", e.firsteventtimestamp()},
      {"Platform", e.platform()},
      {"EventData", MapJson(e.eventdata())},
      {"UserProperties", MapJson(e.userproperties())},
      {"Device",
       {{"DeviceID", d.deviceid()},
        {"Model", d.model()},
        {"OperatingSystem", d.operatingsystem()},
        {"OperatingSystemVersion", d.operatingsystemversion()},
        {"Language", d.language()},
        {"WifiState", d.wifistate()},
        {"Carrier", d.carrier()},
        {"Locale", d.locale()},
        {"IsTablet", d.istablet()},
        {"IPAddress", d.ipaddress()}}},
      {"AppInfo",
       {{"ID", a.id()},
        {"AppVersion", a.appversion()},
        {"EngineVersion", a.engineversion()},
        {"SdkVersion", a.sdkversion()},
        {"GameID", a.gameid()}}},
      {"Attribution",
       {{"AdID", at.adid()},
        {"Network", at.network()},
        {"AdGroup", at.adgroup()},
        {"Campaign", at.campaign()},
        {"Creative", at.creative()},
        {"ClickLabel", at.clicklabel()},
        {"TrackerName", at.trackername()},
        {"TrackerToken", at.trackertoken()}}},
      {"Location", {{"Country", e.location().country()}}},
  };
}

ordered_json TrackerEventsToJson(const std::vector<analyticspb::Event>& events) {
  ordered_json out = ordered_json::array();
  for (const auto& e : events) out.push_back(TrackerEventToJson(e));
  return out;
}

analyticspb::Event TrackerEventFromJson(const json& j) {
  if (!j.is_object()) throw std::invalid_argument("an offline event is not an object");
  analyticspb::Event m;
  m.set_id(Text(j, "ID"));
  m.set_type(Text(j, "Type"));
  m.set_timestamp(Int64(j, "Timestamp"));
  m.set_userid(Text(j, "UserID"));
  m.set_firsteventtimestamp(UInt64(j, "FirstEventTimestamp"));
  m.set_platform(Text(j, "Platform"));
  ReadMap(j, "EventData", *m.mutable_eventdata());
  ReadMap(j, "UserProperties", *m.mutable_userproperties());

  const json& d = Object(j, "Device");
  analyticspb::Device& md = *m.mutable_device();
  md.set_deviceid(Text(d, "DeviceID"));
  md.set_model(Text(d, "Model"));
  md.set_operatingsystem(Text(d, "OperatingSystem"));
  md.set_operatingsystemversion(Text(d, "OperatingSystemVersion"));
  md.set_language(Text(d, "Language"));
  md.set_wifistate(Text(d, "WifiState"));
  md.set_carrier(Text(d, "Carrier"));
  md.set_locale(Text(d, "Locale"));
  md.set_istablet(Text(d, "IsTablet"));
  md.set_ipaddress(Text(d, "IPAddress"));

  const json& a = Object(j, "AppInfo");
  analyticspb::AppInfo& ma = *m.mutable_appinfo();
  ma.set_id(Text(a, "ID"));
  ma.set_appversion(Text(a, "AppVersion"));
  ma.set_engineversion(Text(a, "EngineVersion"));
  ma.set_sdkversion(Text(a, "SdkVersion"));
  ma.set_gameid(Text(a, "GameID"));

  const json& at = Object(j, "Attribution");
  analyticspb::AdjustAttribution& mat = *m.mutable_attribution();
  mat.set_adid(Text(at, "AdID"));
  mat.set_network(Text(at, "Network"));
  mat.set_adgroup(Text(at, "AdGroup"));
  mat.set_campaign(Text(at, "Campaign"));
  mat.set_creative(Text(at, "Creative"));
  mat.set_clicklabel(Text(at, "ClickLabel"));
  mat.set_trackername(Text(at, "TrackerName"));
  mat.set_trackertoken(Text(at, "TrackerToken"));

  m.mutable_location()->set_country(Text(Object(j, "Location"), "Country"));
  return m;
}

std::vector<analyticspb::Event> TrackerEventsFromJson(const json& j) {
  if (!j.is_array()) throw std::invalid_argument("the offline buffer is not a JSON array");
  std::vector<analyticspb::Event> out;
  out.reserve(j.size());
  for (const auto& element : j) out.push_back(TrackerEventFromJson(element));
  return out;
}

// ---- RpcException

namespace {
std::string RpcMessage(int code, const std::string& detail) {
  return std::string("Status(StatusCode=\"") + RpcException::NameOf(code) + "\", Detail=\"" +
         detail + "\")";
}
}  // namespace

RpcException::RpcException(int statusCode, std::string detail)
    : std::runtime_error(RpcMessage(statusCode, detail)),
      code_(statusCode),
      detail_(std::move(detail)) {}

const char* RpcException::NameOf(int statusCode) {
  static constexpr const char* kNames[] = {
      "OK",       "Cancelled",      "Unknown",          "InvalidArgument",   "DeadlineExceeded",
      "NotFound", "AlreadyExists",  "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
      "Aborted",  "OutOfRange",     "Unimplemented",    "Internal",          "Unavailable",
      "DataLoss", "Unauthenticated"};
  if (statusCode < 0 || statusCode >= static_cast<int>(std::size(kNames))) return "Unknown";
  return kNames[statusCode];
}

// ---- The sender

namespace {

// One Send or one TrackAll call's worth of a SendAll.
struct Delivery {
  bool batch = false;
  analyticspb::Event event;    // a single send
  analyticspb::Events events;  // a batch
  bool response = false;       // EventResponse.Success of the call that went through

  std::vector<const analyticspb::Event*> Items() const {
    std::vector<const analyticspb::Event*> out;
    if (!batch) {
      out.push_back(&event);
    } else {
      out.reserve(events.events_size());
      for (const auto& e : events.events()) out.push_back(&e);
    }
    return out;
  }
};

}  // namespace

struct AnalyticsServergRPCImpl::Impl {
  explicit Impl(Options o) : options(std::move(o)) {
    clock = options.clock ? options.clock : std::make_shared<SteadyPolicyClock>();
  }

  Options options;
  std::shared_ptr<PolicyClock> clock;
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<analyticspb::Tracker::Stub> stub;
  std::unique_ptr<CircuitBreaker> breaker;
  bool initialised = false;
  std::unordered_set<std::string> session;  // main thread only
  platform::RoutineHandle routine;

  mutable std::mutex failedMutex;  // failed, failedIds
  std::vector<analyticspb::Event> failed;
  std::unordered_set<std::string> failedIds;
  uint64_t failedVersion = 0;  // bumped by every change of the failed list
  std::mutex saveMutex;        // orders offline-buffer writes; taken before failedMutex
  uint64_t savedVersion = 0;   // the failed list's version last written (saveMutex)

  std::mutex sourcesMutex;
  std::stop_source singleSource;
  std::stop_source batchSource;

  std::mutex gateMutex;  // activeCalls, queuedCalls
  size_t activeCalls = 0;
  std::deque<std::function<void()>> queuedCalls;

  mutable std::mutex flightMutex;  // inFlight, calls, shuttingDown
  mutable std::condition_variable flightCv;
  size_t inFlight = 0;
  std::unordered_set<grpc::ClientContext*> calls;
  bool shuttingDown = false;

  std::stop_token TokenFor(bool batch) {
    std::lock_guard lock(sourcesMutex);
    std::stop_source& source = batch ? batchSource : singleSource;
    if (source.stop_requested()) source = std::stop_source();
    return source.get_token();
  }

  void CancelSource(bool batch) {
    std::stop_source source;
    {
      std::lock_guard lock(sourcesMutex);
      source = batch ? batchSource : singleSource;
    }
    source.request_stop();  // runs the retry loops' stop callbacks here, outside the lock
  }

  // ---- Failed list and offline buffer

  // Writes the failed list under the offline-buffer key, or deletes the key when it is empty.
  // `upTo`: the change that must be on disk when this returns; a write that already covered it
  // (made by another thread while this one waited) is not repeated.
  void PersistFailed(uint64_t upTo = std::numeric_limits<uint64_t>::max()) {
    std::lock_guard save(saveMutex);
    if (upTo != std::numeric_limits<uint64_t>::max() && savedVersion >= upTo) return;
    std::string text;
    bool empty;
    uint64_t version;
    {
      std::lock_guard lock(failedMutex);
      empty = failed.empty();
      version = failedVersion;
      if (!empty) text = TrackerEventsToJson(failed).dump();
    }
    WriteBuffer(empty, text);
    savedVersion = version;
  }

  static void WriteBuffer(bool empty, const std::string& text) {
    PrefsStorage& prefs = PrefsStorage::Instance();
    if (empty) {
      if (prefs.HasKey(Constants::EventDatagRPC)) prefs.Delete(Constants::EventDatagRPC);
    } else {
      prefs.SetString(Constants::EventDatagRPC, text);
    }
  }

  void AddFailed(const Delivery& d) {
    std::vector<std::string> added;
    uint64_t version;
    {
      std::lock_guard lock(failedMutex);
      for (const analyticspb::Event* e : d.Items()) {
        if (!failedIds.insert(e->id()).second) continue;
        failed.push_back(*e);
        added.push_back(e->id());
      }
      if (added.empty()) return;
      version = ++failedVersion;
    }
    // Stored before it is reported, so a process killed after the line still has the event.
    PersistFailed(version);
    for (const auto& id : added) Log::Debug("Added failed event " + id, "AddFailedEvent");
  }

  void RemoveFailed(const Delivery& d) {
    uint64_t version;
    {
      std::lock_guard lock(failedMutex);
      if (failedIds.empty()) return;
      bool changed = false;
      for (const analyticspb::Event* e : d.Items()) {
        if (failedIds.erase(e->id()) == 0) continue;
        changed = true;
        std::erase_if(failed, [&](const analyticspb::Event& f) { return f.id() == e->id(); });
      }
      if (!changed) return;
      version = ++failedVersion;
    }
    PersistFailed(version);
  }

  // The offline routine's pass: mirror the failed list into storage.
  void OfflinePass() {
    Log::Debug(std::string("Running offline events logic... Connection: ") +
                   TrueFalse(InternetConnectionUtils::IsConnected()),
               "OfflineEventsRoutine");
    std::lock_guard save(saveMutex);
    std::lock_guard lock(failedMutex);
    savedVersion = failedVersion;
    if (failed.empty()) {
      WriteBuffer(true, {});
      return;
    }
    WriteBuffer(false, TrackerEventsToJson(failed).dump());
    Log::Debug("Found " + std::to_string(failed.size()) + " failed events. Saving...",
               "OfflineEventsRoutine");
  }

  static std::vector<analyticspb::Event> LoadOfflineEvents() {
    PrefsStorage& prefs = PrefsStorage::Instance();
    if (!prefs.HasKey(Constants::EventDatagRPC)) return {};
    std::vector<analyticspb::Event> events;
    try {
      events = TrackerEventsFromJson(json::parse(prefs.GetString(Constants::EventDatagRPC)));
    } catch (const std::exception& e) {
      Log::Exception(e, "LoadOfflineEvents");
      return {};
    }
    Log::Info("Loaded " + std::to_string(events.size()) + " in failed requests from offline buffer",
              "LoadOfflineEvents");
    prefs.Delete(Constants::EventDatagRPC);
    return events;
  }

  // ---- Calls

  void Register(grpc::ClientContext* ctx) {
    std::lock_guard lock(flightMutex);
    calls.insert(ctx);
    if (shuttingDown) ctx->TryCancel();
  }

  void Unregister(grpc::ClientContext* ctx) {
    std::lock_guard lock(flightMutex);
    calls.erase(ctx);
  }

  // One attempt: Track or TrackAll with a fresh deadline; the outcome goes to `done` on a gRPC
  // thread (or at once on this one when the call fails before leaving).
  void Call(const std::shared_ptr<Delivery> d, AttemptDone done) {
    Admit([this, d, done = std::move(done)] { StartCall(d, done); });
  }

  // What one call needs until gRPC has finished with it. The library still tidies the call up
  // after the completion has run, when the sender may already be gone: the context goes first,
  // the channel it was made on last.
  struct CallHold {
    std::shared_ptr<grpc::Channel> channel;
    grpc::ClientContext context;
    analyticspb::EventResponse response;
  };

  void StartCall(const std::shared_ptr<Delivery>& d, AttemptDone done) {
    auto hold = std::make_shared<CallHold>();
    hold->channel = channel;
    grpc::ClientContext* ctx = &hold->context;
    ctx->set_deadline(std::chrono::system_clock::now() + options.deadline);
    analyticspb::EventResponse* response = &hold->response;
    Register(ctx);
    auto completed = [this, d, hold, ctx, response, done = std::move(done)](grpc::Status status) {
      Unregister(ctx);
      Release();
      if (status.ok()) {
        d->response = response->success();
        done(nullptr);
      } else {
        done(std::make_exception_ptr(
            RpcException(static_cast<int>(status.error_code()), status.error_message())));
      }
    };
    if (d->batch)
      stub->async()->TrackAll(ctx, &d->events, response, std::move(completed));
    else
      stub->async()->Track(ctx, &d->event, response, std::move(completed));
  }

  // At most maxCallsInFlight calls on the channel: one channel does best with a bounded number
  // of streams, so later calls wait their turn here (their deadline starts when they go out).
  void Admit(std::function<void()> start) {
    {
      std::lock_guard lock(gateMutex);
      if (activeCalls >= options.maxCallsInFlight) {
        queuedCalls.push_back(std::move(start));
        return;
      }
      ++activeCalls;
    }
    start();
  }

  // A call ended: its slot goes to the next waiting call. A call may end inside its own start
  // (the channel refuses at once), so starts are run by a loop, not by recursion.
  void Release() {
    std::function<void()> next;
    {
      std::lock_guard lock(gateMutex);
      if (queuedCalls.empty()) {
        --activeCalls;
        return;
      }
      next = std::move(queuedCalls.front());
      queuedCalls.pop_front();
    }
    thread_local std::deque<std::function<void()>>* running = nullptr;
    if (running) {
      running->push_back(std::move(next));
      return;
    }
    std::deque<std::function<void()>> local;
    running = &local;
    next();
    while (!local.empty()) {
      auto start = std::move(local.front());
      local.pop_front();
      start();
    }
    running = nullptr;
  }

  void OnRetry(const Delivery& d, const std::exception_ptr& error, int retry) {
    const char* tag = d.batch ? "SendAll" : "Send";
    try {
      std::rethrow_exception(error);
    } catch (const RpcException& rpc) {
      Log::Warn(std::string("RPC: Exception: ") + rpc.StatusCodeName() + " - " + rpc.Detail() +
                    " - " + rpc.what() + " - Retrying " + std::to_string(retry),
                tag);
      AddFailed(d);
    } catch (const std::exception& other) {
      Log::Warn(std::string("RPC: Exception: ") + other.what(), tag);
      // Kept as failed too: an event refused by the open circuit may wait out a long outage in
      // its retry loop, and only the failed list survives the process.
      AddFailed(d);
    } catch (...) {
      Log::Warn("RPC: Exception: unknown error", tag);
      AddFailed(d);
    }
  }

  void Finished(const Delivery& d, bool delivered) {
    if (delivered) {
      if (!d.batch) {
        Log::Debug(std::string("RPC: Sent! Response: ") + TrueFalse(d.response), "Send");
        RemoveFailed(d);
      } else {
        RemoveFailed(d);
        Log::Debug("RPC: Sent All!", "SendAll");
      }
    }
    std::lock_guard lock(flightMutex);
    --inFlight;
    flightCv.notify_all();  // under the lock: a waiting destructor may free this right after
  }

  void Start(std::shared_ptr<Delivery> d) {
    const std::stop_token token = TokenFor(d->batch);
    {
      std::lock_guard lock(flightMutex);
      ++inFlight;
    }
    if (Log::GetLogLevel() >= LogLevel::Debug) {
      if (d->batch) {
        Log::Debug("RPC: Sending " + std::to_string(d->events.events_size()) + " events",
                   "SendAll");
        ordered_json all = ordered_json::array();
        for (const auto& e : d->events.events()) all.push_back(TrackerEventToJson(e));
        Log::Debug("RPC: " + all.dump(), "SendAll");
      } else {
        Log::Debug("RPC: " + TrackerEventToJson(d->event).dump(), "Send");
      }
    }
    RetryPolicy policy(
        clock, std::chrono::seconds(RetryWaitTime),
        [this, d](const std::exception_ptr& error, int retry) { OnRetry(*d, error, retry); });
    Attempt call = [this, d](AttemptDone done) { Call(d, std::move(done)); };
    policy.Execute(breaker->Wrap(std::move(call)), token,
                   [this, d](bool delivered) { Finished(*d, delivered); });
  }

  void Shutdown() {
    routine.Stop();
    CancelSource(false);
    CancelSource(true);
    std::unique_lock lock(flightMutex);
    shuttingDown = true;
    for (grpc::ClientContext* ctx : calls) ctx->TryCancel();
    flightCv.wait(lock, [&] { return inFlight == 0; });
  }
};

AnalyticsServergRPCImpl::Options AnalyticsServergRPCImpl::Options::FromSettings() {
  const Settings& s = Settings::Instance();
  Options o;
  o.host = s.TrackerHost;
  o.port = s.TrackerPort;
  o.rootCertFile = s.RootCertFile;
  return o;
}

AnalyticsServergRPCImpl::AnalyticsServergRPCImpl()
    : AnalyticsServergRPCImpl(Options::FromSettings()) {}

AnalyticsServergRPCImpl::AnalyticsServergRPCImpl(Options options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

AnalyticsServergRPCImpl::~AnalyticsServergRPCImpl() {
  impl_->Shutdown();
}

void AnalyticsServergRPCImpl::Init() {
  Impl& m = *impl_;
  if (m.initialised) return;
  m.session.clear();
  {
    std::lock_guard lock(m.failedMutex);
    m.failed.clear();
    m.failedIds.clear();
  }

  grpc::SslCredentialsOptions ssl;
  if (!m.options.rootCertFile.empty()) {
    bool ok = false;
    ssl.pem_root_certs = ReadFile(m.options.rootCertFile, ok);
    if (!ok || ssl.pem_root_certs.empty()) {
      Log::Warn("Cannot read the root certificates " + m.options.rootCertFile +
                    "; using the system roots",
                "Init");
      ssl.pem_root_certs.clear();
    }
  }
  // gRPC tears itself down on a thread of its own when its last object goes, and a channel made
  // while that runs races inside the library; the process keeps one reference for its whole life.
  static const bool kLibraryKept = [] {
    grpc_init();
    return true;
  }();
  (void)kLibraryKept;
  grpc::ChannelArguments args;
  // The retry policy paces the attempts; the channel's own reconnect back-off must not outgrow
  // it, or a tracker that is back stays unreachable for up to two minutes.
  args.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, 1000);
  args.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, 1000);
  args.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, RetryWaitTime * 1000);
  const std::string target = m.options.host + ":" + std::to_string(m.options.port);
  m.channel = grpc::CreateCustomChannel(target, grpc::SslCredentials(ssl), args);
  m.stub = analyticspb::Tracker::NewStub(m.channel);

  {
    std::lock_guard lock(m.sourcesMutex);
    m.singleSource = std::stop_source();
    m.batchSource = std::stop_source();
  }

  CircuitBreaker::Callbacks callbacks;
  callbacks.onHalfOpen = [] {
    Log::Debug("RPC: Half-open: Next call decides if we continue", "CircuitBreaker");
  };
  callbacks.onReset = [] { Log::Debug("RPC: Closing the circuit", "CircuitBreaker"); };
  m.breaker = std::make_unique<CircuitBreaker>(
      CircuitBreakerThreshold, std::chrono::seconds(CircutBreakerTime), m.clock, callbacks);
  m.initialised = true;

  std::vector<analyticspb::Event> stored = Impl::LoadOfflineEvents();
  if (!stored.empty()) {
    Log::Debug("Sending " + std::to_string(stored.size()) + " failed events on Init", "Init");
    SendAll(std::move(stored));
  }
  m.routine = AnalyticsRoutineHost::Start(OfflineEventsRoutine(impl_.get()));
}

platform::Routine AnalyticsServergRPCImpl::OfflineEventsRoutine(Impl* impl) {
  for (;;) {
    impl->OfflinePass();
    co_await platform::WaitForSecondsRealtime(10.0f);
  }
}

void AnalyticsServergRPCImpl::OnApplicationPause(bool) {}

void AnalyticsServergRPCImpl::OnApplicationQuit(bool) {
  impl_->CancelSource(false);
  impl_->CancelSource(true);
  if (impl_->initialised) impl_->PersistFailed();
}

void AnalyticsServergRPCImpl::Send(EventPtr item) {
  Impl& m = *impl_;
  if (!item) return;
  if (!m.initialised) {
    Log::Warn("Send before Init: event " + item->Id + " dropped", "Send");
    return;
  }
  if (!item->IsValid()) {
    Log::Warn(
        "Event " + item->Id + " carries the data key " + item->DuplicateKey() + " twice; not sent",
        "Send");
    return;
  }
  auto d = std::make_shared<Delivery>();
  d->event = ToTrackerEvent(*item);
  if (!m.session.insert(d->event.id()).second) return;
  m.Start(std::move(d));
}

void AnalyticsServergRPCImpl::SendAll(std::vector<analyticspb::Event> events) {
  Impl& m = *impl_;
  if (events.empty() || !m.initialised) return;
  auto d = std::make_shared<Delivery>();
  d->batch = true;
  size_t bytes = 0;
  for (auto& e : events) {
    const size_t size = e.ByteSizeLong();
    if (d->events.events_size() > 0 && bytes + size > m.options.maxBatchBytes) {
      m.Start(std::move(d));
      d = std::make_shared<Delivery>();
      d->batch = true;
      bytes = 0;
    }
    bytes += size;
    *d->events.add_events() = std::move(e);
  }
  m.Start(std::move(d));
}

void AnalyticsServergRPCImpl::Cancel() {
  impl_->CancelSource(false);
}

void AnalyticsServergRPCImpl::CancelSendAll() {
  impl_->CancelSource(true);
}

std::vector<analyticspb::Event> AnalyticsServergRPCImpl::FailedEvents() const {
  std::lock_guard lock(impl_->failedMutex);
  return impl_->failed;
}

size_t AnalyticsServergRPCImpl::DeliveriesInFlight() const {
  std::lock_guard lock(impl_->flightMutex);
  return impl_->inFlight;
}

bool AnalyticsServergRPCImpl::WaitIdle(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->flightMutex);
  return impl_->flightCv.wait_for(lock, timeout, [&] { return impl_->inFlight == 0; });
}

std::shared_ptr<grpc::Channel> AnalyticsServergRPCImpl::Channel() const {
  return impl_->channel;
}

}  // namespace rix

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
#include <thread>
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

// What one call needs until its completion has come out of the queue; freed by the queue's
// thread before the outcome is reported, so nothing of the call outlives the sender.
struct CallState {
  grpc::ClientContext context;
  analyticspb::EventResponse response;
  grpc::Status status;
  std::unique_ptr<grpc::ClientAsyncResponseReader<analyticspb::EventResponse>> reader;
  std::shared_ptr<Delivery> delivery;
  AttemptDone done;
};

std::string IdOfElement(const std::string& element) {
  const json j = json::parse(element);
  return j.at("ID").get<std::string>();
}

}  // namespace

struct AnalyticsServergRPCImpl::Impl {
  explicit Impl(Options o) : options(std::move(o)) {
    clock = options.clock ? options.clock : std::make_shared<SteadyPolicyClock>();
  }

  Options options;
  std::shared_ptr<PolicyClock> clock;
  bool libraryHeld = false;  // our own reference on the library, dropped last
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<analyticspb::Tracker::Stub> stub;
  std::unique_ptr<grpc::CompletionQueue> queue;
  std::thread queueThread;
  std::shared_ptr<OfflineEventStore> journal;
  std::unique_ptr<CircuitBreaker> breaker;
  bool initialised = false;
  bool ended = false;
  std::unordered_set<std::string> session;  // main thread only
  platform::RoutineHandle routine;

  mutable std::mutex failedMutex;  // failed, failedIds
  std::vector<analyticspb::Event> failed;
  std::unordered_set<std::string> failedIds;

  std::mutex sourcesMutex;
  std::stop_source singleSource;
  std::stop_source batchSource;

  std::mutex gateMutex;  // activeCalls, queuedCalls
  size_t activeCalls = 0;
  std::deque<std::function<void()>> queuedCalls;

  // inFlight, calls, shuttingDown, queueOpen
  mutable std::mutex flightMutex;
  mutable std::condition_variable flightCv;
  size_t inFlight = 0;  // deliveries from their Send (written or not) to their end
  std::unordered_set<CallState*> calls;
  bool shuttingDown = false;
  bool queueOpen = false;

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

  void AddFailed(const Delivery& d) {
    std::vector<std::string> added;
    {
      std::lock_guard lock(failedMutex);
      for (const analyticspb::Event* e : d.Items()) {
        if (!failedIds.insert(e->id()).second) continue;
        failed.push_back(*e);
        added.push_back(e->id());
      }
    }
    for (const auto& id : added) Log::Debug("Added failed event " + id, "AddFailedEvent");
  }

  // One pass over the list whatever the batch's size: a confirmed TrackAll of thousands of
  // events that had failed once held the lock (and the main thread's offline pass) for seconds
  // when each id was searched for in turn.
  void ForgetFailed(const std::vector<std::string>& ids) {
    std::lock_guard lock(failedMutex);
    size_t forgotten = 0;
    for (const std::string& id : ids) forgotten += failedIds.erase(id);
    if (forgotten == 0) return;
    std::erase_if(failed, [&](const analyticspb::Event& f) { return !failedIds.count(f.id()); });
  }

  // Delivered: out of the failed list and out of the buffer.
  void Confirmed(const Delivery& d) {
    std::vector<std::string> ids;
    for (const analyticspb::Event* e : d.Items()) ids.push_back(e->id());
    ForgetFailed(ids);
    if (journal) journal->Remove(ids);
  }

  // The offline routine's pass. The buffer itself is written with every change; what an earlier
  // version kept under the key has been taken into it at Init.
  void OfflinePass() {
    Log::Debug(std::string("Running offline events logic... Connection: ") +
                   TrueFalse(InternetConnectionUtils::IsConnected()),
               "OfflineEventsRoutine");
    PrefsStorage& prefs = PrefsStorage::Instance();
    if (prefs.HasKey(Constants::EventDatagRPC)) prefs.Delete(Constants::EventDatagRPC);
    size_t count;
    {
      std::lock_guard lock(failedMutex);
      count = failed.size();
    }
    if (count)
      Log::Debug("Found " + std::to_string(count) + " failed events. Saving...",
                 "OfflineEventsRoutine");
  }

  // The buffer's events at start, in order; elements that cannot be read leave it.
  std::vector<analyticspb::Event> LoadOfflineEvents() {
    std::vector<analyticspb::Event> events;
    std::vector<std::string> bad;
    for (const StoredEvent& s : journal->Load()) {
      try {
        events.push_back(TrackerEventFromJson(json::parse(s.element)));
      } catch (const std::exception&) {
        bad.push_back(s.id);
      }
    }
    if (!bad.empty()) {
      Log::Warn(
          "Skipped " + std::to_string(bad.size()) + " unreadable events of the offline buffer",
          "LoadOfflineEvents");
      journal->Remove(bad);
    }
    if (!events.empty())
      Log::Info(
          "Loaded " + std::to_string(events.size()) + " in failed requests from offline buffer",
          "LoadOfflineEvents");
    return events;
  }

  // Write-ahead: the deliveries start once their events are on disk (on the journal's thread).
  void StoreThenStart(std::vector<std::shared_ptr<Delivery>> deliveries) {
    {
      std::lock_guard lock(flightMutex);
      inFlight += deliveries.size();
    }
    std::vector<StoredEvent> records;
    for (const auto& d : deliveries)
      for (const analyticspb::Event* e : d->Items())
        records.push_back({e->id(), TrackerEventToJson(*e).dump()});
    if (!options.writeAhead) {
      for (auto& d : deliveries) Begin(std::move(d));
      return;
    }
    std::vector<std::string> ids;
    if (Log::GetLogLevel() >= LogLevel::Debug)
      for (const auto& r : records) ids.push_back(r.id);
    std::vector<std::string> dropped = journal->Add(
        std::move(records), [this, deliveries = std::move(deliveries), ids = std::move(ids)] {
          for (const std::string& id : ids) Log::Debug("Stored event " + id, "Send");
          for (const auto& d : deliveries) Begin(d);
        });
    if (!dropped.empty()) ForgetFailed(dropped);
  }

  // ---- Calls

  // One attempt: Track or TrackAll with a fresh deadline; the outcome goes to `done` on the
  // queue's thread (or at once on this one when the sender is shutting down).
  void Call(const std::shared_ptr<Delivery> d, AttemptDone done) {
    Admit([this, d, done = std::move(done)]() mutable { StartCall(d, std::move(done)); });
  }

  void StartCall(const std::shared_ptr<Delivery>& d, AttemptDone done) {
    auto* call = new CallState;
    call->delivery = d;
    call->done = std::move(done);
    call->context.set_deadline(std::chrono::system_clock::now() + options.deadline);
    {
      std::lock_guard lock(flightMutex);
      if (queueOpen && !shuttingDown) {
        calls.insert(call);
        call->reader = d->batch ? stub->PrepareAsyncTrackAll(&call->context, d->events, queue.get())
                                : stub->PrepareAsyncTrack(&call->context, d->event, queue.get());
        call->reader->StartCall();
        call->reader->Finish(&call->response, &call->status, call);
        return;
      }
    }
    Release();
    AttemptDone report = std::move(call->done);
    delete call;
    report(std::make_exception_ptr(RpcException(1, "the sender is shutting down")));
  }

  // The queue's thread: every completion of every call comes out here.
  void DrainQueue() {
    void* tag = nullptr;
    bool ok = false;
    while (queue->Next(&tag, &ok)) {
      auto* call = static_cast<CallState*>(tag);
      {
        std::lock_guard lock(flightMutex);
        calls.erase(call);
      }
      Release();
      std::exception_ptr error;
      if (call->status.ok())
        call->delivery->response = call->response.success();
      else
        error = std::make_exception_ptr(RpcException(static_cast<int>(call->status.error_code()),
                                                     call->status.error_message()));
      AttemptDone done = std::move(call->done);
      delete call;
      done(error);
    }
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
  // (the sender is shutting down), so starts are run by a loop, not by recursion.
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
        Confirmed(d);
      } else {
        Confirmed(d);
        Log::Debug("RPC: Sent All!", "SendAll");
      }
    }
    std::lock_guard lock(flightMutex);
    --inFlight;
    flightCv.notify_all();  // under the lock: a waiting destructor may free this right after
  }

  // The delivery's events are stored: its retry loop starts, unless the sender is going.
  void Begin(std::shared_ptr<Delivery> d) {
    {
      std::lock_guard lock(flightMutex);
      if (shuttingDown) {
        --inFlight;  // stays in the buffer for the next start
        flightCv.notify_all();
        return;
      }
    }
    const std::stop_token token = TokenFor(d->batch);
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

  // Every delivery ends, the queue drains and closes, then the channel and the library go, in
  // that order; nothing of gRPC runs once this returns.
  void Shutdown() {
    routine.Stop();
    if (ended) return;
    ended = true;
    {
      std::lock_guard lock(flightMutex);
      shuttingDown = true;
    }
    if (journal) journal->Flush();  // deliveries still waiting for their write stay stored
    CancelSource(false);
    CancelSource(true);
    {
      std::unique_lock lock(flightMutex);
      for (CallState* call : calls) call->context.TryCancel();
      flightCv.wait(lock, [&] { return inFlight == 0; });
      queueOpen = false;
    }
    if (queue) {
      queue->Shutdown();
      if (queueThread.joinable()) queueThread.join();
      queue.reset();
    }
    stub.reset();
    channel.reset();
    if (journal) {
      journal->Flush();
      journal.reset();
    }
    breaker.reset();
    if (libraryHeld) {
      libraryHeld = false;
      grpc_shutdown_blocking();
    }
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
  if (m.initialised || m.ended) return;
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
  // Our own reference, taken before any gRPC object and dropped after the last one with a
  // blocking shutdown: the library is never torn down behind our back on a thread of its own.
  grpc_init();
  m.libraryHeld = true;
  grpc::ChannelArguments args;
  // The retry policy paces the attempts; the channel's own reconnect back-off must not outgrow
  // it, or a tracker that is back stays unreachable for up to two minutes.
  args.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, 1000);
  args.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, 1000);
  args.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, RetryWaitTime * 1000);
  const std::string target = m.options.host + ":" + std::to_string(m.options.port);
  m.channel = grpc::CreateCustomChannel(target, grpc::SslCredentials(ssl), args);
  m.stub = analyticspb::Tracker::NewStub(m.channel);
  m.queue = std::make_unique<grpc::CompletionQueue>();
  {
    std::lock_guard lock(m.flightMutex);
    m.queueOpen = true;
  }
  m.queueThread = std::thread([&m] { m.DrainQueue(); });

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
  if (m.options.store)
    m.journal = m.options.store;
  else
    m.journal =
        EventJournal::ForKey(Constants::EventDatagRPC, IdOfElement, m.options.bufferCapacity);
  m.initialised = true;

  std::vector<analyticspb::Event> stored = m.LoadOfflineEvents();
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

void AnalyticsServergRPCImpl::OnApplicationPause(bool pause) {
  // Going away: what is queued for the buffer is on disk before the app may be killed.
  if (pause && impl_->journal) impl_->journal->Flush();
}

void AnalyticsServergRPCImpl::OnApplicationQuit(bool) {
  impl_->CancelSource(false);
  impl_->CancelSource(true);
  if (impl_->journal) impl_->journal->Flush();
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
  Log::Debug("Queued event " + d->event.id(), "Send");
  m.StoreThenStart({std::move(d)});
}

void AnalyticsServergRPCImpl::SendAll(std::vector<analyticspb::Event> events) {
  Impl& m = *impl_;
  if (events.empty() || !m.initialised) return;
  std::vector<std::shared_ptr<Delivery>> deliveries;
  auto d = std::make_shared<Delivery>();
  d->batch = true;
  size_t bytes = 0;
  for (auto& e : events) {
    const size_t size = e.ByteSizeLong();
    if (d->events.events_size() > 0 && bytes + size > m.options.maxBatchBytes) {
      deliveries.push_back(std::move(d));
      d = std::make_shared<Delivery>();
      d->batch = true;
      bytes = 0;
    }
    bytes += size;
    *d->events.add_events() = std::move(e);
  }
  deliveries.push_back(std::move(d));
  m.StoreThenStart(std::move(deliveries));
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

std::vector<std::string> AnalyticsServergRPCImpl::StoredIds() const {
  std::vector<std::string> ids;
  if (impl_->journal)
    for (const StoredEvent& e : impl_->journal->Stored()) ids.push_back(e.id);
  return ids;
}

bool AnalyticsServergRPCImpl::FlushBuffer() {
  return impl_->journal ? impl_->journal->Flush() : true;
}

size_t AnalyticsServergRPCImpl::DeliveriesInFlight() const {
  std::lock_guard lock(impl_->flightMutex);
  return impl_->inFlight;
}

size_t AnalyticsServergRPCImpl::PendingDeliveries() const {
  return DeliveriesInFlight();
}

bool AnalyticsServergRPCImpl::WaitIdle(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->flightMutex);
  return impl_->flightCv.wait_for(lock, timeout, [&] { return impl_->inFlight == 0; });
}

std::shared_ptr<grpc::Channel> AnalyticsServergRPCImpl::Channel() const {
  return impl_->channel;
}

}  // namespace rix

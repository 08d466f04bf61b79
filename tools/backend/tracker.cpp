/*
 * Serves the analytics tracker over gRPC with TLS and can misbehave on request. Track and TrackAll
 * both reduce their message to a list of events and pass it to Impl::Handle, which takes the
 * current fault, stores the events and one request record, and then answers, fails or hangs. Two
 * locks split the state: lifeMutex covers the server and its port, mutex covers the fault. Stop
 * waits for running calls while it holds lifeMutex, so nothing on the call path, the log callback
 * included, may take that lock.
 */
#include "tools/backend/tracker.h"

#include <grpcpp/grpcpp.h>

#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "analytics/analytics.grpc.pb.h"
#include "sdk/analytics/analytics_grpc_mapping.h"
#include "sdk/net/base64.h"
#include "tools/backend/services.h"

namespace backend {

namespace {

using nlohmann::ordered_json;

constexpr const char* kTrackPath = "/analyticspb.Tracker/Track";
constexpr const char* kTrackAllPath = "/analyticspb.Tracker/TrackAll";

// Throws when the file cannot be opened; an empty file gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The event under the envelope's JSON names, so HTTP and gRPC arrivals read alike.
ordered_json EnvelopeJson(const analyticspb::Event& e) {
  return rix::TrackerEventToJson(e, rix::TrackerJsonNames::Envelope);
}

// Compact output. Bytes that are not valid UTF-8 become the replacement character; the default
// handler would throw in the middle of a call.
std::string Dump(const ordered_json& j) {
  return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

const char* ModeName(const std::optional<TrackerFault>& fault) {
  if (!fault) return "normal";
  return fault->kind == TrackerFault::Kind::Hang ? "hang" : "fail";
}

// Answers when the caller gives up (deadline, cancel) or the server shuts down.
class HangReactor final : public grpc::ServerUnaryReactor {
 public:
  // The only place this reactor finishes, so the call stays open until gRPC reports it cancelled.
  void OnCancel() override { Finish(grpc::Status(grpc::StatusCode::CANCELLED, "hung up")); }
  // OnDone is the last thing gRPC calls on a reactor, so it may delete itself here. It must
  // therefore come from new.
  void OnDone() override { delete this; }
};

}  // namespace

// Absent members keep the defaults of TrackerFault, so {} means failing with status 14 until
// cleared. "hang": true wins over "fail", because "fail" sets only the status and leaves the kind
// alone; its code is still checked. Unknown members are ignored.
TrackerFault TrackerFaultFromJson(const nlohmann::json& j) {
  if (!j.is_object()) throw std::invalid_argument("a tracker fault is a JSON object");
  TrackerFault fault;
  if (j.contains("hang")) {
    if (!j["hang"].is_boolean()) throw std::invalid_argument("hang is not a boolean");
    if (j["hang"].get<bool>()) fault.kind = TrackerFault::Kind::Hang;
  }
  if (j.contains("fail")) {
    if (!j["fail"].is_number_integer()) throw std::invalid_argument("fail is not an integer");
    fault.status = j["fail"].get<int>();
    // Code 0 is refused because it means OK, which would be no failure.
    if (fault.status < 1 || fault.status > 16)
      throw std::invalid_argument("fail must be a gRPC status code from 1 to 16");
  }
  if (j.contains("message")) {
    if (!j["message"].is_string()) throw std::invalid_argument("message is not a string");
    fault.message = j["message"].get<std::string>();
  }
  if (j.contains("record")) {
    if (!j["record"].is_boolean()) throw std::invalid_argument("record is not a boolean");
    fault.record = j["record"].get<bool>();
  }
  if (j.contains("times")) {
    if (!j["times"].is_number_integer()) throw std::invalid_argument("times is not an integer");
    fault.times = j["times"].get<int>();
  }
  return fault;
}

// The service keeps a reference to this object, so it must stay at one address; Tracker holds it
// through a pointer.
struct Tracker::Impl {
  class Service final : public analyticspb::Tracker::CallbackService {
   public:
    explicit Service(Impl& owner) : owner_(owner) {}
    grpc::ServerUnaryReactor* Track(grpc::CallbackServerContext* ctx,
                                    const analyticspb::Event* request,
                                    analyticspb::EventResponse* response) override {
      return owner_.Handle(ctx, kTrackPath, *request, {request}, response);
    }
    grpc::ServerUnaryReactor* TrackAll(grpc::CallbackServerContext* ctx,
                                       const analyticspb::Events* request,
                                       analyticspb::EventResponse* response) override {
      // The pointers refer into the request message, so Handle must be done with them before it
      // returns. An empty batch still gives a request record, with "[]" as its text and no event
      // records.
      std::vector<const analyticspb::Event*> events;
      events.reserve(request->events_size());
      for (const auto& e : request->events()) events.push_back(&e);
      return owner_.Handle(ctx, kTrackAllPath, *request, events, response);
    }

   private:
    Impl& owner_;
  };

  Impl(TrackerOptions o, Store& s) : options(std::move(o)), store(s), service(*this) {}

  TrackerOptions options;
  Store& store;
  Service service;
  mutable std::mutex lifeMutex;  // server, port: Start/Stop may come from admin requests too
  std::unique_ptr<grpc::Server> server;
  int port = 0;

  mutable std::mutex mutex;  // fault
  std::optional<TrackerFault> fault;

  // Copying and counting down happen under one lock, so parallel calls cannot both use up the last
  // turn. With times = 2 the first call leaves 1, the second gets the fault and clears it, the
  // third finds none. With times = 0 nothing is counted and the fault stays until it is cleared or
  // replaced.
  std::optional<TrackerFault> TakeFault() {
    std::lock_guard lock(mutex);
    std::optional<TrackerFault> taken = fault;
    if (fault && fault->times > 0 && --fault->times == 0) fault.reset();
    return taken;
  }

  grpc::ServerUnaryReactor* Handle(grpc::CallbackServerContext* ctx, const char* path,
                                   const google::protobuf::Message& request,
                                   const std::vector<const analyticspb::Event*>& events,
                                   analyticspb::EventResponse* response) {
    // Taken once at the start, so the whole call follows one fault even if SetFault runs
    // meanwhile. Everything is stored before the answer goes out, so a client that has its reply
    // can already be found in the store.
    const std::optional<TrackerFault> f = TakeFault();
    ordered_json all = ordered_json::array();
    std::vector<std::string> texts;
    texts.reserve(events.size());
    for (const analyticspb::Event* e : events) {
      ordered_json j = EnvelopeJson(*e);
      texts.push_back(Dump(j));
      all.push_back(std::move(j));
    }
    // A fault without `record` keeps the events out of the event records, but the request record
    // below still holds their text.
    if (!f || f->record)
      for (const auto& text : texts) store.RecordEvent("grpc", text);

    grpc::Status status = grpc::Status::OK;
    if (f && f->kind == TrackerFault::Kind::Fail)
      status = grpc::Status(static_cast<grpc::StatusCode>(f->status), f->message);
    const bool hang = f && f->kind == TrackerFault::Kind::Hang;

    RequestRecord r;
    r.timeMs = NowMs();
    r.method = "GRPC";
    r.path = path;
    r.headers = nlohmann::json::object();
    for (const auto& [name, value] : ctx->client_metadata())
      r.headers[std::string(name.data(), name.size())] = std::string(value.data(), value.size());
    // The message is serialized again from its parsed form, and Base64 makes the binary data fit a
    // text field.
    r.body = rix::Base64::Encode(request.SerializeAsString());
    r.text = Dump(all);
    r.decrypted = false;
    r.plain = true;
    r.agentOk = true;
    r.shapeOk = true;
    // A hanging call is stored before its outcome is known, with DEADLINE_EXCEEDED (4). Being
    // non-zero, it is not taken for a delivered call by readers that look for status 0.
    r.status = hang ? static_cast<int>(grpc::StatusCode::DEADLINE_EXCEEDED)
                    : static_cast<int>(status.error_code());
    r.mode = ModeName(f);
    store.AddRequest(r);
    if (options.log)
      options.log("GRPC " + std::string(path) + " " + std::to_string(events.size()) +
                  " event(s) -> " + (hang ? "hang" : std::to_string(r.status)));

    if (hang) return new HangReactor();  // owns itself until OnDone
    if (status.ok()) response->set_success(true);
    // The default reactor belongs to the call context, so unlike HangReactor it is not deleted
    // here.
    grpc::ServerUnaryReactor* reactor = ctx->DefaultReactor();
    reactor->Finish(status);
    return reactor;
  }
};

Tracker::Tracker(TrackerOptions options, Store& store)
    : impl_(std::make_unique<Impl>(std::move(options), store)) {
  // `port` holds the live value: the configured port until a Start succeeds, the bound one from
  // then on.
  impl_->port = impl_->options.port;
}

// The server uses the service inside impl_ and the caller's store, so it must be down before
// either goes away. The store has to outlive this object.
Tracker::~Tracker() {
  Stop();
}

void Tracker::Start() {
  Impl& m = *impl_;
  std::lock_guard life(m.lifeMutex);
  if (m.server) throw std::runtime_error("tracker already started");
  grpc::SslServerCredentialsOptions ssl;
  // Both files are read at each Start, so a restart picks up a replaced certificate.
  ssl.pem_key_cert_pairs.push_back({ReadFile(m.options.keyFile), ReadFile(m.options.certFile)});
  // An IPv6 address contains colons and needs brackets to set it apart from the port: "::1" with
  // port 5000 becomes "[::1]:5000".
  const std::string host =
      m.options.host.find(':') != std::string::npos ? "[" + m.options.host + "]" : m.options.host;
  grpc::ServerBuilder builder;
  int bound = 0;
  builder.AddListeningPort(host + ":" + std::to_string(m.port), grpc::SslServerCredentials(ssl),
                           &bound);
  builder.RegisterService(&m.service);
  m.server = builder.BuildAndStart();
  // `bound` stays 0 when the port could not be taken. The server is dropped in that case, so
  // Running() is false and Start can be tried again.
  if (!m.server || bound == 0) {
    m.server.reset();
    throw std::runtime_error("cannot start the tracker on " + host + ":" + std::to_string(m.port));
  }
  // Remembering the bound port makes a later Start ask for the same one, even if the first asked
  // for 0.
  m.port = bound;
}

void Tracker::Stop() {
  Impl& m = *impl_;
  // Held until the server is gone, so a Start from another thread cannot try the port while it is
  // still in use.
  std::lock_guard life(m.lifeMutex);
  if (!m.server) return;
  // Calls still running (hanging ones) are cancelled at once.
  m.server->Shutdown(std::chrono::system_clock::now());
  m.server->Wait();
  m.server.reset();
}

bool Tracker::Running() const {
  std::lock_guard life(impl_->lifeMutex);
  return impl_->server != nullptr;
}

int Tracker::Port() const {
  std::lock_guard life(impl_->lifeMutex);
  return impl_->port;
}

std::string Tracker::Target() const {
  return impl_->options.host + ":" + std::to_string(Port());
}

// Replaces an earlier fault together with its remaining count. Calls that have already taken their
// fault are not affected.
void Tracker::SetFault(TrackerFault fault) {
  std::lock_guard lock(impl_->mutex);
  impl_->fault = std::move(fault);
}

void Tracker::ClearFault() {
  std::lock_guard lock(impl_->mutex);
  impl_->fault.reset();
}

// Returns a copy; its `times` is the number of calls still to be hit, not the number first set.
std::optional<TrackerFault> Tracker::Fault() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->fault;
}

}  // namespace backend

// The backend's gRPC tracker, called through the generated stubs over TLS: what it records, how it
// counts an event id that arrives twice, each fault it can be told to produce, and a stop and
// restart on the same port.
#include "tools/backend/tracker.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "analytics/analytics.grpc.pb.h"
#include "sdk/net/base64.h"
#include "tests/integration/curl_client.h"
#include "tools/backend/test_support.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::HasSubstr;

// A file that is missing or still empty gives an empty string, not an error; the start-up loop in
// the TrackerCli test polls on that.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Only the id and type vary, so a test can build the same event again and compare it with what the
// backend received.
analyticspb::Event MakeEvent(const std::string& id, const std::string& type = "level_event") {
  analyticspb::Event e;
  e.set_id(id);
  e.set_type(type);
  // This is 800123 ms later than the first-event timestamp below, so the JSON checks would notice
  // if the two fields were swapped.
  e.set_timestamp(1734940800123);
  e.set_userid("u-7f3a");
  e.set_firsteventtimestamp(1734940000000);
  e.set_platform("android");
  (*e.mutable_eventdata())["level"] = "12";
  (*e.mutable_userproperties())["advertising_id"] = "";
  e.mutable_device()->set_model("Pixel 7");
  e.mutable_device()->set_deviceid("dev-1");
  e.mutable_appinfo()->set_gameid("rope-game-01");
  // Calling the mutable accessor is enough to make the submessage present, though it stays empty;
  // the JSON checks then expect empty strings for its fields.
  e.mutable_attribution();
  e.mutable_location();
  return e;
}

// Builds a TLS channel that connects lazily, on the first call or wait. An empty caFile leaves the
// root list empty, which makes gRPC fall back to its default roots.
std::shared_ptr<grpc::Channel> ChannelTo(const std::string& target, const std::string& caFile) {
  grpc::SslCredentialsOptions ssl;
  ssl.pem_root_certs = caFile.empty() ? "" : ReadFile(caFile);
  grpc::ChannelArguments args;
  // Short reconnect delays, 200 ms growing to at most 500 ms, let a channel find a restarted
  // tracker quickly; gRPC's default backoff starts at about a second and grows much longer.
  args.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, 500);
  args.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, 200);
  args.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, 200);
  return grpc::CreateCustomChannel(target, grpc::SslCredentials(ssl), args);
}

backend::ServerOptions WithTracker() {
  backend::ServerOptions o;
  // Port 0 lets the system pick a free port, so tests have to ask the tracker for its real port or
  // target.
  o.trackerPort = 0;
  o.keepAliveTimeoutSec = 1;
  return o;
}

// GoogleTest builds a new fixture for each test, so the exact counts asserted below start from
// that test's own backend. Members are destroyed in reverse order: the stub and channel go before
// the backend they talk to.
class TrackerTest : public ::testing::Test {
 protected:
  TrackerTest() : backend_(WithTracker()) {
    channel_ = ChannelTo(tracker().Target(), backend_.CaFile());
    stub_ = analyticspb::Tracker::NewStub(channel_);
  }

  backend::Tracker& tracker() { return *backend_->GrpcTracker(); }

  // Deadlines are generous: a TLS handshake alone can take seconds on a loaded machine.
  // A first connection that fails under load would fail the call at once; waiting for the
  // channel to be ready lets the deadline decide. A test of a stopped tracker waits for nothing.
  grpc::Status Track(const analyticspb::Event& e, std::chrono::milliseconds deadline = 60s,
                     analyticspb::EventResponse* out = nullptr, bool waitForReady = true) {
    // A ClientContext serves a single call and cannot be reused, so a fresh one is made here each
    // time.
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + deadline);
    ctx.set_wait_for_ready(waitForReady);
    // The first test looks for this metadata among the recorded request headers.
    ctx.AddMetadata("x-test", "tracker");
    analyticspb::EventResponse r;
    grpc::Status s = stub_->Track(&ctx, e, &r);
    // Copied whether or not the call succeeded; after a failure the caller gets a response that
    // says nothing, so the status must be checked first.
    if (out) *out = r;
    return s;
  }
  grpc::Status TrackAll(const std::vector<analyticspb::Event>& events) {
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + 60s);
    ctx.set_wait_for_ready(true);
    analyticspb::Events all;
    // add_events returns a pointer to a new element inside the message, and the event is copied
    // into it, keeping the order of the vector.
    for (const auto& e : events) *all.add_events() = e;
    analyticspb::EventResponse r;
    return stub_->TrackAll(&ctx, all, &r);
  }

  backend::TestBackend backend_;
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<analyticspb::Tracker::Stub> stub_;
};

// Five events arrive in three calls but only three ids are distinct: e-1 comes twice through Track
// and once inside TrackAll, so its count ends at 3 while e-2 stays at 1.
TEST_F(TrackerTest, RecordsEachCallAndCountsAnEventIdThatArrivesTwice) {
  analyticspb::EventResponse response;
  ASSERT_TRUE(Track(MakeEvent("e-1"), 60s, &response).ok());
  EXPECT_TRUE(response.success());
  ASSERT_TRUE(Track(MakeEvent("e-1")).ok());
  ASSERT_TRUE(
      TrackAll({MakeEvent("e-2"), MakeEvent("e-3", "session_start"), MakeEvent("e-1")}).ok());

  const auto track = backend_->Requests("/analyticspb.Tracker/Track");
  ASSERT_EQ(track.size(), 2u);
  EXPECT_EQ(track[0].method, "GRPC");
  // For gRPC calls the recorded status is the gRPC code, where 0 means OK, not an HTTP status.
  EXPECT_EQ(track[0].status, 0);
  EXPECT_EQ(track[0].mode, "normal");
  EXPECT_EQ(track[0].headers["x-test"], "tracker");
  analyticspb::Event received;
  // The body is the binary protobuf message held as Base64, so it is decoded before parsing.
  ASSERT_TRUE(received.ParseFromString(rix::Base64::Decode(track[0].body)));
  // Comparing the serialised forms covers all the fields at once. It works because each map in the
  // event has one entry; with more, the order of map entries in the output would not be fixed.
  EXPECT_EQ(received.SerializeAsString(), MakeEvent("e-1").SerializeAsString());

  const auto all = backend_->Requests("/analyticspb.Tracker/TrackAll");
  ASSERT_EQ(all.size(), 1u);
  // A batch is one request whose text is a JSON array with an element per event.
  EXPECT_EQ(json::parse(all[0].text).size(), 3u);

  const auto events = backend_->Events();
  ASSERT_EQ(events.size(), 3u);
  std::map<std::string, backend::EventRecord> byId;
  // Looking events up by id keeps the checks below independent of the order in which the backend
  // lists them.
  for (const auto& e : events) byId[e.eventId] = e;
  EXPECT_EQ(byId["e-1"].count, 3);
  EXPECT_EQ(byId["e-2"].count, 1);
  EXPECT_EQ(byId["e-3"].eventType, "session_start");
  EXPECT_EQ(byId["e-1"].source, "grpc");
  // The envelope's JSON names, as HTTP arrivals are recorded.
  const json e1 = json::parse(byId["e-1"].json);
  EXPECT_EQ(e1["event_timestamp"], 1734940800123);
  EXPECT_EQ(e1["first_event_timestamp"], 1734940000000);
  EXPECT_EQ(e1["event_data"]["level"], "12");
  EXPECT_EQ(e1["user_properties"]["advertising_id"], "");
  EXPECT_EQ(e1["device"]["model"], "Pixel 7");
  EXPECT_EQ(e1["app_info"]["game_id"], "rope-game-01");
  EXPECT_EQ(e1["attribution"]["ad_id"], "");
  EXPECT_EQ(e1["location"]["country"], "");
}

// Each case arms a fault for two calls, checks both, then makes a third call that has to succeed
// because the fault is used up. The record flag decides whether a failing call still stores its
// event.
TEST_F(TrackerTest, FailsWithTheStatusItIsGivenForAsManyCallsAsItIsTold) {
  struct Case {
    int status;
    bool record;
  };
  // Runs on across the cases, giving f-0 to f-5, so an event stored by one case cannot be mistaken
  // for another's.
  int n = 0;
  // In gRPC's numbering 14 is UNAVAILABLE, 13 is INTERNAL and 8 is RESOURCE_EXHAUSTED; only the
  // last case keeps the event although the caller sees a failure.
  for (const Case c : {Case{14, false}, Case{13, false}, Case{8, true}}) {
    backend::TrackerFault fault;
    fault.status = c.status;
    fault.message = "told to fail";
    fault.record = c.record;
    fault.times = 2;
    tracker().SetFault(fault);
    for (int i = 0; i < 2; ++i) {
      const std::string id = "f-" + std::to_string(n++);
      const grpc::Status s = Track(MakeEvent(id));
      EXPECT_EQ(static_cast<int>(s.error_code()), c.status);
      EXPECT_EQ(s.error_message(), "told to fail");
      const auto events = backend_->Events();
      const bool recorded =
          std::any_of(events.begin(), events.end(), [&](const auto& e) { return e.eventId == id; });
      EXPECT_EQ(recorded, c.record) << id;
    }
    EXPECT_TRUE(Track(MakeEvent("ok-" + std::to_string(c.status))).ok()) << "times ran out";
  }
  const auto requests = backend_->Requests("/analyticspb.Tracker/Track");
  // Three cases of two failures and one success make 9. Failed calls are listed too, whatever the
  // record flag says, so indexes 0 and 1 are failures and 2 is the first success.
  ASSERT_EQ(requests.size(), 9u);
  EXPECT_EQ(requests[0].mode, "fail");
  EXPECT_EQ(requests[0].status, 14);
  EXPECT_EQ(requests[2].mode, "normal");

  // Reset clears a standing fault.
  tracker().SetFault({});
  // A default-made fault already fails calls. This call shows that it is in force; without it the
  // success after Reset would prove nothing.
  EXPECT_FALSE(Track(MakeEvent("x")).ok());
  backend_->Reset();
  EXPECT_TRUE(Track(MakeEvent("y")).ok());
}

TEST_F(TrackerTest, AHangingCallOutlastsTheCallersDeadlineAndAStopCutsItShort) {
  // Connected first: the short deadline below is for the hanging call, not for a handshake.
  ASSERT_TRUE(channel_->WaitForConnected(std::chrono::system_clock::now() + 60s));
  backend::TrackerFault hang;
  hang.kind = backend::TrackerFault::Kind::Hang;
  tracker().SetFault(hang);
  // Taken before the call, so the check below proves that the client really waited out its 300 ms
  // and was not turned away early.
  const auto start = std::chrono::steady_clock::now();
  const grpc::Status s = Track(MakeEvent("h-1"), 300ms);
  EXPECT_EQ(s.error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  const auto requests = backend_->Requests("/analyticspb.Tracker/Track");
  // The request is listed although it was never answered, while its event is not stored.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].mode, "hang");
  EXPECT_TRUE(backend_->Events().empty());

  // With a long deadline the call waits until the tracker stops.
  grpc::Status long_status;
  // The thread writes long_status, so it may be read only after the join below.
  std::thread caller([&] { long_status = Track(MakeEvent("h-2"), 60s); });
  // The first hanging call is already listed, so a size of 2 means h-2 has reached the tracker.
  // Stopping earlier could end the call before it began to hang.
  while (backend_->Requests("/analyticspb.Tracker/Track").size() < 2)
    std::this_thread::sleep_for(5ms);
  const auto stopAt = std::chrono::steady_clock::now();
  tracker().Stop();
  caller.join();
  EXPECT_FALSE(long_status.ok());
  // Well under the call's 60 s deadline, so it was the stop that ended the call and not the
  // deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 10s);
}

TEST_F(TrackerTest, ARestartKeepsThePortSoTheSameChannelGetsThrough) {
  ASSERT_TRUE(Track(MakeEvent("r-1")).ok());
  // Read before the stop, since the tracker was started on port 0 and the restart must come back
  // on this same number.
  const int port = tracker().Port();
  tracker().Stop();
  EXPECT_FALSE(tracker().Running());
  // With waitForReady false the call fails as soon as the connection is refused. Had it waited for
  // the channel, it would have ended after 2 s with DEADLINE_EXCEEDED instead.
  EXPECT_EQ(Track(MakeEvent("r-2"), 2s, nullptr, false).error_code(),
            grpc::StatusCode::UNAVAILABLE);
  tracker().Start();
  EXPECT_EQ(tracker().Port(), port);
  // The channel may still be in its backoff after the refused connection, so it gets time to
  // reconnect before the next call.
  ASSERT_TRUE(channel_->WaitForConnected(std::chrono::system_clock::now() + 60s));
  EXPECT_TRUE(Track(MakeEvent("r-3")).ok());
  std::vector<std::string> ids;
  for (const auto& e : backend_->Events()) ids.push_back(e.eventId);
  // r-1 is still there, so events outlive a tracker restart, and r-2 is absent because no tracker
  // was running to take it.
  EXPECT_EQ(ids, (std::vector<std::string>{"r-1", "r-3"}));
}

// The call does not wait for the channel to be ready, so the failed handshake shows up as
// UNAVAILABLE; a waiting call would only run into its deadline. No event is stored, because the
// connection fails before the call is sent.
TEST_F(TrackerTest, AClientThatDoesNotTrustTheDevelopmentCaIsRefused) {
  auto untrusting = analyticspb::Tracker::NewStub(ChannelTo(tracker().Target(), ""));
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + 3s);
  analyticspb::EventResponse r;
  const grpc::Status s = untrusting->Track(&ctx, MakeEvent("t-1"), &r);
  EXPECT_EQ(s.error_code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_TRUE(backend_->Events().empty());
}

TEST_F(TrackerTest, TheAdminApiSetsClearsStopsAndStartsTheTracker) {
  integration::CurlClient http(backend_.CaFile());
  const std::string url = backend_.Url("/_admin/tracker");
  // A braced list of pairs that start with a string becomes a JSON object, so each call below
  // reads like the body it posts.
  auto post = [&](const json& body) {
    return http.Post(url, body.dump(),
                     {"Content-Type: application/json", "X-Admin-Token: " + backend_.AdminToken()});
  };
  // Code 7 is PERMISSION_DENIED. With times at 1 only a-1 meets the fault, and a-2 goes through
  // without a clear.
  EXPECT_EQ(post({{"fail", 7}, {"message", "no"}, {"times", 1}}).status, 200);
  EXPECT_EQ(Track(MakeEvent("a-1")).error_code(), grpc::StatusCode::PERMISSION_DENIED);
  EXPECT_TRUE(Track(MakeEvent("a-2")).ok());
  // 0 is gRPC's OK, so it is refused as a failure code; the next line shows that a hang value of
  // the wrong type is refused as well.
  EXPECT_EQ(post({{"fail", 0}}).status, 400);
  EXPECT_EQ(post({{"hang", "yes"}}).status, 400);
  EXPECT_EQ(post({{"fail", 14}}).status, 200);
  EXPECT_FALSE(Track(MakeEvent("a-3")).ok());
  EXPECT_EQ(post({{"clear", true}}).status, 200);
  EXPECT_TRUE(Track(MakeEvent("a-4")).ok());
  const integration::HttpReply stopped = post({{"stop", true}});
  EXPECT_EQ(json::parse(stopped.body)["running"], false);
  EXPECT_EQ(post({{"start", true}}).status, 200);
  // The stop broke the old connection, so the channel has to reconnect before a-5 is sent.
  ASSERT_TRUE(channel_->WaitForConnected(std::chrono::system_clock::now() + 60s));
  EXPECT_TRUE(Track(MakeEvent("a-5")).ok());
  // The same address without the admin token: the answer is 401 even though the body asks for
  // nothing.
  EXPECT_EQ(http.Post(url, "{}", {"Content-Type: application/json"}).status, 401);
}

// The program: --tracker-port and --tracker-port-file start the tracker next to HTTPS.
TEST(TrackerCli, TheProgramServesTheTrackerOnTheFlaggedPort) {
  backend::TempDir dir;
  const backend::TestCertificates certs = backend::MakeTestCertificates(dir.Path());
  const std::string portFile = dir.Path() + "/port", trackerFile = dir.Path() + "/tracker.port";
  const std::string log = dir.Path() + "/backend.log";
  // These strings own the text that argv points into, so the vector must not change once the
  // pointers have been taken.
  std::vector<std::string> args = {BACKEND_EXE,
                                   "--port",
                                   "0",
                                   "--cert",
                                   certs.certFile,
                                   "--key",
                                   certs.keyFile,
                                   "--payload-key-env",
                                   "TRACKER_CLI_KEY",
                                   "--port-file",
                                   portFile,
                                   "--tracker-port",
                                   "0",
                                   "--tracker-port-file",
                                   trackerFile};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // This list is the child's whole environment, as nothing is inherited. The variable name has to
  // match the one passed after --payload-key-env.
  std::vector<std::string> env = {"TRACKER_CLI_KEY=" + backend::RandomText(32)};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 2 is the child's stderr; the log explains a failed start and is searched for the
  // expected lines at the end.
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  // posix_spawn returns an error number directly, with 0 for success.
  ASSERT_EQ(posix_spawn(&pid, BACKEND_EXE, &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  // Waits up to 6000 times 10 ms, about 60 s, until both port files have content.
  for (int i = 0; i < 6000 && (ReadFile(portFile).empty() || ReadFile(trackerFile).empty()); ++i)
    std::this_thread::sleep_for(10ms);
  const std::string trackerPort = ReadFile(trackerFile);
  ASSERT_FALSE(trackerPort.empty()) << ReadFile(log);
  // stoi stops at the first character that is not a digit, so a line end in the file does not get
  // into the target.
  const std::string target = "127.0.0.1:" + std::to_string(std::stoi(trackerPort));

  auto stub = analyticspb::Tracker::NewStub(ChannelTo(target, certs.caCertFile));
  grpc::ClientContext ctx;
  // The port file can be there before the tracker takes calls: wait for it rather than fail fast.
  ctx.set_wait_for_ready(true);
  ctx.set_deadline(std::chrono::system_clock::now() + 60s);
  analyticspb::EventResponse r;
  const grpc::Status status = stub->Track(&ctx, MakeEvent("cli-1"), &r);
  EXPECT_TRUE(status.ok()) << status.error_message();
  EXPECT_TRUE(r.success());

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int exitStatus = 0;
  // Waiting reaps the child and also guarantees that it has finished writing the log before the
  // log is read.
  ASSERT_EQ(waitpid(pid, &exitStatus, 0), pid);
  // The exit must be a normal one with code 0; a process killed by the signal itself would fail
  // WIFEXITED.
  EXPECT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0);
  const std::string text = ReadFile(log);
  EXPECT_THAT(text, HasSubstr("gRPC tracker on " + target));
  EXPECT_THAT(text, HasSubstr("GRPC /analyticspb.Tracker/Track 1 event(s) -> 0"));
}

// scripts/backend-env starts the tracker too and points the game's settings at it.
TEST(TrackerCli, StartBackendWritesTheTrackerIntoTheSettings) {
  backend::TempDir dir;
  // The scripts run from a copy in a temporary tree, and the settings they write are read back
  // from there.
  const std::string root = dir.Path() + "/repo";
  ASSERT_EQ(std::system(("mkdir -p " + root + "/scripts && cp " + std::string(SOURCE_DIR) +
                         "/scripts/backend-env " + std::string(SOURCE_DIR) +
                         "/scripts/make-dev-certs " + root + "/scripts/")
                            .c_str()),
            0);
  const std::string out = dir.Path() + "/env.out";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before bash runs it. The script leaves the pid on the first line of env.out and the port on
  // the second.
  std::ofstream(dir.Path() + "/start.sh")
      << "set -euo pipefail; cd " << root << "; BACKEND_EXE=" << BACKEND_EXE
      << "; source scripts/backend-env; start_backend 2>/dev/null; echo \"$backend_pid\" > " << out
      << "; echo \"$TRACKER_PORT\" >> " << out << "\n";
  // As subreaper this process becomes the parent of the backend once the shell exits. Otherwise
  // the waitpid at the end would fail, because the backend would not be its child.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // the backend outlives the shell
  ASSERT_EQ(std::system(("bash " + dir.Path() + "/start.sh").c_str()), 0);
  std::istringstream lines(ReadFile(out));
  std::string pidText, portText;
  std::getline(lines, pidText);
  std::getline(lines, portText);
  const pid_t pid = std::stoi(pidText);

  const json settings = json::parse(ReadFile(root + "/.local/settings.json"));
  EXPECT_EQ(settings["TrackerHost"], "127.0.0.1");
  // Checked first because get<int> throws when the value is a string.
  ASSERT_TRUE(settings["TrackerPort"].is_number_integer());
  EXPECT_EQ(settings["TrackerPort"].get<int>(), std::stoi(portText));
  const std::string target = settings["TrackerHost"].get<std::string>() + ":" +
                             std::to_string(settings["TrackerPort"].get<int>());
  // Host, port and CA file come from the settings, so a successful call shows that the three work
  // together.
  auto stub =
      analyticspb::Tracker::NewStub(ChannelTo(target, settings["RootCertFile"].get<std::string>()));
  grpc::ClientContext ctx;
  ctx.set_wait_for_ready(true);  // the tracker may not take calls yet
  ctx.set_deadline(std::chrono::system_clock::now() + 60s);
  analyticspb::EventResponse r;
  const grpc::Status status = stub->Track(&ctx, MakeEvent("env-1"), &r);
  EXPECT_TRUE(status.ok()) << status.error_message();

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int exitStatus = 0;
  ASSERT_EQ(waitpid(pid, &exitStatus, 0), pid);
  EXPECT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0);
}

}  // namespace

// The `backend` program as scripts/run starts it: certificates from scripts/make-dev-certs,
// secrets from the environment, a port file, a config file, a SQLite file, a clean stop.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "sdk/net/crpyto.h"
#include "tests/integration/backend_fixture.h"

// Runs the server executable and the shell scripts around it as child processes, and judges them
// from outside by exit codes, log text, written files and HTTPS answers. SetUp fills a certificate
// directory through make-dev-certs before each test body. Spawn starts the server with its log
// redirected, ReadFile looks at the files it leaves behind, and WaitExit collects the exit code
// after a signal or a refusal. The assertions on the log and the database come after the process
// has ended, when nothing more is being written.
extern char** environ;

namespace integration {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A file that cannot be opened reads as an empty string, just like an empty file. The wait for the
// port file relies on this: both cases mean "not yet".
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Returns the raw status of std::system, which on Linux is a wait status: exit code 1 comes back
// as 256. Compare it with 0 only.
int Shell(const std::string& command) {
  return std::system(command.c_str());
}

// Starts `argv` with `env` added to our environment and standard error in `logFile`.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& logFile) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The additions go in front of the inherited environment, so a lookup that takes the first
  // match, as glibc's getenv does, finds the test's value even if the variable was already set.
  std::vector<std::string> envText(env);
  for (char** e = environ; *e; ++e) envText.push_back(*e);
  // Pointers are taken only once envText is complete, since a further push_back could move the
  // strings and leave the pointers dangling.
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // posix_spawn returns an error number and does not search PATH. A failure becomes -1, which
  // callers catch with ASSERT_GT(pid, 0).
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Blocks without a time limit until the child ends. Death by a signal gives 128 plus its number,
// so an unhandled SIGTERM (15) would give 143; a 0 after kill therefore means that the server
// caught the signal and left by itself. -1 means that waitpid failed.
int WaitExit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class BackendCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    certs_ = dir_.Path() + "/certs";
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without
    // certificates.
    ASSERT_EQ(Shell(std::string(SOURCE_DIR) + "/scripts/make-dev-certs " + certs_ + " 2>/dev/null"),
              0);
  }

  backend::TempDir dir_;
  std::string certs_;
  // 32 characters is the length the server insists on; one test cuts it to 31. A random key makes
  // a chance match in the log practically impossible.
  const std::string key_ = backend::RandomText(32);
  const std::string token_ = backend::RandomText(20);
};

TEST_F(BackendCliTest, MakeDevCertsKeepsAValidSetAndReplacesABrokenOne) {
  const std::string before = ReadFile(certs_ + "/server.pem");
  ASSERT_EQ(Shell(std::string(SOURCE_DIR) + "/scripts/make-dev-certs " + certs_ + " 2>/dev/null"),
            0);
  EXPECT_EQ(ReadFile(certs_ + "/server.pem"), before);
  EXPECT_EQ(Shell("test \"$(stat -c %a " + certs_ + "/server.key)\" = 600"), 0);

  // The temporary stream closes at the end of this statement, so the broken file is complete on
  // disk before the script looks at it.
  std::ofstream(certs_ + "/server.pem") << "not a certificate\n";
  ASSERT_EQ(Shell(std::string(SOURCE_DIR) + "/scripts/make-dev-certs " + certs_ + " 2>/dev/null"),
            0);
  EXPECT_NE(ReadFile(certs_ + "/server.pem"), before);
  // A changed file alone would prove little; this shows that the new certificate was issued by the
  // ca.pem lying next to it.
  EXPECT_EQ(
      Shell("openssl verify -CAfile " + certs_ + "/ca.pem " + certs_ + "/server.pem >/dev/null"),
      0);
}

TEST_F(BackendCliTest, ServesFromFlagsLogsWithoutSecretsAndStopsOnSigterm) {
  const std::string portFile = dir_.Path() + "/port";
  const std::string db = dir_.Path() + "/records.sqlite";
  const std::string log = dir_.Path() + "/backend.log";
  const std::string config = dir_.Path() + "/backend.json";
  std::ofstream(config) << R"({"replies": {"/ga/v1": {"status": 503, "body": "later"}},
                               "remote_config": {"sb": 5}})";
  // Port 0 lets the system pick a free port, which comes back through the port file. The command
  // line carries only the names of the variables that hold the secrets.
  const pid_t pid =
      Spawn({BACKEND_EXE, "--port", "0", "--cert", certs_ + "/server.pem", "--key",
             certs_ + "/server.key", "--payload-key-env", "TEST_BACKEND_KEY", "--admin-token-env",
             "TEST_BACKEND_TOKEN", "--db", db, "--config", config, "--port-file", portFile},
            {"TEST_BACKEND_KEY=" + key_, "TEST_BACKEND_TOKEN=" + token_}, log);
  ASSERT_GT(pid, 0);
  // Polls for about ten seconds at most (1000 times 10 ms). If the file stays empty, the assertion
  // below fails and prints the server's log.
  for (int i = 0; i < 1000 && ReadFile(portFile).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string port = ReadFile(portFile);
  ASSERT_FALSE(port.empty()) << ReadFile(log);
  // stoi stops at the first character that is not a digit, so a newline after the number does not
  // get into the URL.
  const std::string base = "https://127.0.0.1:" + std::to_string(std::stoi(port));

  {
    CurlClient client(certs_ + "/ca.pem");
    const json request = ConfigRequestBody();
    const HttpReply config =
        client.Post(base + "/config/v1", rix::Crpyto::Encrypt(request.dump(), key_));
    ASSERT_EQ(config.status, 200) << config.error;
    EXPECT_TRUE(json::parse(rix::Crpyto::Decrypt(config.body, key_))["data"].is_object());
    const HttpReply ga = client.Post(base + "/ga/v1", rix::Crpyto::Encrypt("{}", key_));
    EXPECT_EQ(ga.status, 503);
    EXPECT_EQ(ga.body, "later");
    EXPECT_EQ(json::parse(client.Get(base + "/remote-config").body), json({{"sb", "5"}}));
    const HttpReply admin = client.Get(base + "/_admin/requests", {"X-Admin-Token: " + token_});
    ASSERT_EQ(admin.status, 200);
    // The config, ga and remote-config requests; the admin request itself is not listed.
    EXPECT_EQ(json::parse(admin.body).size(), 3u);
  }

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(WaitExit(pid), 0);

  const std::string text = ReadFile(log);
  EXPECT_THAT(text, HasSubstr("listening on " + base));
  EXPECT_THAT(text, HasSubstr("POST /config/v1 -> 200"));
  EXPECT_THAT(text, HasSubstr("POST /ga/v1 -> 503"));
  EXPECT_THAT(text, Not(HasSubstr(key_)));
  EXPECT_THAT(text, Not(HasSubstr(token_)));
  // This is a member name from the config request body, so finding it would mean that decrypted
  // payload text went into the log.
  EXPECT_THAT(text, Not(HasSubstr("advertising_id")));

  // The records outlive the process, for tools that read the file.
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(handle, "SELECT path, decrypted FROM requests ORDER BY id", -1, &s,
                               nullptr),
            SQLITE_OK);
  std::vector<std::pair<std::string, int>> rows;
  // SQLite keeps the column text valid only until the next step, so it is copied into a
  // std::string at once.
  while (sqlite3_step(s) == SQLITE_ROW)
    rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)),
                      sqlite3_column_int(s, 1));
  sqlite3_finalize(s);
  sqlite3_close(handle);
  // The two sealed posts count as decrypted, /ga/v1 even though its answer was a 503. The GET
  // carries no sealed body, hence 0.
  const std::vector<std::pair<std::string, int>> expected = {
      {"/config/v1", 1}, {"/ga/v1", 1}, {"/remote-config", 0}};
  EXPECT_EQ(rows, expected);
}

TEST_F(BackendCliTest, RefusesABadKeyWithoutPrintingIt) {
  const std::string log = dir_.Path() + "/backend.log";
  const std::string shortKey = key_.substr(0, 31);
  const pid_t pid = Spawn({BACKEND_EXE, "--cert", certs_ + "/server.pem", "--key",
                           certs_ + "/server.key", "--payload-key-env", "TEST_BACKEND_KEY"},
                          {"TEST_BACKEND_KEY=" + shortKey}, log);
  ASSERT_GT(pid, 0);
  // No signal is sent here: the process has to end on its own, with code 2.
  EXPECT_EQ(WaitExit(pid), 2);
  const std::string text = ReadFile(log);
  EXPECT_THAT(text, HasSubstr("$TEST_BACKEND_KEY must hold a 32-character payload key"));
  EXPECT_THAT(text, Not(HasSubstr(shortKey)));
}

TEST_F(BackendCliTest, StartBackendWritesSettingsThatReachTheBackend) {
  // scripts/backend-env against a scratch copy of the layout it expects.
  const std::string root = dir_.Path() + "/repo";
  // Working on copies keeps the .local directory with its key, settings and log out of the source
  // tree.
  ASSERT_EQ(Shell("mkdir -p " + root + "/scripts && cp " + std::string(SOURCE_DIR) +
                  "/scripts/backend-env " + std::string(SOURCE_DIR) + "/scripts/make-dev-certs " +
                  root + "/scripts/"),
            0);
  const std::string out = dir_.Path() + "/env.out";
  // The output file holds the pid, then GAME_ARGS one per line, then the key. The getline calls
  // below read in that order and count on exactly two arguments; a third would end up in envKey.
  const std::string script = "set -euo pipefail; cd " + root + "; BACKEND_EXE=" + BACKEND_EXE +
                             "; source scripts/backend-env; start_backend 2>/dev/null;"
                             " echo \"$backend_pid\" > " +
                             out + "; printf '%s\\n' \"${GAME_ARGS[@]}\" >> " + out +
                             "; echo \"$RIX_PAYLOAD_KEY\" >> " + out;
  std::ofstream(dir_.Path() + "/start.sh") << script << "\n";
  // The backend outlives the shell that starts it; as subreaper we can reap it at the end.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  ASSERT_EQ(Shell("bash " + dir_.Path() + "/start.sh"), 0);
  std::istringstream lines(ReadFile(out));
  std::string pidText, flag, settingsFile, envKey;
  std::getline(lines, pidText);
  std::getline(lines, flag);
  std::getline(lines, settingsFile);
  std::getline(lines, envKey);
  const pid_t pid = std::stoi(pidText);
  EXPECT_EQ(flag, "--settings");
  EXPECT_EQ(settingsFile, root + "/.local/settings.json");
  // getline strips the newline and ReadFile does not, so equality also shows that the key file
  // ends without one.
  EXPECT_EQ(ReadFile(root + "/.local/payload.key"), envKey);
  EXPECT_EQ(envKey.size(), 32u);
  EXPECT_EQ(Shell("test \"$(stat -c %a " + root + "/.local/payload.key)\" = 600"), 0);

  const json settings = json::parse(ReadFile(settingsFile));
  EXPECT_EQ(settings["PayloadKeyEnv"], "RIX_PAYLOAD_KEY");
  EXPECT_FALSE(settings.contains("PayloadKey"));
  for (const char* member :
       {"GDPRGetConsent", "GDPRSetConsent", "GameConfig", "Analytics", "GeoLocation", "CrossPromo",
        "Stepback", "LtvRange", "D0Range", "InitGA"})
    EXPECT_TRUE(settings["HttpPaths"][member].is_string()) << member;

  {
    // Certificate, URLs and key all come from what the script produced, so a setting that does not
    // fit the running server shows up here.
    CurlClient client(settings["RootCertFile"].get<std::string>());
    // Base URL + the request path, as the SDK builds them.
    const HttpReply config =
        client.Post(settings["HttpPaths"]["GameConfig"].get<std::string>() + "/v1",
                    rix::Crpyto::Encrypt(ConfigRequestBody().dump(), envKey));
    EXPECT_EQ(config.status, 200) << config.error;
    const HttpReply stepback =
        client.Post(settings["HttpPaths"]["Stepback"].get<std::string>() + "/s/v3",
                    rix::Crpyto::Encrypt("{}", envKey));
    EXPECT_EQ(json::parse(rix::Crpyto::Decrypt(stepback.body, envKey))["error_code"], 0);
    const HttpReply consent =
        client.PostForm(settings["HttpPaths"]["GDPRGetConsent"].get<std::string>() + "/c",
                        rix::Crpyto::Encrypt(ConsentRequestBody().dump(), envKey));
    EXPECT_EQ(consent.status, 200);
    const HttpReply remote = client.Get(settings["RemoteConfigUrl"].get<std::string>());
    EXPECT_EQ(remote.status, 200);
  }
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(WaitExit(pid), 0);
  EXPECT_THAT(ReadFile(root + "/.local/backend.log"), HasSubstr("POST /config/s/v3 -> 200"));
}

}  // namespace
}  // namespace integration

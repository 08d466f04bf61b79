/*
 * Checks the application's identity, folders, device facts, focus and quit state, all reached
 * through static calls and so shared by the whole process. Values come from a settings asset under
 * the resources root, from the environment or machine, or from overrides given to Configure. The
 * fixture resets this state and the root on both sides of a test, so one test's overrides do not
 * reach the next. Tests that switch the root call SetRoot first and Reset after it, before reading
 * any value.
 */
#include "platform/engine/application.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/engine/camera.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/resources.h"

using namespace platform;

namespace {

const std::string kFixtures = std::string(SOURCE_DIR) + "/tests/platform/engine/fixtures";

// Sets or unsets an environment variable for one test and puts it back afterwards.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    // The old text is copied because the pointer from getenv may stop being valid once the
    // variable is changed.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvVar() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Held as a bare pointer, so the name must outlive this object; the tests pass string literals.
  const char* name_;
  // Empty means the variable did not exist, which the destructor restores by unsetting it; a
  // variable set to an empty string is a different state.
  std::optional<std::string> old_;
};

// Runs a command and returns its standard output without trailing newlines and spaces. The result
// is empty if the pipe cannot be opened.
std::string Shell(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

class ApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Resources::SetRoot(ASSETS_DIR);
    Application::Reset();
    // Messages are kept in arrival order, so tests can check them by index. The sink is installed
    // after the first Reset, which keeps the setup's own messages out.
    Debug::SetSink([this](LogChannel ch, std::string_view m) {
      if (ch != LogChannel::Plain) problems.emplace_back(m);
    });
    // The process id keeps test processes that run side by side out of each other's folder. The
    // folder is removed here but not created, so a test can use it as a missing root.
    scratch = std::filesystem::path(TEST_BINARY_DIR) /
              ("application_test_scratch_" + std::to_string(getpid()));
    std::filesystem::remove_all(scratch);
  }
  void TearDown() override {
    // The sink captures this fixture, so it has to go before the fixture is destroyed.
    Debug::SetSink(nullptr);
    Application::Reset();
    Resources::SetRoot(ASSETS_DIR);
    std::filesystem::remove_all(scratch);
  }
  std::vector<std::string> problems;
  std::filesystem::path scratch;
};

TEST_F(ApplicationTest, IdentityComesFromTheShippedSettingsAsset) {
  EXPECT_EQ(Application::identifier(), "com.rix.ropepuzzle");
  EXPECT_EQ(Application::version(), "1.0.0");
  EXPECT_EQ(Application::productName(), "Rope Puzzle");
  EXPECT_EQ(Application::platform(), RuntimePlatform::LinuxPlayer);
  EXPECT_EQ(Application::platformName(), "Linux");
  EXPECT_FALSE(Application::isMobilePlatform());
  EXPECT_EQ(Application::targetFrameRate(), -1);
  EXPECT_TRUE(Application::isFocused());
  // The streamed message is evaluated on failure alone, so front() is not called on an empty list.
  EXPECT_TRUE(problems.empty()) << problems.front();
}

TEST_F(ApplicationTest, SettingsFollowTheResourcesRootAndFallBackWhenMissing) {
  Resources::SetRoot(kFixtures);
  Application::Reset();
  EXPECT_EQ(Application::identifier(), "com.example.fixture");
  EXPECT_EQ(Application::version(), "2.3.4");
  EXPECT_EQ(Application::productName(), "Fixture Game");
  EXPECT_EQ(Application::companyName(), "Fixture Co");
  EXPECT_EQ(Application::targetFrameRate(), 30);

  // No settings asset at all: built-in defaults, and a log line saying so.
  Resources::SetRoot(scratch.string());
  Application::Reset();
  EXPECT_EQ(Application::identifier(), "com.rix.ropepuzzle");
  EXPECT_EQ(Application::version(), "1.0.0");
  // An ASSERT, because the next two checks index the list and would read past its end if messages
  // were missing.
  ASSERT_GE(problems.size(), 2u);
  EXPECT_NE(problems[0].find("settings/app: resource not found"), std::string::npos) << problems[0];
  EXPECT_NE(problems[1].find("built-in app settings"), std::string::npos) << problems[1];
}

TEST_F(ApplicationTest, ConfigureOverridesFieldByFieldUntilReset) {
  ApplicationOptions o;
  o.identifier = "com.example.other";
  o.platform = RuntimePlatform::Android;
  o.targetFrameRate = 60;
  Application::Configure(o);
  ApplicationOptions o2;
  o2.version = "9.9";
  Application::Configure(o2);  // keeps the earlier overrides
  EXPECT_EQ(Application::identifier(), "com.example.other");
  EXPECT_EQ(Application::version(), "9.9");
  EXPECT_EQ(Application::productName(), "Rope Puzzle");
  EXPECT_EQ(Application::platform(), RuntimePlatform::Android);
  EXPECT_EQ(Application::platformName(), "Android");
  EXPECT_TRUE(Application::isMobilePlatform());
  EXPECT_EQ(Application::targetFrameRate(), 60);
  // A rate of 0 reads back as -1, the same value as with no rate set.
  Application::setTargetFrameRate(0);
  EXPECT_EQ(Application::targetFrameRate(), -1);
  Application::setTargetFrameRate(30);
  EXPECT_EQ(Application::targetFrameRate(), 30);

  Application::Reset();
  EXPECT_EQ(Application::identifier(), "com.rix.ropepuzzle");
  EXPECT_EQ(Application::platform(), RuntimePlatform::LinuxPlayer);
  EXPECT_EQ(Application::targetFrameRate(), -1);
}

TEST_F(ApplicationTest, PersistentDataPathIsTheDataDirOrTheUserDataFolder) {
  {
    // Each block limits how long its variables last, so the next case starts from the real
    // environment. The temporary path lives until the constructor returns, which is enough because
    // setenv copies the text.
    EnvVar xdg("XDG_DATA_HOME", (scratch / "xdg").c_str());
    std::string p = Application::persistentDataPath();
    EXPECT_EQ(p, (scratch / "xdg" / "Rope Puzzle").string());
    // Setup removed the scratch folder, so the directory can exist here only because
    // persistentDataPath created it.
    EXPECT_TRUE(std::filesystem::is_directory(p));
  }
  {
    // A relative XDG_DATA_HOME is passed over, and the path is built from HOME with .local/share
    // instead.
    EnvVar xdg("XDG_DATA_HOME", "relative/ignored");
    EnvVar home("HOME", (scratch / "home").c_str());
    EXPECT_EQ(Application::persistentDataPath(),
              (scratch / "home" / ".local" / "share" / "Rope Puzzle").string());
  }
  {
    EnvVar xdg("XDG_DATA_HOME", nullptr);
    ApplicationOptions o;
    o.productName = "A/B";  // never a nested folder
    Application::Configure(o);
    EnvVar home("HOME", (scratch / "home").c_str());
    EXPECT_EQ(Application::persistentDataPath(), (scratch / "home/.local/share/A_B").string());
  }
  // An explicit data directory is used as given, with no product name appended, and is created as
  // well.
  ApplicationOptions o;
  o.dataDir = (scratch / "data-dir").string();
  Application::Configure(o);
  EXPECT_EQ(Application::persistentDataPath(), o.dataDir);
  EXPECT_TRUE(std::filesystem::is_directory(*o.dataDir));

  // The real default is under the user's folder, never inside the repository.
  Application::Reset();
  // With start position 0, rfind can match at the beginning alone, so npos means the path does not
  // start with the source folder.
  EXPECT_EQ(Application::persistentDataPath().rfind(SOURCE_DIR, 0), std::string::npos);
}

TEST_F(ApplicationTest, DeviceIdIsStablePerMachineAndApp) {
  std::string id = SystemInfo::deviceUniqueIdentifier();
  ASSERT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(SystemInfo::deviceUniqueIdentifier(), id);
  Application::Reset();
  EXPECT_EQ(SystemInfo::deviceUniqueIdentifier(), id);

  if (std::filesystem::exists("/etc/machine-id")) {
    // Works the id out independently: the first 32 of the 64 hex digits of the SHA-256 of
    // "machine-id:identifier". The shell's command substitution drops the newline at the end of
    // the machine id file, so it does not enter the hash.
    std::string expected = Shell(
        "printf '%s:%s' \"$(cat /etc/machine-id)\" com.rix.ropepuzzle | sha256sum | cut -c1-32");
    EXPECT_EQ(id, expected);
  }

  ApplicationOptions o;
  o.identifier = "com.example.other";
  Application::Configure(o);
  EXPECT_NE(SystemInfo::deviceUniqueIdentifier(), id);
  // The identifier override is still in o, so this shows that an explicit id wins over the derived
  // one.
  o.deviceUniqueIdentifier = "fixed-id";
  Application::Configure(o);
  EXPECT_EQ(SystemInfo::deviceUniqueIdentifier(), "fixed-id");
}

TEST_F(ApplicationTest, DeviceFactsAndOverrides) {
  EXPECT_FALSE(SystemInfo::deviceModel().empty());
  EXPECT_EQ(SystemInfo::operatingSystem().rfind("Linux ", 0), 0u) << SystemInfo::operatingSystem();
  {
    // LC_ALL and LC_MESSAGES take precedence over LANG, so both must be absent for LANG to decide.
    EnvVar all("LC_ALL", nullptr);
    EnvVar msg("LC_MESSAGES", nullptr);
    EnvVar lang("LANG", "de_DE.UTF-8");
    EXPECT_EQ(Application::systemLanguage(), "German");
  }
  {
    EnvVar all("LC_ALL", "C.UTF-8");
    EXPECT_EQ(Application::systemLanguage(), "English");
  }
  {
    EnvVar all("LC_ALL", "xx_YY");
    EXPECT_EQ(Application::systemLanguage(), "Unknown");
  }
  ApplicationOptions o;
  o.deviceModel = "Pixel 7";
  o.operatingSystem = "Android OS 13 / API-33";
  o.systemLanguage = "Turkish";
  Application::Configure(o);
  EXPECT_EQ(SystemInfo::deviceModel(), "Pixel 7");
  EXPECT_EQ(SystemInfo::operatingSystem(), "Android OS 13 / API-33");
  EXPECT_EQ(Application::systemLanguage(), "Turkish");
}

TEST_F(ApplicationTest, ReachabilityOverrideSetsAndClears) {
  // The real answer depends on the machine, so any of the three values passes. It is kept to check
  // that clearing the override brings it back.
  NetworkReachability real = Application::internetReachability();
  EXPECT_TRUE(real == NetworkReachability::NotReachable ||
              real == NetworkReachability::ReachableViaCarrierDataNetwork ||
              real == NetworkReachability::ReachableViaLocalAreaNetwork);
  Application::SetInternetReachability(NetworkReachability::NotReachable);
  EXPECT_EQ(Application::internetReachability(), NetworkReachability::NotReachable);
  ApplicationOptions o;
  o.internetReachability = NetworkReachability::ReachableViaCarrierDataNetwork;
  Application::Configure(o);
  EXPECT_EQ(Application::internetReachability(),
            NetworkReachability::ReachableViaCarrierDataNetwork);
  // Passing nullopt clears the value set through Configure too, not just one set through this
  // function.
  Application::SetInternetReachability(std::nullopt);
  EXPECT_EQ(Application::internetReachability(), real);
  EXPECT_STREQ(NetworkReachabilityName(NetworkReachability::ReachableViaLocalAreaNetwork),
               "ReachableViaLocalAreaNetwork");
}

// The application starts focused, so the first false is a change, the second is a repeat that
// raises nothing, and true is a change again.
TEST_F(ApplicationTest, FocusChangesAreRaisedOnce) {
  std::vector<bool> seen;
  EventToken t = Application::focusChanged().Subscribe([&](bool f) { seen.push_back(f); });
  Application::SetFocused(false);
  Application::SetFocused(false);
  Application::SetFocused(true);
  EXPECT_EQ(seen, (std::vector<bool>{false, true}));
  // The handler writes to a local vector while the event belongs to static state, so the link is
  // cut before the vector goes away.
  t.Unsubscribe();
}

TEST_F(ApplicationTest, QuitAsksTheRunningEngine) {
  Engine engine;
  Application::Quit();
  EXPECT_TRUE(engine.quitRequested());
}

TEST_F(ApplicationTest, CameraFieldsAreReadableFromTemplates) {
  // The loader looks component types up by name, so "Camera" has to be registered before the
  // template is read.
  RegisterEngineTypes();
  std::filesystem::create_directories(scratch);
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is loaded.
  std::ofstream(scratch / "Cam.json") << R"({"tag": "MainCamera", "components": [
      {"type": "Camera", "fields": {"fieldOfView": 40, "orthographic": true, "backgroundColor": "#102030"}}]})";
  Resources::SetRoot(scratch.string());
  Engine engine;
  GameObject* go = Resources::Instantiate("Cam");
  ASSERT_NE(go, nullptr);
  auto* cam = go->GetComponent<Camera>();
  ASSERT_NE(cam, nullptr);
  EXPECT_EQ(cam->fieldOfView, 40.f);
  EXPECT_TRUE(cam->orthographic);
  // The green byte of #102030 is 0x20, or 32, and 32 / 255 is about 0.125.
  EXPECT_NEAR(cam->backgroundColor.g, 0x20 / 255.f, 1e-6);
  EXPECT_EQ(Camera::main(), cam);
}

}  // namespace

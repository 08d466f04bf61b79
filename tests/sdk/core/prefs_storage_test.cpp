// SDK preference storage over the engine's store: every write reaches disk at once (a killed
// process keeps it), reads fall back to defaults, and the logger's threshold follows the stored
// forced level or the settings.
#include "sdk/core/prefs_storage.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/storage/preference_store.h"
#include "sdk/core/constants.h"
#include "sdk/core/log.h"
#include "sdk/core/settings.h"
#include "tests/support/temp_dir.h"

namespace {

using platform::PlayerPrefs;
using rix::PrefsStorage;

class PrefsStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ + "/prefs.json";
    PlayerPrefs::Open(path_);
    // Each test starts with no keys in the store.
    PlayerPrefs::DeleteAll();
  }
  void TearDown() override { rix::Log::SetLogLevel(rix::LogLevel::Error); }
  test_support::TempDir tmp_{"rix-prefs"};
  // Initialised from tmp_, so it must stay declared after it.
  const std::string dir_ = tmp_.Path();
  std::string path_;
};

// The child writes two keys through PrefsStorage and one straight to PlayerPrefs, then kills
// itself. The parent reopens the file to see which of them reached disk.
TEST_F(PrefsStorageTest, FlushedWriteSurvivesAKilledProcessAndADirectWriteDoesNot) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    PlayerPrefs::Open(path_);
    PrefsStorage::Instance().SetInt(rix::Constants::RateUs, 1);
    PrefsStorage::Instance().SetString(rix::Constants::AppVersion, "2.4.0");
    PlayerPrefs::SetInt(rix::Constants::VIPUserKey, 1);  // the VIP flag is written unflushed
    // SIGKILL cannot be caught and runs no destructors or exit handlers, so nothing gets a last
    // chance to flush. The _exit below is reached only if the signal fails, and WIFSIGNALED in the
    // parent then reports it.
    raise(SIGKILL);
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));

  // The child's writes changed only its own copy of memory, so the parent has to read the file
  // again.
  PlayerPrefs::Open(path_);
  PrefsStorage& prefs = PrefsStorage::Instance();
  EXPECT_EQ(prefs.GetInt(rix::Constants::RateUs, 0), 1);
  EXPECT_EQ(prefs.GetString(rix::Constants::AppVersion), "2.4.0");
  EXPECT_FALSE(prefs.HasKey(rix::Constants::VIPUserKey));
}

TEST_F(PrefsStorageTest, DeleteFlushesAndReadsFallBackToDefaults) {
  PrefsStorage& prefs = PrefsStorage::Instance();
  prefs.SetFloat("RIX.Test.Float", 0.25f);
  prefs.SetInt(rix::Constants::WasStepbackSamplingUser, 1);
  prefs.Delete(rix::Constants::WasStepbackSamplingUser);
  PlayerPrefs::Open(path_);  // what is on disk
  EXPECT_FALSE(prefs.HasKey(rix::Constants::WasStepbackSamplingUser));
  EXPECT_FLOAT_EQ(prefs.GetFloat("RIX.Test.Float", -1.f), 0.25f);
  EXPECT_EQ(prefs.GetInt("RIX.Test.Absent", 42), 42);
  EXPECT_EQ(prefs.GetString("RIX.Test.Absent", "fallback"), "fallback");
  EXPECT_FLOAT_EQ(prefs.GetFloat("RIX.Test.Absent", 1.5f), 1.5f);
}

TEST_F(PrefsStorageTest, LogThresholdFollowsTheStoredForcedLevelElseTheSettings) {
  rix::Settings s;
  s.LogLevel = rix::LogLevel::Info;
  rix::Settings::Set(s);
  // Installing the source applies it at once: with no forced level stored, the settings' Info is
  // used.
  rix::InstallLogLevelSource();
  EXPECT_EQ(rix::Log::GetLogLevel(), rix::LogLevel::Info);

  // A stored 3 means Debug and wins over the settings' Info, but only from the next reload.
  // Deleting the key below brings Info back.
  PrefsStorage::Instance().SetInt(rix::Constants::ConfigLogLevel, 3);
  rix::Log::ReloadLevel();
  EXPECT_EQ(rix::Log::GetLogLevel(), rix::LogLevel::Debug);

  PrefsStorage::Instance().Delete(rix::Constants::ConfigLogLevel);
  rix::Log::ReloadLevel();
  EXPECT_EQ(rix::Log::GetLogLevel(), rix::LogLevel::Info);
}

}  // namespace

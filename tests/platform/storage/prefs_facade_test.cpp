// The process-wide facades. One test, because the current stores are process state and the
// "before Open" behaviour can only be seen first.
#include <gtest/gtest.h>

#include "platform/storage/obscured_store.h"
#include "platform/storage/preference_store.h"
#include "storage_test_support.h"

namespace {

using platform::LogChannel;
using platform::ObscuredPrefs;
using platform::PlayerPrefs;
using storage_test::LogCapture;
using storage_test::ScratchDir;

TEST(PrefsFacadeTest, InMemoryUntilOpenedThenPersistent) {
  ScratchDir dir;
  const auto path = dir / "prefs.json";
  LogCapture log;

  // Before Open: a working in-memory store that cannot save.
  EXPECT_TRUE(PlayerPrefs::Store().Path().empty());
  PlayerPrefs::SetInt("early", 1);
  EXPECT_EQ(PlayerPrefs::GetInt("early"), 1);
  EXPECT_FALSE(PlayerPrefs::Save());
  ASSERT_EQ(log.Lines(LogChannel::Error).size(), 1u);
  EXPECT_NE(log.Lines(LogChannel::Error)[0].find("PlayerPrefs::Open"), std::string::npos);

  // Open replaces the values held in memory with the file's.
  platform::PreferenceStore& store = PlayerPrefs::Store();
  EXPECT_TRUE(PlayerPrefs::Open(path));
  EXPECT_EQ(&PlayerPrefs::Store(), &store);
  EXPECT_FALSE(PlayerPrefs::HasKey("early"));

  PlayerPrefs::SetString("RIX.AppVersion", "1.2");
  PlayerPrefs::SetFloat("f", 0.25f);
  ObscuredPrefs::SetDeviceId("device-A");
  platform::ObscuredStore& first = ObscuredPrefs::Store();
  EXPECT_EQ(&first.Store(), &store);
  ObscuredPrefs::SetInt("CurrentLevelIndex", 7);
  ObscuredPrefs::SetBool("IsDebug", true);
  ASSERT_TRUE(ObscuredPrefs::Save());

  // A new launch: the file is read again.
  PlayerPrefs::DeleteAll();
  ASSERT_TRUE(PlayerPrefs::Open(path));
  EXPECT_EQ(PlayerPrefs::GetString("RIX.AppVersion"), "1.2");
  EXPECT_EQ(PlayerPrefs::GetFloat("f"), 0.25f);
  EXPECT_EQ(ObscuredPrefs::GetInt("CurrentLevelIndex"), 7);
  EXPECT_TRUE(ObscuredPrefs::GetBool("IsDebug"));

  // Another device id sees none of the sealed values; the older store object stays usable.
  ObscuredPrefs::SetDeviceId("device-B");
  EXPECT_FALSE(ObscuredPrefs::HasKey("CurrentLevelIndex"));
  EXPECT_EQ(first.GetInt("CurrentLevelIndex"), 7);

  ObscuredPrefs::DeleteAll();
  EXPECT_FALSE(PlayerPrefs::HasKey("RIX.AppVersion"));
  ASSERT_TRUE(PlayerPrefs::Save());
  ASSERT_TRUE(PlayerPrefs::Open(path));
  EXPECT_TRUE(PlayerPrefs::Store().Keys().empty());
}

}  // namespace

// Text, device and network helpers of the SDK.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <set>
#include <string>

#include "platform/engine/application.h"
#include "sdk/core/device_utils.h"
#include "sdk/core/string_utils.h"

namespace {

using platform::NetworkReachability;
using platform::RuntimePlatform;
using rix::DeviceUtils;
using rix::StringUtils;

TEST(StringUtilsTest, AdTypeNames) {
  EXPECT_EQ(StringUtils::GetAdType(rix::AdUnitType::Banner), "banner");
  EXPECT_EQ(StringUtils::GetAdType(rix::AdUnitType::Interstitial), "interstitial");
  EXPECT_EQ(StringUtils::GetAdType(rix::AdUnitType::Rewarded), "rewarded");
  // Numbers outside the three named types give empty text and not some default name.
  EXPECT_EQ(StringUtils::GetAdType(3), "");
  EXPECT_EQ(StringUtils::GetAdType(-1), "");
}

TEST(StringUtilsTest, ValueOrOriginalTurnsEscapesIntoControlCharacters) {
  // Null and empty values fall back to the original. In these literals a doubled backslash is one
  // character, so "one\\ntwo" holds a backslash and an n, which become one line feed. Only \n and
  // \r are turned here; \t and a lone trailing backslash stay. In the last row the first of two
  // backslashes is kept, and the second joins the n to make the line feed.
  struct Case {
    const char* value;
    const char* original;
    const char* expected;
  } cases[] = {
      {nullptr, "orig", "orig"},
      {"", "orig", "orig"},
      {"plain", "orig", "plain"},
      {"one\\ntwo", "", "one\ntwo"},
      {"a\\r\\nb", "", "a\r\nb"},
      {"tab\\t stays", "", "tab\\t stays"},
      {"ends with \\", "", "ends with \\"},
      {"\\\\n", "", "\\\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(null)");
    EXPECT_EQ(StringUtils::GetValueOrOriginal(c.value, c.original), c.expected);
  }
}

// 8-4-4-4-12 lower-case hex, version nibble 4, variant 10xx.
bool IsV4Guid(const std::string& g) {
  // 32 hex digits and 4 dashes make 36 characters. Checking the length first also keeps the fixed
  // indexes 14 and 19 below in range.
  if (g.size() != 36) return false;
  for (size_t i = 0; i < g.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // One comparison covers both mistakes: a missing dash at the four positions and a stray dash
    // anywhere else.
    if (dash != (g[i] == '-')) return false;
    // The cast is needed because the character functions are undefined for negative values, which
    // a plain char may hold.
    if (!dash && !std::isxdigit(static_cast<unsigned char>(g[i]))) return false;
    if (!dash && std::isupper(static_cast<unsigned char>(g[i]))) return false;
  }
  // Index 14 opens the third group and holds the version. Index 19 opens the fourth group; its top
  // bits 10 leave only the digits 8, 9, a and b.
  return g[14] == '4' && std::string("89ab").find(g[19]) != std::string::npos;
}

TEST(GuidTest, NewGuidsAreVersion4TextAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string g = rix::Guid::NewGuid();
    ASSERT_TRUE(IsV4Guid(g)) << g;
    seen.insert(g);
  }
  // The set drops duplicates, so a single repeated value would leave 999.
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(DeviceUtilsTest, TabletNeedsSizeDiagonalAndAPhonePlatform) {
  struct Case {
    int w, h;
    // Pixels along the diagonal divided by the density give inches: 1280 by 800 is about 1509
    // pixels, so 7.5 inches at 200 and 4.7 at 320. The turned 800 by 1280 row must count the same.
    // The 799 by 700 row measures about 10.6 inches and still fails on its pixels, and a density
    // of 0 must give false.
    float dpi;
    RuntimePlatform platform;
    bool tablet;
  } cases[] = {
      {1280, 800, 200, RuntimePlatform::Android, true},   // about 7.5 inches
      {1280, 800, 320, RuntimePlatform::Android, false},  // about 4.7 inches
      {800, 1280, 200, RuntimePlatform::IPhonePlayer, true},
      {1280, 800, 200, RuntimePlatform::LinuxPlayer, false},
      {799, 700, 100, RuntimePlatform::Android, false},  // big diagonal, too few pixels
      {2048, 1536, 0, RuntimePlatform::Android, false},  // unknown density
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "@" + std::to_string(c.dpi));
    EXPECT_EQ(DeviceUtils::IsTablet(c.w, c.h, c.dpi, c.platform), c.tablet);
  }
}

TEST(DeviceUtilsTest, LocaleIsTheCountryOfTheDefaultLocale) {
  // The country is the part after the underscore, with the encoding and the modifier cut off. A
  // name without an underscore has none and gives empty text.
  EXPECT_EQ(DeviceUtils::CountryOfLocaleName("de_AT.UTF-8@euro"), "AT");
  EXPECT_EQ(DeviceUtils::CountryOfLocaleName("en_US"), "US");
  EXPECT_EQ(DeviceUtils::CountryOfLocaleName("C.UTF-8"), "");
  const char* saved = std::getenv("LC_ALL");
  // The text is copied before the variable is changed, since setenv may invalidate what getenv
  // returned. Afterwards the old pointer is only compared with null.
  std::string keep = saved ? saved : "";
  ::setenv("LC_ALL", "pt_BR.UTF-8", 1);
  EXPECT_EQ(DeviceUtils::GetLocale(), "BR");
  ::setenv("LC_ALL", "C", 1);
  // GetLocale puts "unknown" where CountryOfLocaleName alone would give empty text.
  EXPECT_EQ(DeviceUtils::GetLocale(), "unknown");
  // A variable that was unset before must be unset again; setting it to empty text would be a
  // different state for later tests.
  if (saved)
    ::setenv("LC_ALL", keep.c_str(), 1);
  else
    ::unsetenv("LC_ALL");
}

TEST(DeviceUtilsTest, DiskSpaceIsMinusOneOnAndroidAndRealElsewhere) {
  platform::ApplicationOptions android;
  android.platform = RuntimePlatform::Android;
  // The configuration belongs to the process and not to an object, so the calls below see this
  // platform until the next Configure, and Reset at the end undoes it for other tests.
  platform::Application::Configure(android);
  EXPECT_EQ(DeviceUtils::GetFreeDiskspace(), -1);
  EXPECT_EQ(DeviceUtils::GetTotalDiskspace(), -1);
  platform::ApplicationOptions desktop;
  desktop.platform = RuntimePlatform::LinuxPlayer;
  platform::Application::Configure(desktop);
  EXPECT_GT(DeviceUtils::GetTotalDiskspace(), 0);
  // Only the order of the two sizes can be checked, as the real numbers depend on the machine and
  // change while it runs.
  EXPECT_LE(DeviceUtils::GetFreeDiskspace(), DeviceUtils::GetTotalDiskspace());
  EXPECT_FALSE(DeviceUtils::HasUserAllowedPushNotifications());
  platform::Application::Reset();
}

TEST(NetworkUtilsTest, ReachabilityDecidesEachAnswer) {
  struct Case {
    NetworkReachability r;
    bool connected, wifi, carrier;
  } cases[] = {
      {NetworkReachability::NotReachable, false, false, false},
      {NetworkReachability::ReachableViaLocalAreaNetwork, true, true, false},
      {NetworkReachability::ReachableViaCarrierDataNetwork, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::NetworkReachabilityName(c.r));
    // Forces the answer, so the rows do not depend on the network of the machine running the test.
    platform::Application::SetInternetReachability(c.r);
    EXPECT_EQ(rix::InternetConnectionUtils::IsConnected(), c.connected);
    EXPECT_EQ(rix::NetworkUtils::IsConnectedViaWifi(), c.wifi);
    EXPECT_EQ(rix::NetworkUtils::IsConnectedViaCarrier(), c.carrier);
  }
  // Takes the forced value away again; otherwise the last row's carrier network would leak into
  // later tests.
  platform::Application::SetInternetReachability(std::nullopt);
}

}  // namespace

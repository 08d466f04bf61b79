/*
 * Checks an installed-app lookup that reads a text list of ids, one per line. The fixture points
 * the static list path at a fresh temporary folder, and the tests write the list through that same
 * path before querying it.
 */
#include "platform/services/installed_apps.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tools/backend/test_support.h"

using platform::InstalledApps;

namespace {

class InstalledAppsTest : public ::testing::Test {
 protected:
  InstalledAppsTest() { InstalledApps::SetListPath(dir.Path() + "/installed_apps.txt"); }
  // The path is static and outlives the fixture, so it is cleared before the member folder is
  // destroyed.
  ~InstalledAppsTest() override { InstalledApps::SetListPath(""); }
  // Opening truncates, so a call replaces the list; the temporary stream closes with the
  // statement, before the next lookup reads.
  void Write(const std::string& text) { std::ofstream(InstalledApps::ListPath()) << text; }

  backend::TempDir dir;
};

TEST_F(InstalledAppsTest, ListedIdsAreInstalledWholeLinesOnly) {
  Write("# apps on this test phone\ncom.rix.towerstack\n  com.rix.jelly  # spaces around\n\n");
  EXPECT_TRUE(InstalledApps::IsAppInstalled("com.rix.towerstack"));
  EXPECT_TRUE(InstalledApps::IsAppInstalled("com.rix.jelly"));
  EXPECT_FALSE(InstalledApps::IsAppInstalled("com.rix.tower"));  // a prefix is another app
  EXPECT_FALSE(InstalledApps::IsAppInstalled("com.rix.towerstack.pro"));
  EXPECT_FALSE(InstalledApps::IsAppInstalled("# apps on this test phone"));
  EXPECT_FALSE(InstalledApps::IsAppInstalled(""));
}

TEST_F(InstalledAppsTest, NoListMeansNothingElseIsInstalledAndChangesAreSeenAtOnce) {
  EXPECT_FALSE(InstalledApps::IsAppInstalled("com.rix.towerstack"));
  Write("com.rix.towerstack\n");
  EXPECT_TRUE(InstalledApps::IsAppInstalled("com.rix.towerstack"));
  Write("");
  EXPECT_FALSE(InstalledApps::IsAppInstalled("com.rix.towerstack"));
}

}  // namespace

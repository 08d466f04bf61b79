// The game executable's command line: values that are no time or size are refused with a message
// naming the option, and the files and folder it names are checked before the run starts.
#include "apps/game/options.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

// One refused command line. The error text has to contain `mentions` as a substring, which is the
// option itself except in the row where two options clash; `name` labels the row in a failure.
struct BadArgs {
  const char* name;
  std::vector<std::string> args;
  const char* mentions;
};

TEST(GameOptionsTest, RefusesValuesThatAreNoTimeOrCount) {
  // The rows fail for different reasons: 1e309 lies beyond the largest double, about 1.8e308,
  // while 9223372036854775807 still fits a signed 64-bit integer and a year of seconds is an
  // ordinary number, so those two must be refused for their size.
  const BadArgs cases[] = {
      {"nan seconds", {"--seconds", "nan"}, "--seconds"},
      {"overflowing seconds", {"--seconds", "1e309"}, "--seconds"},
      {"infinite seconds", {"--seconds", "inf"}, "--seconds"},
      {"a year of seconds", {"--seconds", "31536000"}, "--seconds"},
      {"negative seconds", {"--seconds", "-1"}, "--seconds"},
      {"endless frames", {"--frames", "9223372036854775807"}, "--frames"},
      {"nan frame time", {"--fixed-dt", "nan"}, "--fixed-dt"},
      {"nan screenshot time", {"--screenshot", "nan:a.png"}, "--screenshot"},
      {"overflowing screenshot time", {"--screenshot", "1e400:a.png"}, "--screenshot"},
      {"both limits", {"--frames", "2", "--seconds", "1"}, "exclude"},
      {"missing value", {"--input"}, "--input"},
      {"unknown option", {"--levle", "3"}, "--levle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(app::ParseOptions(c.args, error).has_value());
    EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
  }
  std::string error;
  auto ok = app::ParseOptions({"--seconds", "604800", "--fixed-dt", "0.02", "--screenshot",
                               "2.5:shot.png", "--frames", "0"},
                              error);
  EXPECT_FALSE(ok.has_value());  // --frames and --seconds together
  // 604800 seconds are seven days. They are accepted while the 31536000 above are not, so the
  // upper limit lies between the two.
  ok = app::ParseOptions({"--seconds", "604800", "--screenshot", "2.5:shot.png"}, error);
  ASSERT_TRUE(ok.has_value()) << error;
  // Exact comparison works because 604800 and 2.5 both have an exact binary representation.
  EXPECT_EQ(*ok->seconds, 604800.0);
  EXPECT_EQ(ok->screenshots.at(0).time, 2.5);
}

TEST(GameOptionsTest, UsageExplainsEveryOption) {
  const std::string usage = app::Usage();
  for (const char* option :
       {"--data-dir", "--settings", "--headless", "--frames", "--seconds", "--fixed-dt", "--input",
        "--screenshot", "--log-level", "--window", "--scene", "--assets-dir", "--help"}) {
    // Each option starts an entry of its own, and the entry explains it in a few words.
    const size_t at = usage.find(option);
    // Ends the test here, since substr would throw for a start position of npos.
    ASSERT_NE(at, std::string::npos) << option;
    // An entry runs up to the next line that starts with two spaces and a dash. The last entry has
    // no such line, and npos as the length then makes substr take the rest of the text.
    const size_t next = usage.find("\n  -", at);
    const std::string entry = usage.substr(at, next == std::string::npos ? next : next - at);
    EXPECT_GE(std::count(entry.begin(), entry.end(), ' '), 6) << entry;
  }
  EXPECT_NE(usage.find("RIX_PAYLOAD_KEY"), std::string::npos);
  EXPECT_NE(usage.find("scripts/run"), std::string::npos);
}

class GamePathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir_ / "input.txt") << "1.0 down 10 10\n";
    std::ofstream(dir_ / "file") << "x";
  }
  void TearDown() override {
    // The folder exists only after the read-only check at the end of the test has run, so the
    // error code overload is used: it reports a missing path without throwing.
    std::error_code ec;
    std::filesystem::permissions(dir_ / "locked", std::filesystem::perms::owner_all, ec);
  }
  test_support::TempDir tmp_{"game-paths"};
  // Initialised from tmp_, so it must stay declared after it.
  const std::filesystem::path dir_ = tmp_.path();
};

TEST_F(GamePathsTest, InputMustBeAReadableFileAndTheDataFolderWritable) {
  struct Case {
    const char* name;
    std::string input;
    std::string data;
    const char* mentions;  // nullptr: accepted
  };
  const std::string data = (dir_ / "data").string();
  // An empty input path counts as no input and passes. The second row names two folder levels that
  // do not exist yet, so a missing data folder is no reason to refuse.
  const Case cases[] = {
      {"good", (dir_ / "input.txt").string(), data, nullptr},
      {"no input, new folder", "", (dir_ / "new" / "deeper").string(), nullptr},
      {"input is a folder", dir_.string(), data, "is not a file"},
      {"input missing", (dir_ / "none.txt").string(), data, "does not exist"},
      {"data folder under a file", "", (dir_ / "file" / "data").string(), "cannot be made"},
      {"data folder is a file", "", (dir_ / "file").string(), "data folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app::Options o;
    o.inputFile = c.input;
    std::string error;
    const bool ok = app::CheckPaths(o, c.data, error);
    if (!c.mentions) {
      EXPECT_TRUE(ok) << error;
      continue;
    }
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
  }
  if (geteuid() != 0) {  // root writes into a read-only folder all the same
    std::filesystem::create_directories(dir_ / "locked");
    // The mode is replaced, not extended: read and execute let the owner list and enter the
    // folder, but without write nothing can be created in it.
    std::filesystem::permissions(
        dir_ / "locked", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    app::Options o;
    std::string error;
    EXPECT_FALSE(app::CheckPaths(o, (dir_ / "locked").string(), error));
    EXPECT_NE(error.find("not writable"), std::string::npos) << error;
  }
}

}  // namespace

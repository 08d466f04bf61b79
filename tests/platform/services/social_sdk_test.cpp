// The social SDK adapter: initialisation with and without an app id, where the app id comes
// from, app activations before and after, and what it records.
#include "platform/services/social_sdk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/engine/engine.h"
#include "platform/engine/resources.h"
#include "tests/platform/services/service_test_support.h"

namespace {

namespace fs = std::filesystem;
using platform::SocialSdk;

// The SDK is a single shared instance, so it is reset before and after each test. The asset root
// is shared as well and is put back because one test moves it.
class SocialSdkTest : public ::testing::Test {
 protected:
  // Members are built before this body runs, so the reset already happens with the temporary data
  // folder set and the log captured.
  SocialSdkTest() { SocialSdk::Instance().Reset(); }
  ~SocialSdkTest() override {
    SocialSdk::Instance().Reset();
    platform::Resources::SetRoot(ASSETS_DIR);
  }

  // Starts the SDK; the number of completions after `frames` frames.
  int InitAndRun(int frames = 3) {
    // A count rather than a flag, so that a completion delivered twice over the frames gives 2 and
    // fails the callers, which expect 1.
    int completions = 0;
    SocialSdk::Instance().Init([&] { ++completions; });
    EXPECT_EQ(completions, 0) << "completed inside Init";
    EXPECT_TRUE(SocialSdk::Instance().IsInitializing());
    engine_.RunFrames(frames, 0.02f);
    return completions;
  }

  services_test::DataDir data_;
  services_test::LogCapture log_;
  platform::Engine engine_;
};

// The record must hold the calls in the order made, including the one before Configure. The
// indices below rely on it: 0 is SetLimitEventUsage, 2 Init, 3 InitComplete and 4 ActivateApp.
TEST_F(SocialSdkTest, InitializesWithAConfiguredAppId) {
  SocialSdk& sdk = SocialSdk::Instance();
  sdk.SetLimitEventUsage(false);
  sdk.Configure("987654321");
  EXPECT_FALSE(sdk.IsInitialized());
  EXPECT_EQ(InitAndRun(), 1);
  EXPECT_TRUE(sdk.IsInitialized());
  EXPECT_FALSE(sdk.IsInitializing());
  sdk.ActivateApp();
  EXPECT_FALSE(log_.Contains("ActivateApp before"));

  auto lines = services_test::ReadJsonLines(sdk.LogPath());
  ASSERT_EQ(sdk.LogPath(), data_.Path() + "/social_sdk.jsonl");
  std::vector<std::string> ops;
  for (const auto& l : lines) ops.push_back(l["op"]);
  EXPECT_EQ(ops, (std::vector<std::string>{"SetLimitEventUsage", "Configure", "Init",
                                           "InitComplete", "ActivateApp"}));
  EXPECT_EQ(lines[0]["limit"], false);
  EXPECT_EQ(lines[2]["app_id_set"], true);
  EXPECT_EQ(lines[3]["initialized"], true);
  EXPECT_EQ(lines[4]["initialized"], true);
}

// The completion runs once even when there is no id, so a caller must ask IsInitialized and not
// take the callback as success.
TEST_F(SocialSdkTest, EmptyAppIdCompletesUninitialized) {
  SocialSdk& sdk = SocialSdk::Instance();
  sdk.Configure("");
  EXPECT_EQ(InitAndRun(), 1);
  EXPECT_FALSE(sdk.IsInitialized());
  EXPECT_TRUE(log_.Contains("no app id configured"));
  // A later Init with an id succeeds.
  sdk.Configure("123");
  EXPECT_EQ(InitAndRun(), 1);
  EXPECT_TRUE(sdk.IsInitialized());
}

// One activation comes before Init and one between Init and its completing frame. Both are
// recorded with initialized false, and the count of 2 after the frames shows that neither is
// replayed once the SDK is ready. Init also accepts a null completion.
TEST_F(SocialSdkTest, ActivateAppBeforeInitIsRecordedAndIgnored) {
  SocialSdk& sdk = SocialSdk::Instance();
  sdk.Configure("123");
  sdk.ActivateApp();
  EXPECT_TRUE(log_.Contains("ActivateApp before the SDK is initialised"));
  sdk.Init(nullptr);
  sdk.ActivateApp();  // still initialising
  engine_.RunFrames(2, 0.02f);
  EXPECT_TRUE(sdk.IsInitialized());
  auto activations = services_test::Ops(services_test::ReadJsonLines(sdk.LogPath()), "ActivateApp");
  ASSERT_EQ(activations.size(), 2u);
  EXPECT_EQ(activations[0]["initialized"], false);
  EXPECT_EQ(activations[1]["initialized"], false);
}

TEST_F(SocialSdkTest, AppIdComesFromTheSettingsAssetUnlessConfigured) {
  SocialSdk& sdk = SocialSdk::Instance();
  // The shipped asset carries a development id.
  EXPECT_EQ(InitAndRun(), 1);
  EXPECT_TRUE(sdk.IsInitialized());
  EXPECT_FALSE(sdk.AppId().empty());

  backend::TempDir assets;
  fs::create_directories(assets.Path() + "/settings");
  const std::string file = assets.Path() + "/settings/SocialSdk.json";
  // Each row gives the asset's text, the app id expected from it and the message expected in the
  // log, with nullptr where no message is checked. A numeric id is valid JSON but not text, so it
  // is refused, while malformed JSON is reported like a missing file.
  struct Case {
    const char* text;  // nullptr: no file
    const char* appId;
    const char* logged;
  } cases[] = {
      {R"({"AppId": "5550001"})", "5550001", nullptr},
      {R"({"AppId": ""})", "", "no app id configured"},
      {R"({"AppId": 5550001})", "", "no text \"AppId\""},
      {R"(["5550001"])", "", "no text \"AppId\""},
      {"{oops", "", "no settings asset"},
      {nullptr, "", "no settings asset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(no file)");
    fs::remove(file);
    if (c.text) std::ofstream(file) << c.text;
    platform::Resources::SetRoot(assets.Path());
    // Reset and Clear keep the rounds apart. Neighbouring rows expect the same message, so without
    // clearing the log a line from the previous round could satisfy the check.
    sdk.Reset();
    log_.Clear();
    EXPECT_EQ(InitAndRun(), 1);
    EXPECT_EQ(sdk.AppId(), c.appId);
    // Initialisation succeeds exactly when the id is not empty, whatever made it empty.
    EXPECT_EQ(sdk.IsInitialized(), std::string(c.appId) != "");
    if (c.logged) {
      EXPECT_TRUE(log_.Contains(c.logged));
    }
  }
  // Configure wins over the asset.
  std::ofstream(file) << R"({"AppId": "5550001"})";
  platform::Resources::SetRoot(assets.Path());
  sdk.Reset();
  // An empty id still counts as configured: it hides the asset's 5550001, so Init completes
  // without initialising.
  sdk.Configure("");
  EXPECT_EQ(InitAndRun(), 1);
  EXPECT_FALSE(sdk.IsInitialized());
}

// Reset falls between Init and the frame that would complete it, so the callback must be dropped,
// not merely delayed.
TEST_F(SocialSdkTest, ResetDropsACompletionOnItsWay) {
  SocialSdk& sdk = SocialSdk::Instance();
  sdk.Configure("123");
  bool called = false;
  sdk.Init([&] { called = true; });
  sdk.Reset();
  engine_.RunFrames(3, 0.02f);
  EXPECT_FALSE(called);
  EXPECT_FALSE(sdk.IsInitialized());
}

// The exception must not escape RunFrames, and the SDK counts as initialised although its handler
// failed.
TEST_F(SocialSdkTest, ACompletionThatThrowsIsLogged) {
  SocialSdk& sdk = SocialSdk::Instance();
  sdk.Configure("123");
  sdk.Init([] { throw std::runtime_error("handler broke"); });
  engine_.RunFrames(2, 0.02f);
  EXPECT_TRUE(sdk.IsInitialized());
  EXPECT_TRUE(log_.Contains("handler broke"));
}

}  // namespace

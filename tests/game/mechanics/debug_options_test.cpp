// The debug options: what the panel lists, that each property reads and writes exactly the stored
// value it names (on disk at once), that each action makes its one call, the change events, a
// restart into a level chosen from the panel, and the release build's hidden panel.
#include "game/mechanics/debug_options.h"

#include <filesystem>
#include <map>
#include <sstream>

#include "game/flow/camera_controller.h"
#include "game/flow/game_config.h"
#include "game/flow/level_manager.h"
#include "game/ui/ui_ingame.h"
#include "platform/engine/camera.h"
#include "platform/input/input_script.h"
#include "platform/ui/debug_panel.h"
#include "platform/ui/graphic.h"
#include "platform/ui/ui_system.h"
#include "sdk/consent/gdpr_ui.h"
#include "tests/support/flow_fixture.h"

namespace {

using flowtest::FlowTest;
using game::DebugOptions;
using game::PlayerConfig;
using platform::DebugOptionKind;
using platform::DebugPanel;
using platform::DebugPanelPart;

// Fixture for all the tests below. It starts the debug options over a fresh panel, looks options
// up by name, and detects what an option wrote by comparing two snapshots of the preference store.
// A second store read from the file shows what would survive a restart.
class DebugOptionsTest : public FlowTest {
 protected:
  DebugOptionsTest() {
    platform::RegisterUiTypes();
    // The privacy settings option opens the consent screens, which come from their template.
    rix::RegisterConsentTypes();
    std::filesystem::copy(std::filesystem::path(ASSETS_DIR) / "Prefabs", assets_ / "Prefabs",
                          std::filesystem::copy_options::recursive);
    // The panel is reached through static calls, so its state outlives a single test. It is
    // cleared here before OnStartup fills it, and again in the destructor so that nothing reaches
    // the next test.
    DebugPanel::Reset();
    DebugOptions::OnStartup();
  }
  ~DebugOptionsTest() override { DebugPanel::Reset(); }

  // Searches by name alone and ignores the category, so option names have to stay unique across
  // the whole panel. The reference points into the live container.
  const platform::DebugOption& Option(const std::string& name) {
    for (const auto& o : DebugOptions::Current().Container()->options())
      if (o.name == name) return o;
    ADD_FAILURE() << "no option " << name;
    // ADD_FAILURE does not leave the function, so a reference must still be returned. The static
    // object keeps that reference valid after the return.
    static platform::DebugOption none;
    return none;
  }

  // Every entry of the preference store as it is now (sealed values included).
  static std::map<std::string, std::string> Snapshot() {
    std::map<std::string, std::string> out;
    auto& store = platform::PlayerPrefs::Store();
    for (const auto& key : store.Keys())
      out[key] = store.HasKey(key) ? store.GetString(key, "<not text>") : "";
    return out;
  }
  // Lists the keys that differ between two snapshots. The first pass takes added and altered
  // entries, the second only entries that have gone, so no key appears twice. With before {a:1,
  // b:2, d:5} and after {a:1, b:3, c:4} the result is b, c, d.
  static std::vector<std::string> Changed(const std::map<std::string, std::string>& before,
                                          const std::map<std::string, std::string>& after) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : after) {
      auto it = before.find(k);
      if (it == before.end() || it->second != v) keys.push_back(k);
    }
    for (const auto& [k, v] : before)
      if (!after.count(k)) keys.push_back(k);
    return keys;
  }

  // The store as the next start would read it from disk.
  platform::PreferenceStore OnDisk() {
    // A new store object built from the file shares nothing with the one in memory, so a value
    // that was set but not yet written out does not show up here.
    return platform::PreferenceStore(temp_.path() / "data" / "prefs.json");
  }
};

// One row per stored property. Numbers of every kind travel as double and are cast to the option's
// own type in the test; for a Bool, 0 is false and anything else true. The two values must differ,
// or the getter check could pass on what the setter left behind.
struct PropertyCase {
  const char* option;
  // The plain preference key, which need not match the option name: Progress is kept under
  // CurrentLevelIndex and IsTest under _isTest.
  const char* key;
  DebugOptionKind kind;
  double written;      // set through the panel's setter
  double storedOther;  // written straight to the store, then read back through the getter
  float* cached;       // the cached copy the setter also refreshes, if any
};

class DebugOptionProperties : public DebugOptionsTest,
                              public ::testing::WithParamInterface<PropertyCase> {};

}  // namespace

TEST_F(DebugOptionsTest, ListsEveryOptionUnderItsCategory) {
  struct Listed {
    std::string category, name;
    DebugOptionKind kind;
    // The defaulted comparison covers category, name and kind together, so an option moved to
    // another category or given another type counts as a mismatch.
    bool operator==(const Listed&) const = default;
  };
  using K = DebugOptionKind;
  // The order counts as well as the content, since entries are compared index by index. A new
  // option has to be inserted here at the position where it is listed.
  const std::vector<Listed> expected = {
      {"Ads", "TryShowInter", K::Action},
      {"Ads", "TryShowRewarded", K::Action},
      {"Ads", "HideBanner", K::Action},
      {"Ads", "DestroyBanner", K::Action},
      {"Ads", "ShowBanner", K::Action},
      {"GDPR", "ShowGDPRSettings", K::Action},
      {"Rate Us", "ShowRateUs", K::Action},
      {"Rate Us", "ForceShowRateUs", K::Action},
      {"GamePlay", "Restart", K::Action},
      {"GamePlay", "Progress", K::Int},
      {"GamePlay", "ChainMode", K::Int},
      {"GamePlay", "IsTest", K::Bool},
      {"GamePlay", "IsDebug", K::Bool},
      {"GamePlay", "TestLevelID", K::Int},
      {"InGameSetings", "CompletePercentRef", K::Float},
      {"InGameSetings", "KeySawCompletePercentRef", K::Float},
      {"InGameSetings", "SpeedCoeff", K::Float},
      {"Vibration", "PickerDropVibrationCount", K::Int},
  };
  std::vector<Listed> listed;
  for (const auto& o : DebugOptions::Current().Container()->options())
    listed.push_back({o.category, o.name, o.kind});
  // A wrong count does not stop the test. The loop runs to the shorter length, so it stays in
  // range and still names the first place where the lists part; if the second option were missing,
  // the mismatches would start at index 1.
  EXPECT_EQ(listed.size(), expected.size());
  for (size_t i = 0; i < std::min(listed.size(), expected.size()); ++i)
    EXPECT_TRUE(listed[i] == expected[i])
        << i << ": " << listed[i].category << "/" << listed[i].name << " instead of "
        << expected[i].category << "/" << expected[i].name;
}

// The write changes the one stored entry the option names, and nothing else; it is on disk at
// once; the read comes from that entry.
TEST_P(DebugOptionProperties, ReadsAndWritesExactlyItsStoredValue) {
  const PropertyCase& c = GetParam();
  const platform::DebugOption& o = Option(c.option);
  ASSERT_EQ(o.kind, c.kind);
  // Saving comes before the write under test, so this call cannot be what puts the new value on
  // disk. The setter has to do that itself.
  platform::PlayerPrefs::Save();
  auto before = Snapshot();
  switch (c.kind) {
    case DebugOptionKind::Bool:
      o.setBool(c.written != 0);
      break;
    case DebugOptionKind::Int:
      o.setInt(static_cast<int32_t>(c.written));
      break;
    case DebugOptionKind::Float:
      o.setFloat(static_cast<float>(c.written));
      break;
    default:
      // FAIL returns from the test, so an Action row never reaches the second switch.
      FAIL();
  }
  // Snapshots hold the store's own keys, so the plain key is translated before comparing. The
  // written value must differ from what the entry held at the start, otherwise no change is found
  // and the list is empty.
  const std::string stored = platform::ObscuredPrefs::Store().StoredKeyFor(c.key);
  EXPECT_EQ(Changed(before, Snapshot()), std::vector<std::string>{stored});

  platform::PreferenceStore disk = OnDisk();
  platform::ObscuredStore sealed(disk, "flow-test-device");
  switch (c.kind) {
    case DebugOptionKind::Bool:
      // The fallback is the opposite of the expected value, so a missing entry cannot pass: for
      // written 1 the fallback is false while true is expected. The -1 in the numeric cases serves
      // the same end, as no row writes -1.
      EXPECT_EQ(sealed.GetBool(c.key, c.written == 0), c.written != 0);
      // Goes around the option's setter, so the getter passes only if it reads the store again.
      platform::ObscuredPrefs::SetBool(c.key, c.storedOther != 0);
      EXPECT_EQ(o.getBool(), c.storedOther != 0);
      break;
    case DebugOptionKind::Int:
      EXPECT_EQ(sealed.GetInt(c.key, -1), static_cast<int32_t>(c.written));
      platform::ObscuredPrefs::SetInt(c.key, static_cast<int32_t>(c.storedOther));
      EXPECT_EQ(o.getInt(), static_cast<int32_t>(c.storedOther));
      break;
    case DebugOptionKind::Float:
      EXPECT_FLOAT_EQ(sealed.GetFloat(c.key, -1), static_cast<float>(c.written));
      if (c.cached) {
        EXPECT_FLOAT_EQ(*c.cached, static_cast<float>(c.written));
      }
      // For CompletePercentRef the setter has left 0.45 in the cached copy while the store now
      // gets 0.1. A getter that returned the cached copy would fail here.
      platform::ObscuredPrefs::SetFloat(c.key, static_cast<float>(c.storedOther));
      EXPECT_FLOAT_EQ(o.getFloat(), static_cast<float>(c.storedOther));
      break;
    default:
      break;
  }
}

// The option name becomes the test's name suffix, so it must be unique in this list and hold only
// letters, digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(
    Cases, DebugOptionProperties,
    ::testing::Values(
        PropertyCase{"Progress", "CurrentLevelIndex", DebugOptionKind::Int, 17, 4, nullptr},
        PropertyCase{"ChainMode", "ChainModeEnabled", DebugOptionKind::Int, 1, 0, nullptr},
        PropertyCase{"IsTest", "_isTest", DebugOptionKind::Bool, 1, 0, nullptr},
        PropertyCase{"IsDebug", "IsDebug", DebugOptionKind::Bool, 1, 0, nullptr},
        PropertyCase{"TestLevelID", "TestLevelID", DebugOptionKind::Int, 1003, 2, nullptr},
        PropertyCase{"CompletePercentRef", "CompletePercent", DebugOptionKind::Float, 0.45, 0.1,
                     &PlayerConfig::CompletePercent},
        PropertyCase{"KeySawCompletePercentRef", "KeySawCompletePercent", DebugOptionKind::Float,
                     0.35, 0.12, &PlayerConfig::KeySawCompletePercent},
        PropertyCase{"SpeedCoeff", "SpeedCoeff", DebugOptionKind::Float, 12, 7,
                     &PlayerConfig::SpeedCoeff},
        PropertyCase{"PickerDropVibrationCount", "PickerDropVibrationCount", DebugOptionKind::Int,
                     7, 30, nullptr}),
    [](const auto& info) { return std::string(info.param.option); });

struct ActionCase {
  const char* option;
  const char* call;
  const char* args;
};

class DebugOptionActions : public DebugOptionsTest,
                           public ::testing::WithParamInterface<ActionCase> {};

// Each action makes exactly its one call and stores nothing.
TEST_P(DebugOptionActions, MakesExactlyItsCall) {
  const ActionCase& c = GetParam();
  auto before = Snapshot();
  // Clears the record right before the run, so calls made during startup are not counted.
  game::sdk::ClearCalls();
  Option(c.option).run();
  // Stops the test on a wrong count, which keeps the indexing below from reading an empty list.
  ASSERT_EQ(game::sdk::Calls().size(), 1u);
  EXPECT_EQ(game::sdk::Calls()[0].name, c.call);
  EXPECT_EQ(game::sdk::Calls()[0].args, c.args);
  EXPECT_TRUE(Changed(before, Snapshot()).empty());
}

// ShowRateUs and ForceShowRateUs make the same call and differ only in the recorded argument, so
// the args column is what tells them apart. Restart is not in this table; it has its own tests
// below.
INSTANTIATE_TEST_SUITE_P(
    Cases, DebugOptionActions,
    ::testing::Values(ActionCase{"TryShowInter", "RixAds.ShowInterstitial", "false"},
                      ActionCase{"TryShowRewarded", "RixAds.ShowRewardedVideo", "debug_test"},
                      ActionCase{"HideBanner", "RixAds.HideBanner", ""},
                      ActionCase{"DestroyBanner", "RixAds.DestroyBanner", ""},
                      ActionCase{"ShowBanner", "RixAds.ShowBanner", ""},
                      ActionCase{"ShowGDPRSettings", "GDPRUI.ActivateSettingsPanel", ""},
                      ActionCase{"ShowRateUs", "Rix.ShowRateUs", "false"},
                      ActionCase{"ForceShowRateUs", "Rix.ShowRateUs", "true"}),
    [](const auto& info) { return std::string(info.param.option); });

TEST_F(DebugOptionsTest, ShowGDPRSettingsOpensThePrivacySettingsPanel) {
  DebugOptions::Current().ShowGDPRSettings();
  rix::GDPRUI* ui = rix::GDPRUI::Instance();
  ASSERT_NE(ui, nullptr);
  // The panel reference is checked before it is followed, so a template without the panel gives a
  // failed assertion instead of a bad access.
  ASSERT_TRUE(ui->SettingsPanelOff.IsAlive());
  EXPECT_TRUE(ui->SettingsPanelOff->gameObject()->activeSelf())
      << "without a consent result the panel without ads consent shows";
}

TEST_F(DebugOptionsTest, OnPropertyChangedRaisesBothEventsAndSettersRaiseNone) {
  DebugOptions& d = DebugOptions::Current();
  std::vector<std::string> typed, standard;
  auto t1 = d.OptionChanged.Subscribe([&](DebugOptions* sender, const std::string& name) {
    EXPECT_EQ(sender, &d);
    typed.push_back(name);
  });
  auto t2 = d.PropertyChanged.Subscribe(
      [&](platform::INotifyPropertyChanged* sender, const platform::PropertyChangedEventArgs& e) {
        EXPECT_EQ(sender, &d);
        standard.push_back(e.PropertyName);
      });
  // Both handlers are already attached when the setters run, so the empty lists show that setting
  // a value raises neither event. Only the explicit OnPropertyChanged call does.
  d.Progress(9);
  d.IsTest(true);
  EXPECT_TRUE(typed.empty());
  EXPECT_TRUE(standard.empty());
  d.OnPropertyChanged("Progress");
  EXPECT_EQ(typed, std::vector<std::string>{"Progress"});
  EXPECT_EQ(standard, std::vector<std::string>{"Progress"});
  // The handlers capture local variables by reference, while the options object lives on after the
  // test, so they must be detached before those locals go away.
  t1.Unsubscribe();
  t2.Unsubscribe();
}

TEST_F(DebugOptionsTest, RestartOutsideTheGameSceneIsLoggedNotACrash) {
  // This test creates no GameController, so there is no level to reload and the request must end
  // in a log line.
  DebugOptions::Current().Restart();
  EXPECT_TRUE(Logged("no level to restart"));
}

// A tester opens the panel, raises the progress and restarts: the level of the new progress
// plays, and the panel is out of the way.
TEST_F(DebugOptionsTest, PanelProgressThenRestartPlaysThatLevel) {
  // The list is copied out of the parse result. Building a set from it writes each level once,
  // even if the order repeats an id.
  auto order = game::LevelOrderData::Parse(PlayerConfig::initialLevelOrderText())->LevelOrderList;
  for (int id : std::set<int>(order.begin(), order.end())) WriteLevel(id);
  auto* cam = platform::GameObject::Create("Main Camera");
  cam->transform()->setPosition({0, 0, -10});
  cam->AddComponent<platform::Camera>();
  cam->AddComponent<game::CameraController>();
  auto* hud = platform::GameObject::Create("HUD");
  auto* ui = hud->AddComponent<game::UIIngame>();
  ui->RestartButton =
      platform::GameObject::Create("RestartButton")->AddComponent<platform::Image>();
  auto* gc = platform::GameObject::Create("GameController")->AddComponent<game::GameController>();
  engine_.Frame(0.02f);
  // Looks the container up afresh on each call, because a restart replaces it. With no live level
  // it gives an empty string, which matches no level name.
  auto level = [&] {
    auto& c = gc->LevelManager->CurLevelContainer;
    return c.IsAlive() ? c->gameObject()->name() : std::string();
  };
  ASSERT_EQ(level(), "Level_" + std::to_string(order[0]));

  // Taps the centre of a panel part through scripted input and runs frames until the tap is
  // consumed. The ASSERT inside leaves only this lambda, so the test itself carries on after a
  // missing part.
  auto tap = [&](const char* category, const char* name, DebugPanelPart part) {
    auto r = DebugPanel::PartRect(category, name, part);
    ASSERT_TRUE(r) << name;
    // Converts screen pixels to the 1080 by 1920 space the script uses. On a screen 540 wide, a
    // centre at x 270 becomes 270 * 1080 / 540 = 540.
    platform::Vector2 at{(r->x + r->width / 2) * 1080.f / platform::Screen::width(),
                         (r->y + r->height / 2) * 1920.f / platform::Screen::height()};
    // Script times are absolute, so the press is stamped with the current time and the release
    // 0.05 s later, about three frames at 1/60 s.
    const float now = platform::Time::unscaledTime();
    std::ostringstream text;
    text << now << " down " << at.x << ' ' << at.y << '\n'
         << now + 0.05f << " up " << at.x << ' ' << at.y << '\n';
    platform::Input::SetScript(platform::InputScript::Parse(text.str()));
    // The frame limit ends the loop even if the script is never used up.
    for (int i = 0; i < 1000 && platform::Input::pendingScriptEvents() > 0; ++i)
      engine_.Frame(1.f / 60);
    engine_.Frame(1.f / 60);
  };
  DebugPanel::Open();
  engine_.Frame(1.f / 60);
  tap("GamePlay", "Progress", DebugPanelPart::Increment);
  tap("GamePlay", "Progress", DebugPanelPart::Increment);
  // Two increments give 3, so progress started at 1. It counts from 1 while the order list counts
  // from 0, which is why progress 3 plays order[2] after the restart.
  EXPECT_EQ(PlayerConfig::Progress(), 3);
  EXPECT_EQ(DebugPanel::ValueText("GamePlay", "Progress"), "3");
  EXPECT_EQ(level(), "Level_" + std::to_string(order[0])) << "the level changes on restart only";
  tap("GamePlay", "Restart", DebugPanelPart::Button);
  EXPECT_EQ(level(), "Level_" + std::to_string(order[2]));
  EXPECT_FALSE(DebugPanel::IsOpen());
  // Compares only the number of entries, which shows that no key exists in memory alone.
  EXPECT_EQ(OnDisk().Keys().size(), platform::PlayerPrefs::Store().Keys().size());
}

// The release setting of the game config hides the panel from players.
TEST_F(DebugOptionsTest, ReleaseBuildHidesThePanel) {
  // Checks the starting state first, so that the hidden panel further down can be put down to the
  // edited setting.
  EXPECT_FALSE(DebugPanel::IsHidden()) << "the repository's game config is a development build";
  {
    std::filesystem::path file = assets_ / "Data" / "GameConfig.json";
    std::ifstream in(file);
    auto doc = platform::Json::parse(in);
    // The same file is written next, so the reader is closed first. The unnamed output stream
    // closes at the end of its statement, so the new text is complete before anything loads it.
    in.close();
    doc["fields"]["ReleaseBuild"] = true;
    std::ofstream(file) << doc.dump();
  }
  // Loaded resources and settings are dropped before OnStartup runs again, so that it works from
  // the edited file and not from values read earlier.
  platform::Resources::UnloadAll();
  game::GameSettings::Reset();
  DebugOptions::OnStartup();
  EXPECT_TRUE(DebugPanel::IsHidden());
  // Tries both the F1 key and a direct Open call; the panel must still be closed after the two.
  platform::Input::FeedKey(platform::KeyCode::F1);
  engine_.Frame(1.f / 60);
  DebugPanel::Open();
  EXPECT_FALSE(DebugPanel::IsOpen());
}

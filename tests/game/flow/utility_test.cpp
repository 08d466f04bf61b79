// Shared utilities: random choice and shuffling, colour brightness, the coroutine manager, the
// singleton bases, and the vibration gate with the haptics adapter's record.
#include "game/flow/utility.h"

#include <fstream>
#include <numeric>
#include <set>
#include <thread>

#include "game/flow/coroutine_manager.h"
#include "game/flow/game_config.h"
#include "game/flow/player_data.h"
#include "game/flow/singletons.h"
#include "game/flow/vibrator_manager.h"
#include "tests/support/flow_fixture.h"

namespace {

using flowtest::FlowTest;
using game::CoroutineManager;
using game::Utility;
using platform::Color;

TEST(UtilityTest, RandomChoiceAndShuffling) {
  // An empty list has nothing to pick from, so the element type's default value comes back, 0 for
  // int, instead of a read past the end.
  EXPECT_EQ(Utility::GetRandom(std::vector<int>{}), 0);
  EXPECT_EQ(Utility::GetRandom(std::vector<std::string>{}), "");
  // The fixed seed makes the 200 draws repeatable. The set drops repeats, so the comparison holds
  // only if each of the three values came up and nothing else did.
  Utility::SeedGlobalRandom(7);
  std::set<int> seen;
  for (int i = 0; i < 200; ++i) seen.insert(Utility::GetRandom(std::vector<int>{4, 5, 6}));
  EXPECT_EQ(seen, (std::set<int>{4, 5, 6}));

  // This is a copy, not a reference, so it keeps the generator's state from before the shuffle.
  // Comparing two engines compares their states, so even one number drawn for a single-element
  // list would show.
  std::mt19937 before = Utility::ThreadSafeRandom::ThisThreadsRandom();
  std::vector<int> one{9};
  Utility::Shuffle(one);
  EXPECT_EQ(one, std::vector<int>{9});
  EXPECT_EQ(before, Utility::ThreadSafeRandom::ThisThreadsRandom()) << "nothing drawn";

  // With 50 distinct items an unchanged order has a chance of 1 in 50 factorial. The permutation
  // check then makes sure that no item was lost or doubled.
  std::vector<int> many(50);
  std::iota(many.begin(), many.end(), 0);
  auto shuffled = many;
  Utility::Shuffle(shuffled);
  EXPECT_NE(shuffled, many);
  EXPECT_TRUE(std::is_permutation(shuffled.begin(), shuffled.end(), many.begin()));

  // Each thread has its own generator.
  std::mt19937* mine = &Utility::ThreadSafeRandom::ThisThreadsRandom();
  // The join comes before the comparison, so the pointer is written before it is read. Only the
  // address is used afterwards, because the other thread's generator may end with its thread.
  std::mt19937* other = nullptr;
  std::thread([&] { other = &Utility::ThreadSafeRandom::ThisThreadsRandom(); }).join();
  EXPECT_NE(mine, other);

  std::vector<int> v{1, 2, 3};
  Utility::SwapItems(v, 0, 2);
  EXPECT_EQ(v, (std::vector<int>{3, 2, 1}));
  // Swapping an index with itself must leave the item as it was.
  Utility::SwapItems(v, 1, 1);
  EXPECT_EQ(v, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(Utility::SetY({1, 2, 3}, 9), (platform::Vector3{1, 9, 3}));
}

TEST(UtilityTest, ColourBrightness) {
  // A positive factor moves each channel that share of the way to 1, so 0 at 0.5 gives 0.5. A
  // negative one scales it down by 1 + factor, so 0.8 at -0.5 gives 0.4. Factor 0 keeps the
  // colour, and -1 gives black. The alpha passed in is dropped, and the result is opaque in each
  // case.
  struct Case {
    Color in;
    float factor;
    Color out;
  } cases[] = {
      {{0, 0, 0, 0.2f}, 0.5f, {0.5f, 0.5f, 0.5f, 1}},
      {{0.8f, 0.4f, 0.2f, 0.5f}, -0.5f, {0.4f, 0.2f, 0.1f, 1}},
      {{1, 1, 1, 1}, 0.3f, {1, 1, 1, 1}},
      {{0.2f, 0.6f, 1, 1}, 0, {0.2f, 0.6f, 1, 1}},
      {{0.5f, 0.5f, 0.5f, 1}, -1, {0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    Color r = Utility::ChangeColorBrightness(c.in, c.factor);
    EXPECT_NEAR(r.r, c.out.r, 1e-5);
    EXPECT_NEAR(r.g, c.out.g, 1e-5);
    EXPECT_NEAR(r.b, c.out.b, 1e-5);
    EXPECT_EQ(r.a, 1);
  }
  // Byte channels are first brought to the range 0 to 1: 102 / 255 = 0.4, and half of the
  // remaining 0.6 added gives 0.7.
  Color r = Utility::ChangeColorBrightness(game::Color32{255, 0, 102, 10}, 0.5f);
  EXPECT_NEAR(r.r, 1.0f, 1e-5);
  EXPECT_NEAR(r.g, 0.5f, 1e-5);
  EXPECT_NEAR(r.b, 0.7f, 1e-5);
  EXPECT_EQ(r.a, 1);
}

class CoroutineTest : public FlowTest {};

TEST_F(CoroutineTest, DelaysRunOnTheirOwnClock) {
  std::vector<std::string> ran;
  // The three callbacks write to one list, so the checks below see their order as well as whether
  // they ran.
  CoroutineManager::DoAfterGivenTime(0.5f, [&] { ran.push_back("scaled"); });
  CoroutineManager::DoAfterGivenUnscaledTime(0.5f, [&] { ran.push_back("unscaled"); });
  CoroutineManager::DoAfterFixedUpdate([&] { ran.push_back("fixed"); });
  auto* host = platform::GameObject::Find("~CoroutineManager");
  ASSERT_NE(host, nullptr) << "made on first use";
  EXPECT_EQ(CoroutineManager::Instance()->gameObject(), host);

  // 30 frames of 0.02 s make 0.6 s of real time, past the 0.5 s delay, while scaled time does not
  // move. The fixed update callback waits too, since fixed steps follow scaled time.
  platform::Time::setTimeScale(0);
  engine_.RunFrames(30, 0.02f);
  EXPECT_EQ(ran, std::vector<std::string>{"unscaled"}) << "scaled delays stand still";
  platform::Time::setTimeScale(1);
  // Two frames add 0.04 s of scaled time, enough for a fixed step but far short of the scaled
  // delay. The next 30 frames bring it to 0.64 s.
  engine_.RunFrames(2, 0.02f);
  EXPECT_EQ(ran, (std::vector<std::string>{"unscaled", "fixed"}));
  engine_.RunFrames(30, 0.02f);
  EXPECT_EQ(ran, (std::vector<std::string>{"unscaled", "fixed", "scaled"}));

  auto h = CoroutineManager::DoAfterGivenTime(0.1f, [&] { ran.push_back("stopped"); });
  // Stopped before any frame runs. The 0.2 s that follow would be enough for the 0.1 s delay, so
  // the unchanged count shows that the callback was dropped.
  CoroutineManager::StopChildCoroutine(h);
  CoroutineManager::StopChildCoroutine(platform::RoutineHandle{});  // ignored
  engine_.RunFrames(10, 0.02f);
  EXPECT_EQ(ran.size(), 3u);

  CoroutineManager::StartChildCoroutine(
      "named", CoroutineManager::Wait(0.1f, [&] { ran.push_back("named"); }));
  // A routine started under a name can be stopped by that name, with no handle kept.
  CoroutineManager::StopChildCoroutine(std::string("named"));
  engine_.RunFrames(10, 0.02f);
  EXPECT_EQ(ran.size(), 3u);
}

TEST_F(CoroutineTest, MultipleCoroutinesRunOneAfterAnotherThenTheAction) {
  std::vector<std::string> ran;
  std::vector<platform::Routine> steps;
  // Creating a wait does not start its clock. The second 0.3 s begin when the first step ends, so
  // the whole chain needs about 0.6 s. Run side by side, both would be done at 0.4 s.
  steps.push_back(CoroutineManager::Wait(0.3f, [&] { ran.push_back("a"); }));
  steps.push_back(CoroutineManager::Wait(0.3f, [&] { ran.push_back("b"); }));
  CoroutineManager::StartChildCoroutine(CoroutineManager::ProcessMultipleCoroutines(
      std::move(steps), [&] { ran.push_back("done"); }));
  engine_.RunFrames(10, 0.02f);  // 0.2 s
  EXPECT_TRUE(ran.empty());
  engine_.RunFrames(10, 0.02f);  // 0.4 s: the first done, the second waits from there
  EXPECT_EQ(ran, std::vector<std::string>{"a"});
  engine_.RunFrames(15, 0.02f);
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "done"}));

  // With no steps the action runs inside the start call itself, which is why it is checked before
  // any frame runs.
  CoroutineManager::StartChildCoroutine(
      CoroutineManager::ProcessMultipleCoroutines({}, [&] { ran.push_back("empty"); }));
  EXPECT_EQ(ran.back(), "empty");

  // Disposing of the manager stops what runs on it.
  CoroutineManager::DoAfterGivenTime(0.1f, [&] { ran.push_back("late"); });
  // The delay still has 0.1 s to go here, and the 0.2 s run afterwards would let it fire if it had
  // survived.
  CoroutineManager::Dispose();
  engine_.RunFrames(10, 0.02f);
  EXPECT_EQ(ran.back(), "empty");
}

// ---- Singleton bases

class Placed : public game::SceneSingleton<Placed> {};

class SingletonTest : public FlowTest {};

TEST_F(SingletonTest, SceneSingletonIsFoundNeverMadeAndDuplicatesAreReported) {
  EXPECT_EQ(Placed::Instance(), nullptr);
  EXPECT_TRUE(Logged("[Singleton] An instance of (anonymous namespace)::Placed"));
  // Searches the scene directly, so the check does not depend on what Instance() reports.
  EXPECT_EQ(engine_.FindObjectOfType<Placed>(true), nullptr) << "none was made";

  auto* a = platform::GameObject::Create("A")->AddComponent<Placed>();
  EXPECT_EQ(Placed::Instance(), a);
  platform::GameObject::Create("B")->AddComponent<Placed>();
  // Clears the earlier messages, so the error expected at the end must have been logged after this
  // point.
  logs_.clear();
  EXPECT_EQ(Placed::Instance(), a) << "the cached one";
  // Destroying the cached object forces the next call to search again, and B is then the only one
  // left to find.
  platform::Object::DestroyImmediate(a->gameObject());
  Placed* b = Placed::Instance();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->gameObject()->name(), "B");

  platform::GameObject::Create("C")->AddComponent<Placed>();
  // B was the cached one. With it gone while C and D both exist, the next lookup has to search and
  // meets two candidates.
  platform::Object::DestroyImmediate(b->gameObject());
  platform::GameObject::Create("D")->AddComponent<Placed>();
  Placed::Instance();
  EXPECT_TRUE(LoggedError(
      "[Singleton] Something went really wrong  - there should never be more than 1 singleton! "
      "Reopening the scene might fix it."));
}

TEST_F(SingletonTest, TwoGameControllersUseTheFirst) {
  auto* first = platform::GameObject::Create("GC1")->AddComponent<game::GameController>();
  // Both controllers exist before the test asks for the instance. The duplicate is reported as an
  // error, yet the caller still gets a usable controller, the one made first.
  platform::GameObject::Create("GC2")->AddComponent<game::GameController>();
  EXPECT_EQ(game::GameController::Instance(), first);
  EXPECT_TRUE(LoggedError("there should never be more than 1 singleton"));
}

// ---- Vibration

class VibrationTest : public FlowTest {
 protected:
  VibrationTest() {
    auto* go = platform::GameObject::Create("GameController");
    controller_ = go->AddComponent<game::GameController>();
    // Fetched, not added here: the component comes along with the controller. The pointer stays
    // null if it does not, so the first test asserts it before use.
    vibrator_ = go->GetComponent<game::VibratorManager>();
  }
  // Reads the record afresh on each call, one entry per line. A file that cannot be opened gives
  // an empty list, because the first getline fails at once.
  std::vector<std::string> LogLines() {
    std::ifstream in(platform::Haptics::LogPath());
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  game::GameController* controller_;
  game::VibratorManager* vibrator_;
};

TEST_F(VibrationTest, StrictPulsesAlwaysThrottledOnesOncePerInterval) {
  ASSERT_NE(vibrator_, nullptr) << "added by the game controller";
  EXPECT_FLOAT_EQ(vibrator_->Frequency, 0.2f);
  // Has to be set before the first frame, since Start copies the value then.
  game::GameSettings::GameConfig()->HapticFreq = 0.1f;
  engine_.Frame(0.02f);  // Start: Frequency from the config, the clock starts
  EXPECT_FLOAT_EQ(vibrator_->Frequency, 0.1f);

  // True asks for a strict pulse. No frame runs between these two calls, so a throttled second
  // pulse would be refused.
  vibrator_->VibrateLight(true);
  vibrator_->VibrateHeavy(true);  // a moment after: strict still vibrates
  EXPECT_EQ(platform::Haptics::Count(platform::HapticType::LightImpact), 1);
  EXPECT_EQ(platform::Haptics::Count(platform::HapticType::HeavyImpact), 1);

  vibrator_->VibrateMedium(false);
  EXPECT_EQ(platform::Haptics::Count(platform::HapticType::MediumImpact), 0) << "too soon";
  // Six frames make 0.12 s, clearly past the 0.1 s interval; five would land right on its edge.
  engine_.RunFrames(6, 0.02f);  // 0.12 s later
  // Asking must not use up the interval: the first medium pulse after it still goes through, and
  // only the second is refused.
  EXPECT_TRUE(vibrator_->CheckAvailability(false));
  vibrator_->VibrateMedium(false);
  vibrator_->VibrateMedium(false);
  EXPECT_EQ(platform::Haptics::Count(platform::HapticType::MediumImpact), 1);

  auto lines = LogLines();
  // The refused medium pulses leave no entry, so there is one line for each of the three pulses
  // that went out, in call order.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("\"kind\":\"light\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("\"kind\":\"heavy\""), std::string::npos);
  EXPECT_NE(lines[2].find("\"kind\":\"medium\""), std::string::npos);
  auto j = nlohmann::json::parse(lines[2]);
  // One frame before the first pulses and six after them, at 0.02 s each, put the medium pulse at
  // 0.14 s.
  EXPECT_NEAR(j["t"].get<double>(), 0.14, 1e-3);
}

TEST_F(VibrationTest, DisabledVibrationSilencesEveryRequest) {
  engine_.Frame(0.02f);
  controller_->PlayerData->Model.VibrationDisabled = true;
  engine_.RunFrames(20, 0.02f);
  // A strict request ignores the interval, so its refusal can come only from the player's setting.
  EXPECT_FALSE(vibrator_->CheckAvailability(true));
  EXPECT_FALSE(vibrator_->CheckAvailability(false));
  vibrator_->VibrateLight(true);
  vibrator_->VibrateHeavy(false);
  EXPECT_EQ(platform::Haptics::TotalCount(), 0);
  EXPECT_TRUE(LogLines().empty());
}

}  // namespace

namespace {

class Tuning : public game::DataAssetSingleton<Tuning> {
 public:
  // The default differs from the 4 in the file, so the last check tells a loaded asset from a
  // fresh object.
  int value = 0;
};

TEST_F(SingletonTest, DataAssetSingletonIsTheLoadedAssetOfItsType) {
  // Ties the type name and field name used in the JSON to this class, so it has to come before the
  // load. Registering alone creates no instance.
  platform::TypeRegistry::RegisterAsset<Tuning>("Tuning",
                                                [](auto& f) { f.Field("value", &Tuning::value); });
  EXPECT_EQ(Tuning::instance(), nullptr);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the load reads it.
  std::ofstream(assets_ / "Tuning.json") << R"({"type": "Tuning", "fields": {"value": 4}})";
  // Kept in a local through the checks below, so the asset stays alive while its raw pointer is
  // compared and read.
  auto loaded = platform::Resources::Load<Tuning>("Tuning");
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(Tuning::instance(), loaded.get());
  EXPECT_EQ(Tuning::instance()->value, 4);
}

}  // namespace

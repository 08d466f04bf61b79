// RixCrossPromo against the real backend: the 60-day cache, the installed-app skip, the download
// into "RIXCrossVideos" under GameId + extension, the error paths, and file names from a server
// that must never leave the folder.
#include "sdk/crosspromo/rix_cross_promo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>

#include "sdk/crosspromo/cross_promotion_panel.h"
#include "tests/sdk/crosspromo/cross_promo_env.h"

using crosspromo_test::CrossPromoTest;
using crosspromo_test::kNow;
using rix::Constants;
using rix::RixCrossPromo;
namespace fs = std::filesystem;

namespace {

struct CacheAgeCase {
  const char* name;
  // Subtracted from the fixed clock to give the stored time. The 60-day values exceed 32 bits,
  // hence the wide type.
  int64_t ageMs;
  // Each expectation of the test compares with this flag or its opposite, so one body covers both
  // outcomes.
  bool kept;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures
// instead of its raw bytes.
void PrintTo(const CacheAgeCase& c, std::ostream* os) {
  *os << c.name;
}

class CacheAge : public CrossPromoTest, public ::testing::WithParamInterface<CacheAgeCase> {};

TEST_P(CacheAge, SixtyDaysToTheMillisecondKeepTheVideo) {
  const CacheAgeCase& c = GetParam();
  const nlohmann::json game = Game("towerstack", "com.rix.towerstack", "towerstack.mp4");
  // The record and the file must exist before the first Instance call, because the cache is read
  // while the object comes up; the checks below hold before Init is called.
  StoreCache(game, kNow - c.ageMs);
  WriteVideo("towerstack.mp4", "cached video");

  RixCrossPromo* promo = RixCrossPromo::Instance();
  int ready = 0;
  // The cache has already been examined when this subscribes, so the counted event can only come
  // from Init.
  promo->OnCrossPromotionReady.Subscribe([&] { ++ready; });
  EXPECT_TRUE(
      log_.Has("Found cached cross promo video: towerstack at " + std::to_string(kNow - c.ageMs)));
  EXPECT_EQ(promo->IsReady(), c.kept);
  // Expiry removes the file and both stored keys together. A leftover record without its file
  // would block the next request.
  EXPECT_EQ(fs::exists(VideoDir() + "/towerstack.mp4"), c.kept);
  EXPECT_EQ(Prefs().HasKey(Constants::CrossPromotionData), c.kept);
  EXPECT_EQ(Prefs().HasKey(Constants::CrossPromotionCacheTime), c.kept);
  EXPECT_EQ(promo->Game().has_value(), c.kept);
  EXPECT_EQ(log_.Has("No requests will be made: cached Cross Promo video is ready to be played."),
            c.kept);
  EXPECT_EQ(log_.Has("Cache expired for cross promo, will be requesting a new one if necessary"),
            !c.kept);

  promo->Init("idfa-1");
  // No frames run here, so with a kept cache Init must raise the event within the call itself. An
  // expired one leads to a request instead.
  EXPECT_EQ(ready, c.kept ? 1 : 0);
  EXPECT_EQ(Requested(), !c.kept);
}

// 60 days times 86,400,000 ms is 5,184,000,000 ms. That exact age is still kept and one
// millisecond more expires, so the limit is inclusive.
INSTANTIATE_TEST_SUITE_P(Ages, CacheAge,
                         ::testing::Values(CacheAgeCase{"exactly_60_days", 5'184'000'000, true},
                                           CacheAgeCase{"one_ms_past_60_days", 5'184'000'001,
                                                        false},
                                           CacheAgeCase{"fresh", 1000, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CrossPromoTest, AStoredRecordWithoutItsFileMakesNoRequestAndIsNotReady) {
  // The record is only a second old but no video is written, so the two halves of the cache
  // disagree.
  StoreCache(Game("towerstack", "com.rix.towerstack", "towerstack.mp4"), kNow - 1000);
  RixCrossPromo* promo = RixCrossPromo::Instance();
  EXPECT_FALSE(promo->IsReady());
  promo->Init("idfa-1");
  // A fresh record alone is enough to suppress the request, even though nothing can be played.
  EXPECT_FALSE(Requested());
  // Gives a request time to reach the server, so that the count of zero below means something.
  RunFrames(5);
  EXPECT_EQ(ListRequests(), 0u);
  EXPECT_FALSE(promo->IsReady());
}

TEST_F(CrossPromoTest, TheFirstGameNotInstalledIsChosenStoredAndDownloaded) {
  backend::MakeClip(files.Path(), "second.mp4");
  // The installed list is written before Init, so that it is in place when the reply is examined
  // and the first game can be skipped.
  InstallApps("com.rix.first\n");
  ServeList(nlohmann::json::array({Game("first", "com.rix.first", "first.mp4"),
                                   Game("second", "com.rix.second", "second.mp4")}));
  RixCrossPromo* promo = RixCrossPromo::Instance();
  int ready = 0;
  promo->OnCrossPromotionReady.Subscribe([&] { ++ready; });
  promo->Init("idfa-7");
  // The event marks the end of the whole chain of request, choice and download; everything below
  // relies on it having finished.
  ASSERT_TRUE(RunUntil([&] { return ready > 0; }));

  EXPECT_TRUE(log_.Has("[INFO]RIX/OnGetCrossPromotionResponse: Got 2 Cross Promotion ads:"));
  EXPECT_TRUE(log_.Has("Skipping installed app Game first (first)"));
  EXPECT_TRUE(log_.Has("Setting current cross promo game to Game second (second"));
  ASSERT_TRUE(promo->Game());
  EXPECT_EQ(promo->Game()->GameId, "second");
  EXPECT_TRUE(promo->IsReady());
  // Compares the bytes, so a shortened or altered download would be noticed.
  EXPECT_EQ(ReadFile(VideoDir() + "/second.mp4"), ReadFile(files.Path() + "/second.mp4"));
  // The cache time is the fixed clock's value, from which the 60 days are later counted.
  EXPECT_EQ(Prefs().GetString(Constants::CrossPromotionCacheTime), std::to_string(kNow));
  // The ordered type keeps members as they were written. The plain json type sorts its keys and
  // would hide a changed order.
  const auto stored =
      nlohmann::ordered_json::parse(Prefs().GetString(Constants::CrossPromotionData));
  EXPECT_EQ(stored["game_id"], "second");
  std::vector<std::string> storedKeys;
  for (auto it = stored.begin(); it != stored.end(); ++it) storedKeys.push_back(it.key());
  EXPECT_EQ(storedKeys,
            (std::vector<std::string>{"android_bundle_id", "app_store_id", "button_text", "format",
                                      "text", "url", "impression_url", "click_url", "game_id",
                                      "game_name", "creative"}));
  // The skipped game's video must not be fetched; the choice is made before any download begins.
  EXPECT_EQ(server().Requests("/crosspromo/video/first.mp4").size(), 0u);

  // The request: its members in order, with what the app knows.
  const auto requests = server().Requests("/crosspromo");
  ASSERT_EQ(requests.size(), 1u);
  // Parsed with the ordered type as well, because the order of the members in the body is part of
  // what is checked.
  const auto body = nlohmann::ordered_json::parse(requests[0].text);
  std::vector<std::string> keys;
  for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"idfa", "bundle_id", "locale", "os", "app_version",
                                            "sdk_version", "device_id", "version", "kel_id"}));
  EXPECT_EQ(body["idfa"], "idfa-7");
  EXPECT_EQ(body["os"], "android");
  EXPECT_EQ(body["sdk_version"], "3.0.1");
  EXPECT_EQ(body["version"], "v1");
  EXPECT_EQ(body["kel_id"], "rope-test-game");

  // One request per run.
  promo->Init("idfa-7");
  // The second Init raises the event again for its caller but sends nothing: two events, still one
  // request.
  EXPECT_EQ(ready, 2);
  EXPECT_EQ(ListRequests(), 1u);
}

struct FailureCase {
  const char* name;
  // Prepares the server and the folders before the first Instance call. It takes the base fixture
  // because Failures is only declared further down.
  std::function<void(CrossPromoTest&, backend::Server&)> arrange;
  // Has two uses: it is the expected message, and its appearance tells the test that the failing
  // path has run.
  const char* logged;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

// The using lines make inherited protected helpers public, because the lambdas in the case table
// stand outside the class and could not call them otherwise.
class Failures : public CrossPromoTest, public ::testing::WithParamInterface<FailureCase> {
 public:
  using CrossPromoTest::Game;
  using CrossPromoTest::InstallApps;
  using CrossPromoTest::ServeList;
  // Hands out the served folder, which the fixture inherits through a protected base and the
  // lambdas cannot reach directly.
  backend::TempDir& Files() { return files; }
};

TEST_P(Failures, LeaveNothingStoredAndNothingReady) {
  GetParam().arrange(*this, server());
  RixCrossPromo* promo = RixCrossPromo::Instance();
  promo->Init("idfa-1");
  // The checks below expect things to be absent, which would also be true before the reply
  // arrived. Waiting for the message keeps them from passing too early.
  ASSERT_TRUE(RunUntil([&] { return log_.Has(GetParam().logged); }));
  EXPECT_FALSE(promo->IsReady());
  EXPECT_FALSE(Prefs().HasKey(Constants::CrossPromotionData));
  EXPECT_FALSE(Prefs().HasKey(Constants::CrossPromotionCacheTime));
  // A video folder that was never created also gives an empty list, since the walk collects its
  // error instead of throwing.
  EXPECT_TRUE(FilesUnder(VideoDir()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Paths, Failures,
    ::testing::Values(
        FailureCase{"service_error",
                    [](CrossPromoTest&, backend::Server& s) {
                      backend::ReplyRule r;
                      r.status = 500;
                      s.SetReply("/crosspromo", r);
                    },
                    "[DEBUG]RIX/OnGetCrossPromotionError: Cross Promotion returned error!"},
        FailureCase{"empty_list",
                    [](CrossPromoTest& t, backend::Server&) {
                      // The downcast is valid because the test body passes itself, and every test
                      // of this suite derives from Failures.
                      static_cast<Failures&>(t).ServeList(nlohmann::json::array());
                    },
                    "[WARN]RIX/OnGetCrossPromotionResponse: Tried to show cross promo, but "
                    "either there are no adverts or this device has all of them installed."},
        FailureCase{"all_installed",
                    [](CrossPromoTest& t, backend::Server&) {
                      auto& f = static_cast<Failures&>(t);
                      // Both games are installed, so each one is skipped and the run ends with the
                      // same message as for an empty list.
                      f.InstallApps("com.rix.a\ncom.rix.b\n");
                      f.ServeList(nlohmann::json::array(
                          {f.Game("a", "com.rix.a", "a.mp4"), f.Game("b", "com.rix.b", "b.mp4")}));
                    },
                    "this device has all of them installed."},
        FailureCase{"video_missing",
                    [](CrossPromoTest& t, backend::Server&) {
                      auto& f = static_cast<Failures&>(t);
                      // No file called none.mp4 is made, so the list itself is fine and only the
                      // video request fails. Nothing about the chosen game may stay stored.
                      f.ServeList(nlohmann::json::array({f.Game("a", "com.rix.a", "none.mp4")}));
                    },
                    "[WARN]RIX/OnError: Error downloading cross promo video"},
        FailureCase{"empty_video",
                    [](CrossPromoTest& t, backend::Server&) {
                      auto& f = static_cast<Failures&>(t);
                      // Opening the stream creates the file and the temporary closes it at once,
                      // leaving zero bytes. The server can deliver it, yet an empty video has to
                      // count as a failed download.
                      std::ofstream(f.Files().Path() + "/empty.mp4");
                      f.ServeList(nlohmann::json::array({f.Game("a", "com.rix.a", "empty.mp4")}));
                    },
                    "[WARN]RIX/OnError: Error downloading cross promo video"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ExtensionCase {
  const char* name;
  const char* file;        // as served
  const char* urlSuffix;   // after the file in the URL
  const char* storedName;  // under RIXCrossVideos
};

void PrintTo(const ExtensionCase& c, std::ostream* os) {
  *os << c.name;
}

class Extensions : public CrossPromoTest, public ::testing::WithParamInterface<ExtensionCase> {};

TEST_P(Extensions, TheVideoIsStoredUnderGameIdAndTheUrlsExtension) {
  const ExtensionCase& c = GetParam();
  backend::MakeClip(files.Path(), c.file);
  nlohmann::json game = Game("jelly", "com.rix.jelly", c.file);
  // Added to the finished URL, after the server's address has been put in, so the suffix arrives
  // in the list unchanged.
  game["url"] = game["url"].get<std::string>() + c.urlSuffix;
  ServeList(nlohmann::json::array({game}));
  RixCrossPromo* promo = RixCrossPromo::Instance();
  promo->Init("idfa-1");
  ASSERT_TRUE(RunUntil([&] { return promo->IsReady(); }));
  // Lists the whole folder and not just the expected name, so a leftover partial file or a second
  // copy would fail too.
  EXPECT_EQ(FilesUnder(VideoDir()), std::vector<std::string>{VideoDir() + "/" + c.storedName});
  EXPECT_EQ(ReadFile(VideoDir() + "/" + c.storedName), ReadFile(files.Path() + "/" + c.file));

  // The panel plays it from there.
  auto* panel = platform::GameObject::Create("panel")->AddComponent<rix::CrossPromotionPanel>();
  panel->Show();
  // Several shown frames prove that the stored file can be decoded under its new name.
  ASSERT_TRUE(RunUntil([&] { return panel->Player->framesShown() > 3; }));
  EXPECT_EQ(panel->Player->url, "file://" + VideoDir() + "/" + c.storedName);
  EXPECT_TRUE(panel->IsShowing());
}

// In the last row the text after the URL's final dot would be "b/c&exp=1". Cutting the query off
// first leaves d.mp4 and so the extension mp4.
INSTANTIATE_TEST_SUITE_P(
    Files, Extensions,
    ::testing::Values(ExtensionCase{"mp4", "a.mp4", "", "jelly.mp4"},
                      ExtensionCase{"webm", "b.webm", "", "jelly.webm"},
                      ExtensionCase{"unusual", "c.promo3", "", "jelly.promo3"},
                      // A signed CDN link: the extension is the path's, not the query's.
                      ExtensionCase{"with_query", "d.mp4", "?sig=a.b/c&exp=1", "jelly.mp4"}),
    [](const auto& info) { return std::string(info.param.name); });

struct UnsafeCase {
  const char* name;
  // A std::string and not a C string, because one id contains a zero character that would
  // otherwise end it after the x.
  std::string gameId;
  const char* file;  // the URL's last segment
};

void PrintTo(const UnsafeCase& c, std::ostream* os) {
  *os << c.name;
}

class UnsafeNames : public CrossPromoTest, public ::testing::WithParamInterface<UnsafeCase> {};

TEST_P(UnsafeNames, AreRefusedAndNothingIsWrittenOrFetched) {
  const UnsafeCase& c = GetParam();
  // The clip really exists under its plain name, so a missing download in the rows that use it
  // comes from the refusal and not from a missing file.
  backend::MakeClip(files.Path(), "clip.mp4");
  nlohmann::json bad = Game("x", "com.rix.bad", "clip.mp4");
  // The game is built with ordinary values first and then overwritten, so only the id and the URL
  // differ from an acceptable entry.
  bad["game_id"] = c.gameId;
  bad["url"] = server().Url("/crosspromo/video/") + c.file;
  ServeList(nlohmann::json::array({bad}));
  RixCrossPromo* promo = RixCrossPromo::Instance();
  promo->Init("idfa-1");
  // A refused game is passed over like an installed one. It is the only entry, so the search runs
  // out and ends with this message.
  ASSERT_TRUE(RunUntil([&] { return log_.Has("this device has all of them installed."); }));
  EXPECT_TRUE(log_.Has("[ERROR]RIX/OnGetCrossPromotionResponse: Refusing cross promo game"));
  EXPECT_FALSE(promo->IsReady());
  EXPECT_FALSE(Prefs().HasKey(Constants::CrossPromotionData));
  // The whole data folder is searched, not just the video folder: "../../x" would climb two levels
  // from app/RIXCrossVideos and land at its top.
  EXPECT_EQ(FilesUnder(data.Path()), std::vector<std::string>{});
  EXPECT_TRUE(server().Requests("/crosspromo/video/clip.mp4").empty());
}

// Most rows spoil the id and the last ones the extension. The id of 129 characters and the
// extension of 9 are made of ordinary characters and fail by length alone. The zero character
// needs the explicit length 3 to get into its string.
INSTANTIATE_TEST_SUITE_P(
    Names, UnsafeNames,
    ::testing::Values(UnsafeCase{"parent_dirs", "../../x", "clip.mp4"},
                      UnsafeCase{"dot_dot", "..", "clip.mp4"},
                      UnsafeCase{"slash", "a/b", "clip.mp4"},
                      UnsafeCase{"backslash", "a\\b", "clip.mp4"},
                      UnsafeCase{"nul", std::string("x\0y", 3), "clip.mp4"},
                      UnsafeCase{"newline", "x\ny", "clip.mp4"},
                      UnsafeCase{"too_long", std::string(129, 'a'), "clip.mp4"},
                      UnsafeCase{"empty", "", "clip.mp4"}, UnsafeCase{"no_extension", "x", "clip"},
                      UnsafeCase{"extension_with_dash", "x", "clip.m-p4"},
                      UnsafeCase{"extension_too_long", "x", "clip.mp4mp4mp4"},
                      UnsafeCase{"extension_encoded_slash", "x", "clip.mp4%2F..%2Fx"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CrossPromoTest, ARefusedGameGivesWayToTheNextOne) {
  backend::MakeClip(files.Path(), "good.mp4");
  nlohmann::json bad = Game("x", "com.rix.bad", "good.mp4");
  bad["game_id"] = "../../x";
  // The refused entry comes first, so reaching the second one shows that a refusal skips one game
  // and does not end the search.
  ServeList(nlohmann::json::array({bad, Game("good", "com.rix.good", "good.mp4")}));
  RixCrossPromo* promo = RixCrossPromo::Instance();
  promo->Init("idfa-1");
  ASSERT_TRUE(RunUntil([&] { return promo->IsReady(); }));
  EXPECT_EQ(promo->Game()->GameId, "good");
  EXPECT_TRUE(fs::exists(VideoDir() + "/good.mp4"));
  // This is where the refused id would have put its video, two levels above the video folder.
  EXPECT_FALSE(fs::exists(data.Path() + "/x.mp4"));
}

TEST_F(CrossPromoTest, AnExpiredStoredGameWithAnUnsafeNameDeletesNothingOutsideTheFolder) {
  // What a tampered store (or an older build that took any GameId) may hold.
  std::ofstream(data.Path() + "/victim.mp4") << "keep me";
  nlohmann::json stored = Game("x", "com.rix.x", "victim.mp4");
  // With the extension mp4 added, this id leads from app/RIXCrossVideos up to victim.mp4 in the
  // data folder, the file written above.
  stored["game_id"] = "../../victim";
  // One millisecond past the lifetime, so that loading the record takes the path that deletes the
  // old video.
  StoreCache(stored, kNow - RixCrossPromo::CacheLifetimeMs - 1);
  RixCrossPromo* promo = RixCrossPromo::Instance();
  EXPECT_FALSE(promo->IsReady());
  EXPECT_EQ(ReadFile(data.Path() + "/victim.mp4"), "keep me");
  EXPECT_TRUE(log_.Has("[EXCEPTION]"));
  // The explicit deletion is a second way to the same file removal and must leave the outside file
  // alone as well.
  promo->DeleteLocalData();
  EXPECT_EQ(ReadFile(data.Path() + "/victim.mp4"), "keep me");
}

TEST_F(CrossPromoTest, UnreadableStoredDataCountsAsNoCacheAndIsReplacedByTheNextReply) {
  // Both halves are unusable: the record does not parse as JSON and the time is not a number.
  // Loading must log this and carry on without throwing out of Instance.
  Prefs().SetString(Constants::CrossPromotionData, "{not json");
  Prefs().SetString(Constants::CrossPromotionCacheTime, "soon");
  // No list is set in this test, so the backend answers with its own. The clip carries the name of
  // the game expected from it below.
  backend::MakeClip(files.Path(), "towerstack.mp4");
  RixCrossPromo* promo = RixCrossPromo::Instance();
  EXPECT_TRUE(log_.Has("[EXCEPTION]"));
  EXPECT_FALSE(promo->IsReady());
  promo->Init("idfa-1");
  ASSERT_TRUE(RunUntil([&] { return promo->IsReady(); }));
  EXPECT_EQ(promo->Game()->GameId, "towerstack");
  // The new time replaces the word "soon", so the next start finds a usable record.
  EXPECT_EQ(Prefs().GetString(Constants::CrossPromotionCacheTime), std::to_string(kNow));
}

struct StoreLinkCase {
  const char* name;
  const char* bundleId;
  // Whether a link is expected at all; a refused id gives an empty optional and not a partial
  // link.
  bool opens;
};

void PrintTo(const StoreLinkCase& c, std::ostream* os) {
  *os << c.name;
}

// StoreLink is static and works on its argument alone, so these tests need neither the backend nor
// the data folder.
class StoreLinks : public ::testing::TestWithParam<StoreLinkCase> {};

TEST_P(StoreLinks, OnlyWellFormedBundleIdsMakeAMarketLink) {
  const auto link = RixCrossPromo::StoreLink(GetParam().bundleId);
  EXPECT_EQ(link.has_value(), GetParam().opens);
  // The link is read only when there is one, because dereferencing an empty optional is undefined.
  if (link) {
    // The id goes into the link exactly as given, without escaping, which is why other characters
    // have to be refused beforehand.
    EXPECT_EQ(*link, std::string("market://details?id=") + GetParam().bundleId);
  }
}

// Accepted ids have several parts joined by dots, with digits and underscores allowed inside a
// part. A single part, an empty part, a part starting with a digit, and the characters &, :, / and
// space are each refused.
INSTANTIATE_TEST_SUITE_P(
    Ids, StoreLinks,
    ::testing::Values(StoreLinkCase{"plain", "com.rix.towerstack", true},
                      StoreLinkCase{"digits_and_underscores", "com.rix_games.tower2", true},
                      StoreLinkCase{"one_part", "towerstack", false},
                      StoreLinkCase{"empty_part", "com..rix", false},
                      StoreLinkCase{"part_starts_with_digit", "com.2rix", false},
                      StoreLinkCase{"query_injection", "com.rix&referrer=evil", false},
                      StoreLinkCase{"url_instead", "https://evil.example/app", false},
                      StoreLinkCase{"space", "com.rix tower", false},
                      StoreLinkCase{"empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

#pragma once
// A real backend serving promotion lists and clips made with ffmpeg, a data folder of the test's
// own (the video cache, the installed-app list, the opened-URL record) and a fixed cache clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/engine/application.h"
#include "platform/services/url_opener.h"
#include "sdk/core/constants.h"
#include "sdk/core/prefs_storage.h"
#include "sdk/crosspromo/rix_cross_promo.h"
#include "tests/sdk/net/sdk_backend_env.h"
#include "tools/backend/cross_promo.h"

namespace crosspromo_test {

// Made before the backend, which serves it.
struct FilesFolder {
  backend::TempDir files;
  backend::ServerOptions Options() const {
    backend::ServerOptions o;
    o.filesDir = files.Path();
    return o;
  }
};

constexpr int64_t kNow = 1'780'000'000'000;  // a fixed "now" for the cache rule

class CrossPromoTest : protected FilesFolder, public sdktest::SdkBackendTest {
 protected:
  CrossPromoTest() : SdkBackendTest(Options()) {
    platform::ApplicationOptions o;
    o.dataDir = data.Path() + "/app";
    platform::Application::Configure(o);
    platform::UrlOpener::SetRecordPath("");
    rix::RixCrossPromo::SetClock([] { return kNow; });
  }
  ~CrossPromoTest() override {
    rix::RixCrossPromo::SetClock({});
    platform::Application::Reset();
  }

  std::string AppDir() const { return data.Path() + "/app"; }
  std::string VideoDir() const { return AppDir() + "/RIXCrossVideos"; }
  static rix::PrefsStorage& Prefs() { return rix::PrefsStorage::Instance(); }

  // A promoted game whose video is served from the files folder as `file`.
  nlohmann::json Game(const std::string& id, const std::string& bundle, const std::string& file) {
    return Resolve(backend::CrossPromoList::Game(id, "Game " + id, bundle, file));
  }
  nlohmann::json Resolve(nlohmann::json g) {
    backend::CrossPromoList list;
    list.Set(nlohmann::json::array({g}));
    return list.Reply(server().BaseUrl())[0];
  }
  void ServeList(const nlohmann::json& games) {
    backend::ReplyRule rule;
    rule.json = games;
    server().SetReply("/crosspromo", rule);
  }
  void InstallApps(const std::string& lines) {
    std::filesystem::create_directories(AppDir());
    std::ofstream(AppDir() + "/installed_apps.txt") << lines;
  }
  // A stored promotion as an earlier run left it.
  void StoreCache(const nlohmann::json& game, int64_t cacheTime) {
    Prefs().SetString(rix::Constants::CrossPromotionData, game.dump());
    Prefs().SetString(rix::Constants::CrossPromotionCacheTime, std::to_string(cacheTime));
  }
  void WriteVideo(const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories(VideoDir());
    std::ofstream(VideoDir() + "/" + name, std::ios::binary) << bytes;
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  size_t ListRequests() { return server().Requests("/crosspromo").size(); }
  bool Requested() const { return log_.Has("Preparing for request CrossPromo"); }
  // Every file under the test's temporary folders, for "nothing written elsewhere".
  std::vector<std::string> FilesUnder(const std::string& root) const {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->is_regular_file()) out.push_back(it->path().string());
    return out;
  }

  backend::TempDir data;
};

}  // namespace crosspromo_test

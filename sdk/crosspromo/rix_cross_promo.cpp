/*
 * Keeps one promoted game with its video and decides whether a new one has to be fetched. Awake
 * restores the stored game and its download time from the preferences, and Init, which relies on
 * the flags Awake sets, either announces the cached video or posts the request. A reply leads to a
 * chosen game, a stored record, a download and finally the ready event. The failure paths of reply
 * and download meet in DeleteLocalData. File names are derived from _promoGame each time they are
 * needed, so it must be set before a download starts and still be set when its file is deleted.
 */
#include "sdk/crosspromo/rix_cross_promo.h"

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "platform/engine/application.h"
#include "sdk/core/constants.h"
#include "sdk/core/device_utils.h"
#include "sdk/core/log.h"
#include "sdk/core/prefs_storage.h"
#include "sdk/core/settings.h"
#include "sdk/core/version.h"
#include "sdk/net/request_runner.h"

namespace rix {

namespace fs = std::filesystem;

namespace {

// The static inside the function is built on first use, so a clock can be installed at any point
// of start-up. While it is empty, NowMs falls back to the system clock.
std::function<int64_t()>& Clock() {
  static std::function<int64_t()> clock;
  return clock;
}

// The path of a URL without scheme, authority, query and fragment.
std::string_view UrlPath(std::string_view url) {
  // The query goes first, so that dots, slashes or a "://" inside it cannot be mistaken for parts
  // of the path: "/a/v.mp4?x=b.c/d" becomes "/a/v.mp4".
  if (const size_t cut = url.find_first_of("?#"); cut != std::string_view::npos)
    url = url.substr(0, cut);
  if (const size_t scheme = url.find("://"); scheme != std::string_view::npos) {
    url = url.substr(scheme + 3);
    // With a scheme and host but no slash after them the path is empty. Otherwise a dot in the
    // host name would later pass for the start of a file extension.
    const size_t slash = url.find('/');
    url = slash == std::string_view::npos ? std::string_view() : url.substr(slash);
  }
  return url;
}

// isalnum is undefined for negative values, and a plain char may be negative for bytes above 127,
// hence the cast.
bool IsAlnum(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

// Decimal Unix milliseconds, nothing else.
int64_t ParseCacheTime(const std::string& text) {
  size_t used = 0;
  const long long v = std::stoll(text, &used, 10);
  // stoll throws on empty text or a value out of range but stops quietly at the first foreign
  // character: "123abc" gives 123 with used at 3 against a size of 6, which is refused here.
  if (used != text.size()) throw std::invalid_argument("cache time is not a decimal number");
  return v;
}

// Server texts in a log line: control characters shown as '?', at most 64 bytes each.
std::string Printable(const std::string& text) {
  std::string out = text.substr(0, 64);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

std::string GameLabel(const GetCrossPromotionResponse& g) {
  return Printable(g.GameName) + " (" + Printable(g.GameId) + ")";
}

}  // namespace

void RixCrossPromo::SetClock(std::function<int64_t()> nowMs) {
  Clock() = std::move(nowMs);
}

int64_t RixCrossPromo::NowMs() {
  if (Clock()) return Clock()();
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Checks the id first, then the extension, and stops at the first failure. For GameId "towerstack"
// and the path "/v/clip.mp4" the last dot is at 7 and the last slash at 2, so the extension is
// ".mp4" and the result "towerstack.mp4".
std::optional<std::string> RixCrossPromo::VideoFileName(const GetCrossPromotionResponse& game,
                                                        std::string* why) {
  auto refuse = [why](const char* reason) -> std::optional<std::string> {
    if (why) *why = reason;
    return std::nullopt;
  };
  const std::string& id = game.GameId;
  if (id.empty()) return refuse("empty GameId");
  if (id.size() > MaxGameIdLength) return refuse("GameId is too long");
  for (char c : id) {
    if (c == '/' || c == '\\') return refuse("GameId holds a path separator");
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return refuse("GameId holds a control character");
  }
  if (id.find("..") != std::string::npos) return refuse("GameId holds \"..\"");
  const std::string_view path = UrlPath(game.Url);
  const size_t dot = path.find_last_of('.');
  const size_t slash = path.find_last_of('/');
  // A dot before the last slash belongs to a folder: in "/v1.2/clip" the dot is at 3 and the slash
  // at 5, so the file itself has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return refuse("video URL has no file extension");
  const std::string_view ext = path.substr(dot);
  // The length includes the dot: ".mp4" counts 4, and a lone "." counts 1 and is refused.
  if (ext.size() < 2 || ext.size() > 9) return refuse("video URL extension has a wrong length");
  for (char c : ext.substr(1))
    if (!IsAlnum(c)) return refuse("video URL extension is not letters and digits");
  return id + std::string(ext);
}

// The name is checked again on each call, so a game restored from the preferences passes the same
// rules as one fresh from the service.
std::optional<std::string> RixCrossPromo::VideoPath(const GetCrossPromotionResponse& game) const {
  const std::optional<std::string> name = VideoFileName(game);
  if (!name) return std::nullopt;
  return (fs::path(_basePath) / *name).string();
}

std::optional<std::string> RixCrossPromo::StoreLink(const std::string& bundleId) {
  if (bundleId.empty() || bundleId.size() > 255) return std::nullopt;
  size_t parts = 0;
  size_t start = 0;
  // The comparison includes the size itself so that a trailing dot is noticed. For "a.b." start
  // reaches 4, equal to the size, and the empty last part is refused; for "a.b" start jumps from 2
  // to 4 and the loop ends with two parts.
  while (start <= bundleId.size()) {
    size_t end = bundleId.find('.', start);
    if (end == std::string::npos) end = bundleId.size();
    const std::string_view part(bundleId.data() + start, end - start);
    if (part.empty() || !std::isalpha(static_cast<unsigned char>(part[0]))) return std::nullopt;
    for (char c : part)
      if (!IsAlnum(c) && c != '_') return std::nullopt;
    ++parts;
    start = end + 1;
  }
  if (parts < 2) return std::nullopt;
  return "market://details?id=" + bundleId;
}

void RixCrossPromo::Awake() {
  AutoComponentSingleton<RixCrossPromo>::Awake();
  _basePath = (fs::path(platform::Application::persistentDataPath()) / "RIXCrossVideos").string();
  // The error_code overload reports a failure instead of throwing, so the restore below still runs
  // after the log line.
  std::error_code ec;
  fs::create_directories(_basePath, ec);
  if (ec) Log::Error("Cannot create " + _basePath + ": " + ec.message(), "Awake");

  PrefsStorage& prefs = PrefsStorage::Instance();
  if (!prefs.HasKey(Constants::CrossPromotionData)) return;
  try {
    const nlohmann::json stored =
        nlohmann::json::parse(prefs.GetString(Constants::CrossPromotionData));
    _promoGame = stored.get<GetCrossPromotionResponse>();
    // The record is stored before its download and the time only after it, so a run that ended in
    // between leaves a record without a matching time. Text that is not a number throws and drops
    // the cache for this run.
    _lastCacheTime = ParseCacheTime(prefs.GetString(Constants::CrossPromotionCacheTime));
    const std::optional<std::string> path = VideoPath(*_promoGame);
    if (!path) throw std::invalid_argument("stored cross promo game has an unsafe video name");
    // With ec a missing or unreadable file simply counts as not cached.
    _videoInCache = fs::is_regular_file(*path, ec);
    Log::Debug("Found cached cross promo video: " + _promoGame->GameId + " at " +
                   std::to_string(_lastCacheTime),
               "Awake");
    // The limit is inclusive: an age of exactly 5184000000 ms still counts as valid.
    if (NowMs() - _lastCacheTime <= CacheLifetimeMs) {
      _cacheValid = true;
      Log::Debug("No requests will be made: cached Cross Promo video is ready to be played.",
                 "Awake");
    } else {
      Log::Debug("Cache expired for cross promo, will be requesting a new one if necessary",
                 "Awake");
      // Runs before _promoGame is reset, because the path of the video to delete is derived from
      // it.
      DeleteLocalData();
      _videoInCache = false;
      _promoGame.reset();
    }
  } catch (const std::exception& e) {
    // The cache counts as absent for this run; the stored values are left for the next reply.
    Log::Exception(e, "Awake");
    _videoInCache = false;
    _cacheValid = false;
    _promoGame.reset();
  }
}

// With a cached video the event is raised inside this call, so listeners have to subscribe before
// calling Init.
void RixCrossPromo::Init(const std::string& userAdvertisingId) {
  Log::Debug("Initializing Cross Promotion..", "Init");
  if (_videoInCache) {
    OnCrossPromotionReady.Invoke();
    return;
  }
  if (_cacheValid || _requested) return;
  RequestRunner* runner = RequestRunner::Instance();
  if (!runner) return;
  // Set only once a runner exists, so an Init that found none can be repeated. No failure clears
  // it, so a failed request is not sent again by this component.
  _requested = true;

  GetCrossPromotionRequest request;
  request.UserAdvertisingId = userAdvertisingId;
  request.BundleId = platform::Application::identifier();
  request.Locale = DeviceUtils::GetLocale();
  request.OperatingSystem = "android";
  request.AppVersion = platform::Application::version();
  request.SdkVersion = Version::Number;
  request.DeviceId = platform::SystemInfo::deviceUniqueIdentifier();
  request.Version = "v1";
  request.KELId = Settings::Instance().KELGameId;

  // The answer comes later, when the component may already be destroyed. The callbacks hold a
  // handle rather than this and do nothing once it yields no object.
  platform::Handle<RixCrossPromo> self(this);
  runner->Post<GetCrossPromotionRequest, std::vector<GetCrossPromotionResponse>>(
      RequestType::CrossPromo, request, false,
      [self](std::optional<std::vector<GetCrossPromotionResponse>> list) {
        // An absent list is treated like an empty one and ends in the same clean-up as having
        // nothing to promote.
        if (RixCrossPromo* p = self.Get())
          p->OnGetCrossPromotionResponse(list ? *list : std::vector<GetCrossPromotionResponse>{});
      },
      [self](RequestError error) {
        if (RixCrossPromo* p = self.Get()) p->OnGetCrossPromotionError(error);
      });
}

void RixCrossPromo::OnGetCrossPromotionResponse(
    const std::vector<GetCrossPromotionResponse>& list) {
  constexpr const char* kTag = "OnGetCrossPromotionResponse";
  Log::Info("Got " + std::to_string(list.size()) + " Cross Promotion ads:", kTag);
  const GetCrossPromotionResponse* chosen = nullptr;
  // The service's order decides. If the first game is installed, the second has an unusable name
  // and the third passes both tests, the third is taken and later ones are not looked at.
  for (const GetCrossPromotionResponse& game : list) {
    if (DeviceUtils::IsAppInstalled(game.AndroidBundleId)) {
      Log::Debug("Skipping installed app " + GameLabel(game), kTag);
      continue;
    }
    std::string why;
    if (!VideoFileName(game, &why)) {
      Log::Error("Refusing cross promo game " + GameLabel(game) + ": " + why, kTag);
      continue;
    }
    chosen = &game;
    break;
  }
  if (!chosen) {
    Log::Warn(
        "Tried to show cross promo, but either there are no adverts or this device has all of "
        "them installed.",
        kTag);
    DeleteLocalData();
    return;
  }
  Log::Debug("Setting current cross promo game to " + chosen->GameName + " (" + chosen->GameId,
             kTag);
  // Both the member and the stored record are set before the download: the completion handler
  // derives the file name from the member, and the error handler deletes the two again.
  _promoGame = *chosen;
  PrefsStorage::Instance().SetString(Constants::CrossPromotionData, ToWireText(*_promoGame));
  RequestRunner* runner = RequestRunner::Instance();
  if (!runner) {
    OnError();
    return;
  }
  platform::Handle<RixCrossPromo> self(this);
  runner->Download(
      _promoGame->Url,
      [self](std::vector<uint8_t> bytes) {
        if (RixCrossPromo* p = self.Get()) p->OnVideoDownloadComplete(bytes);
      },
      [self] {
        if (RixCrossPromo* p = self.Get()) p->OnError();
      });
}

void RixCrossPromo::OnGetCrossPromotionError(const RequestError& /*error*/) {
  Log::Debug("Cross Promotion returned error!", "OnGetCrossPromotionError");
  DeleteLocalData();
}

// An empty body counts as a failed download, since an empty file would otherwise be announced as a
// playable video.
void RixCrossPromo::OnVideoDownloadComplete(const std::vector<uint8_t>& bytes) {
  constexpr const char* kTag = "OnVideoDownloadComplete";
  if (bytes.empty() || !_promoGame) {
    OnError();
    return;
  }
  try {
    Log::Info("Download success!", kTag);
    const std::optional<std::string> path = VideoPath(*_promoGame);
    if (!path) throw std::invalid_argument("cross promo video name is unsafe");
    // Written beside the target and renamed over it, so a failed write never leaves half a
    // video under the name the panel plays.
    const std::string partial = *path + ".part";
    {
      std::ofstream out(partial, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
      // Closing explicitly flushes the buffered bytes while the stream's state can still be
      // tested. Left to the destructor, a failure of that last write, such as on a full disk,
      // would go unnoticed.
      out.close();
      if (!out) throw std::runtime_error("cannot write " + partial);
    }
    fs::rename(partial, *path);
    // Set after the rename, when the file carries its final name; a failed write or rename jumps
    // to the handler before this line.
    _videoInCache = true;
    _lastCacheTime = NowMs();
    PrefsStorage::Instance().SetString(Constants::CrossPromotionCacheTime,
                                       std::to_string(_lastCacheTime));
  } catch (const std::exception& e) {
    Log::Exception(e, kTag);
    std::error_code ec;
    // DeleteLocalData removes only the final name, so the partial file has to go here. Its own
    // failure is ignored, as the file may never have been created.
    if (const auto path = VideoPath(*_promoGame)) fs::remove(*path + ".part", ec);
    OnError();
    return;
  }
  // Raised outside the try block, so an exception from a listener is not taken for a failed write
  // and does not delete the good video.
  OnCrossPromotionReady.Invoke();
}

void RixCrossPromo::OnError() {
  Log::Warn("Error downloading cross promo video", "OnError");
  DeleteLocalData();
}

// File and preferences are cleared in separate try blocks, so a video that cannot be deleted does
// not keep its record alive.
void RixCrossPromo::DeleteLocalData() {
  constexpr const char* kTag = "DeleteLocalData";
  try {
    if (_promoGame) {
      if (const std::optional<std::string> path = VideoPath(*_promoGame)) {
        std::error_code ec;
        // A file that is already gone is no error for remove; ec is set only when an existing file
        // could not be deleted or checked.
        fs::remove(*path, ec);
        if (ec) throw fs::filesystem_error("cannot delete the cross promo video", *path, ec);
      } else {
        Log::Error("Not deleting the video of " + GameLabel(*_promoGame) + ": unsafe name", kTag);
      }
    }
  } catch (const std::exception& e) {
    Log::Exception(e, kTag);
  }
  try {
    PrefsStorage& prefs = PrefsStorage::Instance();
    prefs.Delete(Constants::CrossPromotionData);
    prefs.Delete(Constants::CrossPromotionCacheTime);
  } catch (const std::exception& e) {
    Log::Exception(e, kTag);
  }
}

}  // namespace rix

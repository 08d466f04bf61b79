#pragma once
// RixCrossPromo: one of the publisher's other games, promoted with a short video. Init asks the
// cross-promotion service for a list, skips the games already installed, stores the first one left
// under "RIX.CrossPromo" and downloads its video into "RIXCrossVideos" in the data folder, where it
// is kept for up to 60 days ("RIX.CrossPromoCacheTime", Unix ms of the download). While a cached
// video is valid a run makes no request; an expired one is deleted when the component is created.
// Every failure (service error, nothing left to promote, a failed or empty download) deletes the
// stored record and the video, so the panel will not show.
//
// The video's file name is the game's GameId followed by the extension of its URL's path. Both
// come from a server, so a GameId with a path separator, "..", a control character or more than
// 128 bytes, and an extension that is not '.' and 1 to 8 letters or digits, are refused with an
// error line: such a game is never chosen, and a stored one is never read, written or deleted.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/event.h"
#include "sdk/core/singleton.h"
#include "sdk/crosspromo/cross_promotion_records.h"
#include "sdk/net/errors.h"

namespace rix {

class RixCrossPromo : public AutoComponentSingleton<RixCrossPromo> {
 public:
  // Raised when a video is available (at Init with a valid cache, or when a download completes).
  platform::Event<> OnCrossPromotionReady;

  static constexpr int64_t CacheLifetimeMs = 5'184'000'000;  // 60 days
  static constexpr size_t MaxGameIdLength = 128;

  // Posts the request once per run, unless a cached video is valid.
  void Init(const std::string& userAdvertisingId);
  bool IsReady() const { return _videoInCache; }
  const std::optional<GetCrossPromotionResponse>& Game() const { return _promoGame; }
  const std::string& BasePath() const { return _basePath; }
  // Deletes the chosen game's video, "RIX.CrossPromo" and "RIX.CrossPromoCacheTime"; the chosen
  // game and IsReady() stay as they are.
  void DeleteLocalData();

  void Awake() override;

  // The service's reply and the download's outcome.
  void OnGetCrossPromotionResponse(const std::vector<GetCrossPromotionResponse>& list);
  void OnGetCrossPromotionError(const RequestError& error);
  void OnVideoDownloadComplete(const std::vector<uint8_t>& bytes);
  void OnError();

  // GameId + the extension of the URL's path ("towerstack.mp4"); none, with the reason in `why`,
  // when either part is unsafe as a file name.
  static std::optional<std::string> VideoFileName(const GetCrossPromotionResponse& game,
                                                  std::string* why = nullptr);
  // BasePath() joined with VideoFileName(game).
  std::optional<std::string> VideoPath(const GetCrossPromotionResponse& game) const;
  // "market://details?id=" + the id; none unless the id is a well-formed bundle id (two or more
  // dot-separated parts of letters, digits and '_', each starting with a letter).
  static std::optional<std::string> StoreLink(const std::string& bundleId);

  // The clock of the cache (Unix ms); tests install their own, an empty one restores the system's.
  static void SetClock(std::function<int64_t()> nowMs);
  static int64_t NowMs();

 private:
  bool _videoInCache = false;
  int64_t _lastCacheTime = 0;
  std::optional<GetCrossPromotionResponse> _promoGame;
  std::string _basePath;
  // A stored promotion younger than 60 days: no request this run, even when its file is gone.
  bool _cacheValid = false;
  bool _requested = false;
};

}  // namespace rix

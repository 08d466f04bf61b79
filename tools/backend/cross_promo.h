#pragma once
// Cross promotion on the local backend: the list of promoted games that "/crosspromo" answers,
// changed through the admin API, and the promotion clips it serves from its files folder.
//
// The list is a JSON array of promoted-game records ("android_bundle_id", "button_text", "text",
// "url", "impression_url", "click_url", "game_id", "game_name", "creative", ...). In a stored list
// every "{base}" inside a text is replaced by the server's base URL when it is answered, so a list
// can point at this server's own videos and tracking paths:
//   POST /_admin/crosspromo  body: the array  -> 200 {"games": N}; 400 unless an array of objects
//   GET /_admin/crosspromo                    -> the array as stored
//   POST /_admin/reset                        -> back to the built-in list (with everything else)
//
// Clips are made with the ffmpeg command (a test pattern with moving shapes, no sound): H.264 in
// MP4 for ".mp4", VP8 in WebM for ".webm", H.264 in MP4 under any other extension. The same tools
// read a clip back for checks: the first frame as raw BGRA, and the number of frames.
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace backend {

class CrossPromoList {
 public:
  CrossPromoList();
  // The reply to "/crosspromo" with "{base}" resolved against `baseUrl`.
  nlohmann::json Reply(const std::string& baseUrl) const;
  // Throws std::invalid_argument unless `games` is an array of objects.
  void Set(nlohmann::json games);
  void Reset();
  nlohmann::json Stored() const;

  // One game whose video is "{base}/crosspromo/video/<videoFile>" and whose tracking pixels are
  // "{base}/crosspromo/track/impression" and ".../click".
  static nlohmann::json Game(const std::string& gameId, const std::string& gameName,
                             const std::string& bundleId, const std::string& videoFile);
  static nlohmann::json BuiltIn();

 private:
  mutable std::mutex mutex_;
  nlohmann::json games_;
};

struct CommandResult {
  int status = -1;     // exit status; -1 when it could not start or did not exit normally
  std::string output;  // standard output
  std::string errors;  // standard error
};

// Runs `argv` (argv[0] looked up on PATH) without a shell and waits for it.
CommandResult RunCommand(const std::vector<std::string>& argv);

struct ClipSpec {
  int width = 320;
  int height = 180;
  int fps = 25;
  double seconds = 2;
};

// Makes `dir`/`name` with ffmpeg; throws std::runtime_error with ffmpeg's message on failure.
// Returns the file's path.
std::string MakeClip(const std::string& dir, const std::string& name, const ClipSpec& spec = {});
// The first frame as ffmpeg decodes it: width * height * 4 bytes, B G R A.
std::vector<uint8_t> FirstFrameBgra(const std::string& path);
// Frames in the first video stream as ffprobe counts them by decoding; none on failure.
std::optional<int> CountFrames(const std::string& path);

}  // namespace backend

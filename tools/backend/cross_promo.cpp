/*
 * Keeps the list of promoted games the backend serves, and makes and inspects the video clips for
 * it by running ffmpeg and ffprobe. The list is stored with a placeholder for the server address
 * and shared under a mutex; Reply fills in the address on a copy, so the stored list suits any
 * base URL. MakeClip, FirstFrameBgra and CountFrames all go through RunCommand, which runs a child
 * process and collects its exit status, output and error text.
 */
#include "tools/backend/cross_promo.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "tools/backend/services.h"

extern char** environ;

namespace backend {

using nlohmann::json;

namespace {

constexpr std::string_view kBase = "{base}";

json Resolve(const json& j, const std::string& baseUrl) {
  if (j.is_string()) {
    std::string s = j.get<std::string>();
    for (size_t at = s.find(kBase); at != std::string::npos; at = s.find(kBase, at)) {
      s.replace(at, kBase.size(), baseUrl);
      // Continuing after the inserted text keeps the loop finite even if the base URL itself
      // contained the placeholder.
      at += baseUrl.size();
    }
    return s;
  }
  if (j.is_array() || j.is_object()) {
    json out = j;
    for (auto& v : out) v = Resolve(v, baseUrl);
    return out;
  }
  return j;
}

// The result includes the dot: "a.b.webm" gives ".webm", and a name without a dot gives an empty
// string.
std::string Extension(const std::string& name) {
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

}  // namespace

CrossPromoList::CrossPromoList() : games_(BuiltIn()) {}

json CrossPromoList::Game(const std::string& gameId, const std::string& gameName,
                          const std::string& bundleId, const std::string& videoFile) {
  const std::string base(kBase);
  return {{"android_bundle_id", bundleId},
          {"app_store_id", "1440000001"},
          {"button_text", "Play now"},
          {"format", 0},
          {"text", "Try " + gameName + "!"},
          {"url", base + std::string(kCrossPromoVideoPrefix) + videoFile},
          {"impression_url", base + std::string(kCrossPromoTrackPrefix) + "impression"},
          {"click_url", base + std::string(kCrossPromoTrackPrefix) + "click"},
          {"game_id", gameId},
          {"game_name", gameName},
          {"creative", gameId + "_15s_v1"}};
}

json CrossPromoList::BuiltIn() {
  json game = Game("towerstack", "Tower Stack", "com.rix.towerstack", "towerstack.mp4");
  game["text"] = "Stack the tower as high as you can!";
  return json::array({game});
}

json CrossPromoList::Reply(const std::string& baseUrl) const {
  std::lock_guard lock(mutex_);
  return Resolve(games_, baseUrl);
}

void CrossPromoList::Set(json games) {
  // All checks come before the lock and the assignment, so a rejected list leaves the current one
  // in place. An empty array is accepted.
  if (!games.is_array()) throw std::invalid_argument("the list must be a JSON array");
  for (const auto& g : games)
    if (!g.is_object()) throw std::invalid_argument("every promoted game must be a JSON object");
  std::lock_guard lock(mutex_);
  games_ = std::move(games);
}

void CrossPromoList::Reset() {
  std::lock_guard lock(mutex_);
  games_ = BuiltIn();
}

json CrossPromoList::Stored() const {
  std::lock_guard lock(mutex_);
  return games_;
}

// Runs argv[0], looked up on PATH, without a shell, so arguments need no quoting. If argv is
// empty, or a pipe or the spawn fails, the result keeps its initial status and no output.
CommandResult RunCommand(const std::vector<std::string>& argv) {
  CommandResult result;
  if (argv.empty()) return result;
  int out[2], err[2];
  if (pipe(out) != 0) return result;
  if (pipe(err) != 0) {
    close(out[0]);
    close(out[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // An empty standard input keeps the child from waiting on, or consuming, the parent's input.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  // These pointers refer to the strings in `argv`, which outlive the spawn call; the list must end
  // with a null pointer.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its write ends, or the reads below would never see end of file after
  // the child exits.
  close(out[1]);
  close(err[1]);
  if (rc == 0) {
    // Both pipes at once: a child that fills one while we block on the other would hang.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.output, &result.errors};
    int open = 2;
    while (open > 0) {
      if (poll(fds, 2, -1) < 0) break;
      for (int i = 0; i < 2; ++i) {
        // A hang-up can arrive without POLLIN, so it must also lead to a read; that read returns 0
        // and retires the pipe.
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[65536];
        const ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          sinks[i]->append(buf, static_cast<size_t>(n));
        } else {
          // poll ignores negative descriptors, so a finished pipe no longer wakes the loop. The
          // real descriptor is still in out[0] or err[0] and is closed at the end.
          fds[i].fd = -1;
          --open;
        }
      }
    }
    int status = 0;
    // Waiting reaps the child so that it does not stay a zombie; an interrupted wait is retried.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit code, so the status keeps its initial value.
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  }
  close(out[0]);
  close(err[0]);
  return result;
}

std::string MakeClip(const std::string& dir, const std::string& name, const ClipSpec& spec) {
  const std::string path = dir + "/" + name;
  const std::string ext = Extension(name);
  // A test pattern (moving gradient, a sweeping disc, a running counter) over a moving box.
  const std::string source = "testsrc2=size=" + std::to_string(spec.width) + "x" +
                             std::to_string(spec.height) + ":rate=" + std::to_string(spec.fps) +
                             ":duration=" + std::to_string(spec.seconds);
  // The box is sized by integer division: a 640x480 clip gets an 80x120 box. It has no duration of
  // its own, so shortest=1 in the overlay ends the clip with the test pattern.
  const std::string box = "color=c=orange:size=" + std::to_string(spec.width / 8) + "x" +
                          std::to_string(spec.height / 4) + ":rate=" + std::to_string(spec.fps);
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                                   "-f", "lavfi", "-i", source, "-f", "lavfi", "-i", box,
                                   // drawbox reads its position once; overlay moves per frame
                                   "-filter_complex",
                                   "[0][1]overlay=x='mod(t*120,W)':y=H/3:shortest=1"};
  // Only an exact ".webm" selects VP8 in WebM; any other extension, or none, gets H.264 in MP4.
  if (ext == ".webm") {
    argv.insert(argv.end(),
                {"-c:v", "libvpx", "-b:v", "1M", "-deadline", "realtime", "-f", "webm"});
  } else {
    argv.insert(argv.end(),
                {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-f", "mp4"});
  }
  argv.insert(argv.end(), {"-an", path});
  const CommandResult r = RunCommand(argv);
  if (r.status != 0) throw std::runtime_error("ffmpeg could not make " + path + ": " + r.errors);
  return path;
}

// The frame comes back through standard output as raw pixels, four bytes each, with no header or
// size. A failed run gives an empty vector.
std::vector<uint8_t> FirstFrameBgra(const std::string& path) {
  const CommandResult r =
      RunCommand({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-i", path,
                  "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "bgra", "-"});
  if (r.status != 0) return {};
  return std::vector<uint8_t>(r.output.begin(), r.output.end());
}

std::optional<int> CountFrames(const std::string& path) {
  const CommandResult r =
      RunCommand({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                  "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", path});
  if (r.status != 0) return std::nullopt;
  try {
    // stoi ignores the newline after the number and throws when the output does not start with
    // one, which becomes nullopt.
    return std::stoi(r.output);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace backend

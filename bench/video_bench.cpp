// Cost of playing a promotion video. A clip is made with the ffmpeg command (the test pattern the
// backend serves, 10 s at 25 frames per second, at each size below), then:
//   decode + upload  our decoder's time per frame to decode and to convert into the texture,
//                    against `ffmpeg -benchmark -threads 1` decoding the same file to BGRA in the
//                    same run (its real time per frame), as a ratio;
//   panel            the cross-promotion panel playing that clip in the game's 1080x1920 canvas,
//                    drawn headless at 540x960: median and p99 of a whole frame (update, decode,
//                    upload and draw) with the panel showing, and with it hidden.
//
//   video_bench [WxH ...]    (default 480x270 1280x720)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/engine/application.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/media/video_player.h"
#include "platform/render/renderer.h"
#include "platform/storage/preference_store.h"
#include "sdk/core/constants.h"
#include "sdk/core/prefs_storage.h"
#include "sdk/crosspromo/cross_promotion_panel.h"
#include "sdk/crosspromo/rix_cross_promo.h"
#include "tools/backend/cross_promo.h"
#include "tools/backend/test_support.h"

using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

struct DecodeFigures {
  int frames = 0;
  double decodeMs = 0;  // per frame
  double uploadMs = 0;  // per frame
};

DecodeFigures TimeOurDecoder(const std::string& path) {
  DecodeFigures f;
  platform::VideoDecoder d;
  if (!d.Open(path)) {
    std::fprintf(stderr, "video_bench: %s\n", d.error().c_str());
    std::exit(1);
  }
  platform::Texture t(d.width(), d.height());
  Clock::duration decode{}, upload{};
  for (;;) {
    const auto a = Clock::now();
    if (!d.DecodeNext()) break;
    const auto b = Clock::now();
    d.Convert(t);
    upload += Clock::now() - b;
    decode += b - a;
    ++f.frames;
  }
  f.decodeMs = Ms(decode) / f.frames;
  f.uploadMs = Ms(upload) / f.frames;
  return f;
}

// ffmpeg's own "bench: ... rtime=S" for decoding the file to BGRA; -1 when it cannot be read.
double FfmpegRealSeconds(const std::string& path) {
  const backend::CommandResult r =
      backend::RunCommand({"ffmpeg", "-nostdin", "-hide_banner", "-benchmark", "-threads", "1",
                           "-i", path, "-pix_fmt", "bgra", "-f", "null", "-"});
  const size_t at = r.errors.rfind("rtime=");
  if (r.status != 0 || at == std::string::npos) return -1;
  return std::strtod(r.errors.c_str() + at + 6, nullptr);
}

struct PanelFigures {
  double shownMedian = 0, shownP99 = 0, hiddenMedian = 0, hiddenP99 = 0;
  int64_t framesShown = 0;
};

PanelFigures TimePanel(const std::string& clip, const std::string& dataDir) {
  platform::ApplicationOptions o;
  o.dataDir = dataDir;
  platform::Application::Configure(o);
  platform::PlayerPrefs::Open(dataDir + "/prefs.json");
  // A promotion as a run leaves it: the record, a fresh time and the video in the folder.
  const std::string videos = dataDir + "/RIXCrossVideos";
  std::filesystem::create_directories(videos);
  std::filesystem::copy_file(clip, videos + "/bench.mp4",
                             std::filesystem::copy_options::overwrite_existing);
  nlohmann::json game = backend::CrossPromoList::Game("bench", "Bench", "com.rix.bench", "x.mp4");
  game["url"] = "https://127.0.0.1/crosspromo/video/bench.mp4";
  rix::PrefsStorage::Instance().SetString(rix::Constants::CrossPromotionData, game.dump());
  rix::PrefsStorage::Instance().SetString(rix::Constants::CrossPromotionCacheTime,
                                          std::to_string(rix::RixCrossPromo::NowMs()));

  platform::Engine engine;
  platform::RendererOptions ro;
  ro.headless = true;
  ro.vsync = false;
  std::string error;
  auto renderer = platform::Renderer::Create(ro, &error);
  if (!renderer) {
    std::fprintf(stderr, "video_bench: %s\n", error.c_str());
    std::exit(1);
  }
  renderer->Attach(engine);
  auto* panel =
      platform::GameObject::Create("CrossPromotionPanel")->AddComponent<rix::CrossPromotionPanel>();
  auto run = [&](int frames) {
    std::vector<double> ms;
    for (int i = 0; i < frames; ++i) {
      const auto a = Clock::now();
      engine.Frame(1 / 60.f);
      ms.push_back(Ms(Clock::now() - a));
    }
    return ms;
  };
  run(30);
  const std::vector<double> hidden = run(300);
  panel->Show();
  run(30);
  const std::vector<double> shown = run(600);  // 10 s: the whole clip, every frame uploaded
  PanelFigures f;
  f.framesShown = panel->Player->framesShown();
  f.shownMedian = Percentile(shown, 0.5);
  f.shownP99 = Percentile(shown, 0.99);
  f.hiddenMedian = Percentile(hidden, 0.5);
  f.hiddenP99 = Percentile(hidden, 0.99);
  panel->Hide();
  renderer->Detach();
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::pair<int, int>> sizes;
  for (int i = 1; i < argc; ++i) {
    int w = 0, h = 0;
    if (std::sscanf(argv[i], "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0) {
      std::fprintf(stderr, "usage: video_bench [WxH ...]\n");
      return 2;
    }
    sizes.push_back({w, h});
  }
  if (sizes.empty()) sizes = {{480, 270}, {1280, 720}};
  platform::Debug::SetSink([](platform::LogChannel, std::string_view) {});

  backend::TempDir dir;
  for (const auto& [w, h] : sizes) {
    backend::ClipSpec spec;
    spec.width = w;
    spec.height = h;
    spec.seconds = 10;
    const std::string name = std::to_string(w) + "x" + std::to_string(h) + ".mp4";
    const std::string clip = backend::MakeClip(dir.Path(), name, spec);

    const DecodeFigures ours = TimeOurDecoder(clip);
    const double ffmpegSeconds = FfmpegRealSeconds(clip);
    const double ffmpegMs = ffmpegSeconds * 1000 / ours.frames;
    std::printf("%dx%d H.264, %d frames\n", w, h, ours.frames);
    std::printf("  ours:   decode %.3f ms + upload %.3f ms = %.3f ms per frame\n", ours.decodeMs,
                ours.uploadMs, ours.decodeMs + ours.uploadMs);
    if (ffmpegSeconds > 0)
      std::printf("  ffmpeg: %.3f ms per frame (-benchmark rtime, 1 thread, to BGRA); ratio %.2f\n",
                  ffmpegMs, (ours.decodeMs + ours.uploadMs) / ffmpegMs);
    else
      std::printf("  ffmpeg: no -benchmark figure\n");

    const PanelFigures p = TimePanel(clip, dir.Path() + "/data-" + name);
    std::printf(
        "  panel at 540x960: frame median %.2f ms, p99 %.2f ms while playing (%lld video "
        "frames); %.2f / %.2f ms hidden\n",
        p.shownMedian, p.shownP99, static_cast<long long>(p.framesShown), p.hiddenMedian,
        p.hiddenP99);
  }
  return 0;
}

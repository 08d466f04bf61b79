/*
 * Checks that VideoPlayer decodes real clips correctly and plays them at the pace of engine time.
 * Tests put a source into the fixture's temporary directory, open it through MakePlayer and drive
 * playback with engine.Frame, so nothing waits on the wall clock. The player's events feed
 * counters in the fixture. Play and Prepare are expected to finish opening before they return,
 * which is why state and texture are read straight after them. Two parameterized suites repeat the
 * same checks over clip formats and over sources that must fail.
 */
#include "platform/media/video_player.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/engine/engine.h"
#include "tools/backend/cross_promo.h"
#include "tools/backend/test_support.h"

using namespace platform;

namespace {

struct ClipCase {
  const char* name;
  const char* file;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it must stay
// in the namespace of ClipCase. Without it a failing case is shown as raw bytes.
void PrintTo(const ClipCase& c, std::ostream* os) {
  *os << c.name;
}

class VideoPlayerTest : public ::testing::Test {
 protected:
  // Subscribes before the caller can reach Play, which may raise started or errorReceived before
  // it returns. The handlers write to the fixture, so two players in one test share the counters.
  VideoPlayer* MakePlayer(const std::string& url) {
    auto* go = GameObject::Create("video");
    auto* p = go->AddComponent<VideoPlayer>();
    p->url = url;
    p->errorReceived.Subscribe([this](VideoPlayer*, const std::string& m) { errors.push_back(m); });
    p->loopPointReached.Subscribe([this](VideoPlayer*) { ++loops; });
    p->started.Subscribe([this](VideoPlayer*) { ++starts; });
    return p;
  }

  // Frames of `dt` until `done` or the (generous) frame budget runs out; a decode is quick, so
  // this bounds work, not time.
  bool RunUntil(const std::function<bool()>& done, float dt, int maxFrames = 100000) {
    // The condition is tested before each frame, so one that already holds costs no frame. A false
    // result means the frame budget ran out.
    for (int i = 0; i < maxFrames && !done(); ++i) engine.Frame(dt);
    return done();
  }

  // Declared before engine and therefore destroyed after it, so the directory outlives the engine.
  backend::TempDir dir;
  Engine engine;
  std::vector<std::string> errors;
  int loops = 0;
  int starts = 0;
};

class ClipFormats : public VideoPlayerTest, public ::testing::WithParamInterface<ClipCase> {};

TEST_P(ClipFormats, FirstFrameMatchesTheFfmpegCommandsDecode) {
  const std::string path = backend::MakeClip(dir.Path(), GetParam().file);
  const std::vector<uint8_t> expected = backend::FirstFrameBgra(path);
  VideoPlayer* p = MakePlayer("file://" + path);
  p->Prepare();
  ASSERT_TRUE(p->isPrepared()) << (errors.empty() ? "" : errors[0]);
  const Texture& t = *p->texture();
  ASSERT_EQ(t.width(), 320);
  ASSERT_EQ(t.height(), 180);
  ASSERT_EQ(expected.size(), static_cast<size_t>(t.width() * t.height() * 4));
  // Both sides convert YUV to RGB; rounding of the two conversions may differ by a few levels.
  int worst = 0;
  double sum = 0;
  for (int y = 0; y < t.height(); ++y) {
    for (int x = 0; x < t.width(); ++x) {
      const uint32_t px = t.Pixel(x, y);
      // The reference has no row padding: pixel (10, 2) starts at byte (2 * 320 + 10) * 4 = 2600.
      // The low byte of px is compared with the first byte there.
      const uint8_t* e = &expected[(static_cast<size_t>(y) * t.width() + x) * 4];
      const int got[3] = {static_cast<int>(px & 0xFF), static_cast<int>(px >> 8 & 0xFF),
                          static_cast<int>(px >> 16 & 0xFF)};
      for (int c = 0; c < 3; ++c) {
        const int d = std::abs(got[c] - e[c]);
        worst = std::max(worst, d);
        sum += d;
      }
      ASSERT_EQ(px >> 24, 0xFFu) << "opaque at " << x << "," << y;
    }
  }
  // The first limit bounds a single channel, the second the mean over 320 * 180 * 3 = 172800
  // samples. A swapped channel or shifted row could slip under neither easily, while rounding
  // noise passes both.
  EXPECT_LE(worst, 24);
  EXPECT_LT(sum / (t.width() * t.height() * 3.0), 1.5);
}

TEST_P(ClipFormats, PlaysEveryFrameOnceOverTheClipsDuration) {
  const std::string path = backend::MakeClip(dir.Path(), GetParam().file);
  const std::optional<int> frames = backend::CountFrames(path);
  ASSERT_TRUE(frames.has_value());
  VideoPlayer* p = MakePlayer("file://" + path);
  p->Play();
  ASSERT_TRUE(p->isPlaying());
  EXPECT_EQ(starts, 1);
  // Read once the first frame is up, so the remaining frames add one version each: a clip of 50
  // frames ends at firstVersion + 49.
  const uint64_t firstVersion = p->texture()->version();
  // Steps of 10 ms are shorter than a frame's 40 ms, so no frame has to be skipped. They also let
  // the end be overshot by up to one step, hence the 0.011 tolerance on time.
  ASSERT_TRUE(RunUntil([&] { return loops > 0; }, 0.01f));
  EXPECT_FALSE(p->isPlaying());
  EXPECT_EQ(p->framesShown(), *frames);
  EXPECT_EQ(p->texture()->version(), firstVersion + *frames - 1);
  // 25 frames per second: the clip ends after its last frame's 40 ms.
  EXPECT_NEAR(p->time(), *frames / 25.0, 0.011);
  EXPECT_TRUE(errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Formats, ClipFormats,
                         ::testing::Values(ClipCase{"h264_mp4", "clip.mp4"},
                                           ClipCase{"vp8_webm", "clip.webm"},
                                           ClipCase{"mp4_unusual_extension", "clip.promo3"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VideoPlayerTest, FramesFollowEngineTimeSoTheSameMomentShowsTheSameFrame) {
  const std::string path = backend::MakeClip(dir.Path(), "clip.mp4");
  VideoPlayer* a = MakePlayer(path);
  a->Play();
  for (int i = 0; i < 37; ++i) engine.Frame(1 / 60.f);
  const int64_t shownA = a->framesShown();
  // Copied before Stop, because the comparison comes after a has been stopped. Both copies take
  // whole rows of stride bytes.
  std::vector<uint8_t> pixelsA(a->texture()->data(),
                               a->texture()->data() + a->texture()->stride() * 180);
  a->Stop();
  VideoPlayer* b = MakePlayer(path);
  b->Play();
  // Other frame lengths, the same engine time.
  for (int i = 0; i < 74; ++i) engine.Frame(1 / 120.f);
  EXPECT_EQ(b->framesShown(), shownA);
  EXPECT_EQ(std::vector<uint8_t>(b->texture()->data(),
                                 b->texture()->data() + b->texture()->stride() * 180),
            pixelsA);
  // 37/60 s = 0.617 s: frame 15 (0.60 s) is up, the first was frame 0.
  EXPECT_EQ(shownA, 16);
}

TEST_F(VideoPlayerTest, LoopingStartsOverAndKeepsPlaying) {
  backend::ClipSpec spec;
  spec.seconds = 0.4;
  const std::string path = backend::MakeClip(dir.Path(), "short.mp4", spec);
  VideoPlayer* p = MakePlayer(path);
  p->isLooping = true;
  p->Play();
  ASSERT_TRUE(RunUntil([&] { return loops >= 3; }, 0.02f));
  EXPECT_TRUE(p->isPlaying());
  // 0.4 s at 25 frames per second is 10 frames, and the count runs on across loops instead of
  // restarting.
  EXPECT_GE(p->framesShown(), 3 * 10);
  EXPECT_TRUE(errors.empty());
  p->Stop();
  EXPECT_FALSE(p->isPlaying());
  EXPECT_FALSE(p->isPrepared());
}

TEST_F(VideoPlayerTest, StopThenPlayBeginsAgainAtTheFirstFrame) {
  const std::string path = backend::MakeClip(dir.Path(), "clip.mp4");
  VideoPlayer* p = MakePlayer(path);
  p->Play();
  // Folds two distant pixels into one value to recognise the first frame by. The 30 frames that
  // follow advance 0.6 s, well past it.
  const uint32_t first = p->texture()->Pixel(10, 10) ^ p->texture()->Pixel(200, 120);
  for (int i = 0; i < 30; ++i) engine.Frame(0.02f);
  p->Stop();
  p->Play();
  EXPECT_EQ(p->framesShown(), 1);
  EXPECT_EQ(p->texture()->Pixel(10, 10) ^ p->texture()->Pixel(200, 120), first);
  EXPECT_EQ(starts, 2);
}

struct BadSourceCase {
  const char* name;
  // A function rather than a string, because the directory exists only once the fixture has been
  // built.
  std::function<std::string(const std::string& dir)> source;
};

void PrintTo(const BadSourceCase& c, std::ostream* os) {
  *os << c.name;
}

class BadSources : public VideoPlayerTest, public ::testing::WithParamInterface<BadSourceCase> {};

TEST_P(BadSources, RaiseTheErrorAndNeverPlay) {
  VideoPlayer* p = MakePlayer(GetParam().source(dir.Path()));
  p->Play();
  EXPECT_FALSE(p->isPrepared());
  EXPECT_FALSE(p->isPlaying());
  EXPECT_EQ(starts, 0);
  // Exactly one report per failed Play; the frame below must not repeat it.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_FALSE(errors[0].empty());
  engine.Frame(0.02f);  // nothing left open to advance
  EXPECT_EQ(errors.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, BadSources,
    ::testing::Values(
        BadSourceCase{"garbage_bytes",
                      [](const std::string& dir) {
                        std::ofstream(dir + "/bad.mp4") << std::string(4096, '\x5a');
                        return "file://" + dir + "/bad.mp4";
                      }},
        BadSourceCase{"empty_file",
                      [](const std::string& dir) {
                        std::ofstream(dir + "/empty.webm");
                        return "file://" + dir + "/empty.webm";
                      }},
        BadSourceCase{"missing_file",
                      [](const std::string& dir) { return "file://" + dir + "/none.mp4"; }},
        BadSourceCase{"network_url",
                      [](const std::string&) { return std::string("https://127.0.0.1/x.mp4"); }},
        BadSourceCase{"empty_url", [](const std::string&) { return std::string(); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VideoPlayerTest, ATruncatedClipShowsWhatItHasAndEnds) {
  const std::string webm = backend::MakeClip(dir.Path(), "clip.webm");
  std::ifstream in(webm, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The temporary stream is closed at the end of this statement, so the half-length file is
  // complete before the player opens it.
  std::ofstream(dir.Path() + "/cut.webm", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  VideoPlayer* p = MakePlayer(dir.Path() + "/cut.webm");
  p->Play();
  ASSERT_TRUE(RunUntil([&] { return !p->isPlaying(); }, 0.02f));
  EXPECT_GT(p->framesShown(), 1);
  EXPECT_LT(p->framesShown(), 50);
}

}  // namespace

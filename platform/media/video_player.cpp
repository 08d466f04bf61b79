/*
 * Decodes a video file with FFmpeg and plays it into a texture on the engine's clock. The decoder
 * pulls packets until the chosen stream yields a frame, knows that frame's time and scales it into
 * a texture. The player keeps one decoded frame ahead of the one on show, so an update compares
 * that frame's time with the clock, converts it when due and decodes the next. Frame times restart
 * with each pass over the clip while the clock runs on, and passStart_ links the two.
 */
#include "platform/media/video_player.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/reflect.h"

namespace platform {

namespace {

// Past this a "video" is garbage or an attack on memory, not a promotion clip.
constexpr int kMaxSide = 8192;

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// FFmpeg prints to standard error by default; our errors are reported through the player.
void QuietLibrary() {
  // The log level is global to the process, so it is set once and not again for each new decoder.
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

}  // namespace

// Owns the FFmpeg handles of one open file. A non-null codec is what the public methods take as
// "open".
struct VideoDecoder::Impl {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  SwsContext* sws = nullptr;
  int stream = -1;
  bool flushed = false;  // the end of the file was handed to the decoder
  bool hasFrame = false;
  double timeBase = 0;
  // In units of timeBase; subtracted from timestamps so a stream that starts late still begins at
  // 0 seconds.
  int64_t startPts = 0;
  int64_t decoded = 0;  // frames since open or rewind, for streams without timestamps
  double rate = 0;
  std::string error;

  ~Impl() { Close(); }

  // Works from a half-opened state and when called twice, since the FFmpeg free functions accept
  // null. The error text is left alone: Fail sets it before closing and callers read it
  // afterwards.
  void Close() {
    sws_freeContext(sws);
    sws = nullptr;
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    stream = -1;
    flushed = hasFrame = false;
    decoded = 0;
  }

  // Returns false so that a failing step can close and report in one return statement.
  bool Fail(std::string what) {
    error = std::move(what);
    Close();
    return false;
  }
};

VideoDecoder::VideoDecoder() : impl_(std::make_unique<Impl>()) {
  QuietLibrary();
}

VideoDecoder::~VideoDecoder() = default;

bool VideoDecoder::Open(const std::string& path) {
  Impl& d = *impl_;
  d.Close();
  d.error.clear();
  // Only the file protocol: a source never makes the decoder open a network or device URL.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  int rc = avformat_open_input(&d.format, path.c_str(), nullptr, &options);
  // The open call leaves the options it did not use in the dictionary, so it has to be freed on
  // success and on failure.
  av_dict_free(&options);
  if (rc < 0) return d.Fail("cannot open " + path + ": " + AvError(rc));
  if ((rc = avformat_find_stream_info(d.format, nullptr)) < 0)
    return d.Fail("cannot read streams of " + path + ": " + AvError(rc));
  const AVCodec* codec = nullptr;
  d.stream = av_find_best_stream(d.format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (d.stream < 0 || !codec) return d.Fail("no decodable video stream in " + path);
  AVStream* s = d.format->streams[d.stream];
  // Checked on the container's parameters, before a codec context, frame buffers or a texture of
  // that size are allocated.
  if (s->codecpar->width <= 0 || s->codecpar->height <= 0 || s->codecpar->width > kMaxSide ||
      s->codecpar->height > kMaxSide)
    return d.Fail("video size out of range in " + path);
  d.codec = avcodec_alloc_context3(codec);
  if (!d.codec) return d.Fail("out of memory");
  if ((rc = avcodec_parameters_to_context(d.codec, s->codecpar)) < 0 ||
      (rc = avcodec_open2(d.codec, codec, nullptr)) < 0)
    return d.Fail("cannot open the decoder for " + path + ": " + AvError(rc));
  d.packet = av_packet_alloc();
  d.frame = av_frame_alloc();
  if (!d.packet || !d.frame) return d.Fail("out of memory");
  d.timeBase = av_q2d(s->time_base);
  d.startPts = s->start_time == AV_NOPTS_VALUE ? 0 : s->start_time;
  // The average rate is preferred and the guessed base rate is the fallback. A rate of 30000/1001
  // becomes about 29.97; a zero denominator gives 0, meaning unknown.
  const AVRational r = s->avg_frame_rate.num > 0 ? s->avg_frame_rate : s->r_frame_rate;
  d.rate = r.num > 0 && r.den > 0 ? av_q2d(r) : 0;
  return true;
}

void VideoDecoder::Close() {
  impl_->Close();
}

bool VideoDecoder::isOpen() const {
  return impl_->codec != nullptr;
}

int VideoDecoder::width() const {
  return impl_->codec ? impl_->codec->width : 0;
}

int VideoDecoder::height() const {
  return impl_->codec ? impl_->codec->height : 0;
}

double VideoDecoder::frameRate() const {
  return impl_->rate;
}

// Asks the decoder for a frame first and feeds it a packet when it wants more input, because one
// packet may yield no frame or several.
bool VideoDecoder::DecodeNext() {
  Impl& d = *impl_;
  if (!d.codec) return false;
  // Cleared up front, so after the end of the stream Convert refuses and frameTime returns 0.
  d.hasFrame = false;
  for (;;) {
    int rc = avcodec_receive_frame(d.codec, d.frame);
    if (rc == 0) {
      d.hasFrame = true;
      ++d.decoded;
      return true;
    }
    if (rc == AVERROR_EOF) return false;
    if (rc != AVERROR(EAGAIN)) return d.Fail("decoding failed: " + AvError(rc));
    // Without this a drained decoder that still asks for input would keep the loop reading past
    // the end.
    if (d.flushed) return false;
    rc = av_read_frame(d.format, d.packet);
    if (rc == AVERROR_EOF) {
      d.flushed = true;
      avcodec_send_packet(d.codec, nullptr);  // drain the frames still held
      continue;
    }
    if (rc < 0) return d.Fail("reading failed: " + AvError(rc));
    // Packets of other streams, such as sound, are dropped; rc then keeps the non-negative result
    // of the read.
    if (d.packet->stream_index == d.stream) rc = avcodec_send_packet(d.codec, d.packet);
    av_packet_unref(d.packet);
    // Invalid data is tolerated: a damaged packet costs its own frames, not the rest of the clip.
    if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_INVALIDDATA)
      return d.Fail("decoding failed: " + AvError(rc));
  }
}

double VideoDecoder::frameTime() const {
  const Impl& d = *impl_;
  if (!d.hasFrame) return 0;
  const int64_t pts = d.frame->best_effort_timestamp;
  // Without timestamps the time comes from the frame count. The count includes the current frame,
  // hence the minus one: the third frame at 25 frames per second is at 2 / 25 = 0.08 s.
  if (pts == AV_NOPTS_VALUE || d.timeBase <= 0)
    return d.rate > 0 ? static_cast<double>(d.decoded - 1) / d.rate : 0;
  return static_cast<double>(pts - d.startPts) * d.timeBase;
}

bool VideoDecoder::Convert(Texture& texture) {
  Impl& d = *impl_;
  if (!d.hasFrame || d.frame->width <= 0 || d.frame->height <= 0) return false;
  // AV_PIX_FMT_RGB32 is native-endian 0xAARRGGBB, the texture's layout.
  d.sws = sws_getCachedContext(
      d.sws, d.frame->width, d.frame->height, static_cast<AVPixelFormat>(d.frame->format),
      texture.width(), texture.height(), AV_PIX_FMT_RGB32, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!d.sws) {
    d.error = "no conversion from this pixel format";
    return false;
  }
  uint8_t* dst[4] = {texture.data(), nullptr, nullptr, nullptr};
  int dstStride[4] = {texture.stride(), 0, 0, 0};
  sws_scale(d.sws, d.frame->data, d.frame->linesize, 0, d.frame->height, dst, dstStride);
  texture.Touch();
  return true;
}

bool VideoDecoder::Rewind() {
  Impl& d = *impl_;
  if (!d.codec) return false;
  const int rc = av_seek_frame(d.format, d.stream, d.startPts, AVSEEK_FLAG_BACKWARD);
  if (rc < 0) return d.Fail("cannot seek to the start: " + AvError(rc));
  // Drops frames buffered before the seek and ends the draining state; without it a decoder that
  // reached the end would accept no more packets.
  avcodec_flush_buffers(d.codec);
  d.flushed = d.hasFrame = false;
  d.decoded = 0;
  return true;
}

const std::string& VideoDecoder::error() const {
  return impl_->error;
}

// ---- VideoPlayer

VideoPlayer::VideoPlayer() = default;
VideoPlayer::~VideoPlayer() = default;

std::string VideoPlayer::LocalPath(const std::string& source) {
  constexpr std::string_view kFile = "file://";
  if (source.compare(0, kFile.size(), kFile) == 0) return source.substr(kFile.size());
  if (source.find("://") != std::string::npos || source.find(':') == 0) return {};
  return source;
}

int VideoPlayer::width() const {
  return texture_ ? texture_->width() : 0;
}

int VideoPlayer::height() const {
  return texture_ ? texture_->height() : 0;
}

void VideoPlayer::Fail(const std::string& message) {
  // Closed before the handlers run, so a handler may Stop, Prepare or destroy us.
  decoder_.reset();
  prepared_ = playing_ = ahead_ = false;
  errorReceived.Invoke(this, message);
}

void VideoPlayer::Prepare() {
  decoder_.reset();
  prepared_ = playing_ = ahead_ = false;
  clock_ = passStart_ = lastTime_ = 0;
  framesShown_ = 0;
  const std::string path = LocalPath(url);
  if (path.empty()) {
    Fail("VideoPlayer cannot read " + (url.empty() ? std::string("an empty url") : url) +
         ": only local files are played");
    return;
  }
  // Kept local until the first frame is converted, so decoder_ is not set for a source that failed
  // to open or decode.
  auto decoder = std::make_unique<VideoDecoder>();
  if (!decoder->Open(path)) {
    Fail(decoder->error());
    return;
  }
  if (!decoder->DecodeNext()) {
    Fail(decoder->error().empty() ? "no frame in " + path : decoder->error());
    return;
  }
  // A texture of the right size is reused, so holders of the shared pointer see the new clip too.
  // A new size makes a new texture and leaves theirs as it was.
  if (!texture_ || texture_->width() != decoder->width() || texture_->height() != decoder->height())
    texture_ = std::make_shared<Texture>(decoder->width(), decoder->height());
  if (!decoder->Convert(*texture_)) {
    Fail(decoder->error());
    return;
  }
  // Bounded so that a broken rate can neither stall the clip nor spin the loop.
  frameStep_ = decoder->frameRate() > 0 ? std::clamp(1.0 / decoder->frameRate(), 0.001, 1.0) : 0.04;
  lastTime_ = decoder->frameTime();
  framesShown_ = 1;
  decoder_ = std::move(decoder);
  if (!DecodeAhead()) return;
  prepared_ = true;
  prepareCompleted.Invoke(this);
}

// False means Fail has already run and the caller must return at once. The end of the clip is a
// success with ahead_ false, told from a failure by the empty error text.
bool VideoPlayer::DecodeAhead() {
  ahead_ = decoder_->DecodeNext();
  if (ahead_) {
    aheadTime_ = decoder_->frameTime();
    return true;
  }
  if (!decoder_->error().empty()) {
    Fail(decoder_->error());
    return false;
  }
  return true;
}

void VideoPlayer::Play() {
  if (playing_) return;
  if (!prepared_) {
    Prepare();
    // Prepare returns nothing, so its outcome is read from prepared_.
    if (!prepared_) return;
  }
  playing_ = true;
  started.Invoke(this);
}

// Decoder, clock and waiting frame stay as they are, so Play resumes from the same moment.
void VideoPlayer::Pause() {
  playing_ = false;
}

void VideoPlayer::Stop() {
  decoder_.reset();
  prepared_ = playing_ = ahead_ = false;
  clock_ = passStart_ = lastTime_ = 0;
}

void VideoPlayer::Update() {
  if (!playing_ || !decoder_) return;
  clock_ += Time::unscaledDeltaTime();
  // A long frame time can make several frames due. At 25 frames per second a step from 0 to 0.1 s
  // shows the frames at 0.04 and 0.08 in turn and leaves the one at 0.12 waiting.
  for (;;) {
    if (ahead_) {
      if (passStart_ + aheadTime_ > clock_) return;
      if (!decoder_->Convert(*texture_)) {
        Fail(decoder_->error());
        return;
      }
      lastTime_ = aheadTime_;
      ++framesShown_;
      if (!DecodeAhead()) return;
      continue;
    }
    // The last frame lasts one frame step; then the clip is over.
    const double end = passStart_ + lastTime_ + frameStep_;
    if (end > clock_) return;
    if (!isLooping) {
      playing_ = false;
      loopPointReached.Invoke(this);
      return;
    }
    // The new pass starts where the old one ended, not at the current clock, so loops do not
    // drift: with an end at 2.00 and the clock at 2.05, the next pass is already 0.05 s in.
    passStart_ = end;
    if (!decoder_->Rewind()) {
      Fail(decoder_->error());
      return;
    }
    if (!DecodeAhead()) return;
    // An empty pass would otherwise raise loopPointReached again and again as the loop caught up
    // with the clock.
    if (!ahead_) {
      Fail("no frame after rewinding");
      return;
    }
    loopPointReached.Invoke(this);
    if (!playing_ || !decoder_) return;  // a handler stopped us
  }
}

void VideoPlayer::OnDestroy() {
  decoder_.reset();
  prepared_ = playing_ = ahead_ = false;
}

void RegisterMediaTypes() {
  if (TypeRegistry::Find("VideoPlayer")) return;
  TypeRegistry::RegisterComponent<VideoPlayer>("VideoPlayer", [](auto& f) {
    f.Field("url", &VideoPlayer::url);
    f.Field("isLooping", &VideoPlayer::isLooping);
  });
}

}  // namespace platform

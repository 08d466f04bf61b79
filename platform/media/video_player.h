#pragma once
// Video playback into a texture, decoded with FFmpeg (libavformat, libavcodec, libswscale).
//
// VideoDecoder reads one local file frame by frame and converts a frame into a Texture at the
// video's own size; it knows nothing of time. VideoPlayer is the component a scene uses:
//   Prepare()  opens the source and decodes the first frame into texture(); isPrepared() turns
//              true and prepareCompleted is raised (or errorReceived, and nothing is kept open).
//   Play()     prepares first when needed, starts the clock and raises started.
//   Update()   advances the clock by the engine's unscaled frame time and shows every frame whose
//              time has come; at the clip's end it raises loopPointReached and starts over when
//              isLooping, else stops on the last frame.
//   Stop()     closes the source and rewinds the clock; the texture keeps the last frame.
// The clock follows engine time, not the wall clock, so a headless run (fixed frame time) shows
// the same frame at the same moment every time. Sound is not played. Only local files are read:
// a "file://" URL or a plain path; any other scheme is an error. Main thread only.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/engine/event.h"
#include "platform/engine/object.h"
#include "platform/render/texture.h"

namespace platform {

class VideoDecoder {
 public:
  VideoDecoder();
  ~VideoDecoder();
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  // Opens the file's best video stream; false with error() set.
  bool Open(const std::string& path);
  void Close();
  bool isOpen() const;

  int width() const;
  int height() const;
  // Frames per second as the stream declares it; 0 when it declares none.
  double frameRate() const;

  // Decodes the next frame. False at the end of the stream (error() empty) or on a failure.
  bool DecodeNext();
  // Seconds from the stream's start to the frame last decoded.
  double frameTime() const;
  // Writes the frame last decoded into `texture`, scaled to its size.
  bool Convert(Texture& texture);
  // Back before the first frame; the next DecodeNext gives it.
  bool Rewind();

  const std::string& error() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class VideoPlayer : public Component {
 public:
  VideoPlayer();
  ~VideoPlayer() override;

  std::string url;  // "file:///path/clip.mp4" or a plain path
  bool isLooping = false;

  void Prepare();
  void Play();
  void Pause();
  void Stop();

  bool isPrepared() const { return prepared_; }
  bool isPlaying() const { return playing_; }
  // Seconds of the clip played since Prepare, counted across loops.
  double time() const { return clock_; }
  // Frames shown since Prepare (the first frame included), counted across loops.
  int64_t framesShown() const { return framesShown_; }
  int width() const;
  int height() const;
  // Where the frames go; made at the video's size by Prepare, kept by Stop.
  std::shared_ptr<Texture> texture() const { return texture_; }

  Event<VideoPlayer*> prepareCompleted;
  Event<VideoPlayer*> started;
  Event<VideoPlayer*> loopPointReached;
  Event<VideoPlayer*, const std::string&> errorReceived;

  void Update() override;
  void OnDestroy() override;

  // The path a source names, or empty when it is not a local file.
  static std::string LocalPath(const std::string& source);

 private:
  void Fail(const std::string& message);
  // Decodes the frame after the one shown; at the end marks where the clip ends.
  bool DecodeAhead();

  std::unique_ptr<VideoDecoder> decoder_;
  std::shared_ptr<Texture> texture_;
  bool prepared_ = false;
  bool playing_ = false;
  bool ahead_ = false;       // a decoded frame waits for its time
  double aheadTime_ = 0;     // its time within the current pass
  double lastTime_ = 0;      // time of the frame shown within the current pass
  double frameStep_ = 0.04;  // seconds between frames, for where the last one ends
  double passStart_ = 0;     // clock at which the current pass began
  double clock_ = 0;
  int64_t framesShown_ = 0;
};

// Registers VideoPlayer (url, isLooping) for templates. Idempotent.
void RegisterMediaTypes();

}  // namespace platform

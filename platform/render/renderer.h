#pragma once
// The frame's drawing target: an image in memory that cairo draws into, shown in an SDL window
// (vsync) or, headless, kept offscreen with no display needed. Attached to an engine it pumps
// window events into Input at frame start and draws every frame in the Render phase: clear with the
// main camera's background colour, world drawables sorted (sorting layer, order, then far to near),
// then the overlays (the UI canvases).
#include <functional>
#include <memory>
#include <string>

#include "platform/render/painter.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace platform {

class Engine;
class Camera;

struct RendererOptions {
  bool headless = false;
  int width = 540;  // window size, or the offscreen size in pixels
  int height = 960;
  std::string title = "Game";
  bool vsync = true;
  bool resizable = true;
  FontPaths fonts;
};

class Renderer {
 public:
  // FrameStart order of the window event pump (before Input::Update).
  static constexpr int kPumpOrder = -100;

  // Null with `error` filled when the target cannot be made, e.g. a window with no display.
  static std::unique_ptr<Renderer> Create(const RendererOptions& options, std::string* error);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // The most recently created renderer that is still alive.
  static Renderer* Current();

  // Registers the event pump and the frame drawing with `engine` and installs Input there. The
  // engine must outlive the attachment (destroying the renderer detaches).
  void Attach(Engine& engine);
  void Detach();

  // Draws the scene now; the Render system calls it every frame. A window is presented after.
  void RenderFrame();
  // Reads window events (mouse, touch, resize, close) into Input. Nothing to do headless.
  void PumpEvents();

  // PNG of the last drawn frame.
  bool SaveScreenshot(const std::string& path);

  // Headless runs that only need a few screenshots can stop drawing every frame; a screenshot then
  // draws the scene as it stands when it is taken (after the frame's end-of-frame destroys). A
  // window always draws.
  void setDrawEveryFrame(bool on) { drawEveryFrame_ = on; }
  bool drawEveryFrame() const { return drawEveryFrame_ || !headless_; }

  bool headless() const { return headless_; }
  int width() const { return width_; }  // drawable pixels
  int height() const { return height_; }
  Painter& painter() { return *painter_; }
  int drawnLastFrame() const { return drawnLastFrame_; }

  // Drawn after the world in ascending order; one per key (the UI installs "ui"). Process-wide.
  static void SetOverlay(const std::string& key, int order, std::function<void(Painter&)> draw);
  static void RemoveOverlay(const std::string& key);

 private:
  Renderer() = default;
  // The frame image (and the window's texture it is shown through) at the current size.
  bool MakeTarget(std::string* error);
  void DrawWorld(const Camera& camera);
  void Present();
  void Resized();

  bool headless_ = false;
  bool videoInit_ = false;
  bool ttfInit_ = false;
  int width_ = 0;
  int height_ = 0;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  cairo_surface_t* frame_ = nullptr;  // what is drawn, headless or not
  cairo_t* cr_ = nullptr;
  SDL_Texture* shown_ = nullptr;  // the window's copy of the frame
  std::unique_ptr<Painter> painter_;
  int drawnLastFrame_ = 0;
  bool drawEveryFrame_ = true;
  long primaryFinger_ = -1;
  bool hasPrimaryFinger_ = false;
  Engine* engine_ = nullptr;
  std::weak_ptr<int> engineAlive_;
  int pumpSystem_ = 0;
  int renderSystem_ = 0;
};

class Screenshot {
 public:
  // PNG of the current renderer's last frame; false (logged) when there is none or writing fails.
  static bool Save(const std::string& path);
};

}  // namespace platform

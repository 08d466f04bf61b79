/*
 * Keeps one cairo image as the frame and moves it through a loop: window events go to Input, the
 * painter records the world and then the overlays, and the drawn image is copied into a texture
 * and presented, or simply kept when headless. Create needs its steps in order (video, window,
 * target, font library, painter), and the destructor frees each user of a resource before the
 * resource itself. The image, its context and the texture are replaced together in MakeTarget,
 * which passes the new context on to an existing painter. The overlay table and the
 * current-renderer pointer are shared by the whole process.
 */
#include "platform/render/renderer.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>
#include <cairo.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <vector>

#include "platform/engine/application.h"
#include "platform/engine/camera.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/screen.h"
#include "platform/input/input.h"
#include "platform/render/shape_renderer.h"

namespace platform {

namespace {

// Not owning. Create sets it only after its last step has succeeded, so a half-built renderer is
// not reachable through Current().
Renderer* g_current = nullptr;

struct Overlay {
  int order = 0;
  std::function<void(Painter&)> draw;
};
// Built on first use, so an overlay may be installed before any renderer exists, even from another
// file's static initialisation.
std::map<std::string, Overlay>& Overlays() {
  static std::map<std::string, Overlay> overlays;
  return overlays;
}

// SDL falls back to its "offscreen" driver when no display is reachable, which would give an
// invisible window instead of an error. Only real display drivers count unless the user picked
// one explicitly through SDL_VIDEODRIVER.
bool InitVideo(std::string* error) {
  // PumpEvents handles mouse and touch separately. Without these two hints SDL would also
  // synthesise one from the other, and a single tap could arrive twice.
  SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
  SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
  const char* forced = SDL_getenv("SDL_VIDEODRIVER");
  // An empty variable counts as unset. A driver named here is the only one tried: if it fails
  // there is no fallback to the others.
  if (forced && *forced) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return true;
    if (error) *error = std::string("cannot open video driver ") + forced + ": " + SDL_GetError();
    return false;
  }
  std::string tried, lastError;
  for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
    std::string name = SDL_GetVideoDriver(i);
    if (name == "offscreen" || name == "dummy" || name == "evdev") continue;
    // Without a runtime dir the Wayland client library only prints a complaint.
    if (name == "wayland" && !SDL_getenv("WAYLAND_DISPLAY") && !SDL_getenv("XDG_RUNTIME_DIR"))
      continue;
    // The hint narrows SDL_InitSubSystem to this one driver. It is cleared straight after the
    // attempt so that it does not outlast it, whether or not the driver opened.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, name.c_str());
    int rc = SDL_InitSubSystem(SDL_INIT_VIDEO);
    SDL_SetHint(SDL_HINT_VIDEODRIVER, nullptr);
    if (rc == 0) return true;
    // Each failed driver is listed but only the latest reason is kept: if x11 and then wayland
    // fail, the message names "x11, wayland" with wayland's error. Skipped drivers are not listed.
    tried += (tried.empty() ? "" : ", ") + name;
    lastError = SDL_GetError();
  }
  if (error)
    *error = "no display available (tried " + (tried.empty() ? std::string("no driver") : tried) +
             (lastError.empty() ? "" : ": " + lastError) + "); run headless to render offscreen";
  return false;
}

}  // namespace

// On a failed step the partly built renderer is destroyed on return. That works because the
// destructor tests each handle and each init flag before releasing it.
std::unique_ptr<Renderer> Renderer::Create(const RendererOptions& o, std::string* error) {
  if (o.width <= 0 || o.height <= 0) {
    if (error)
      *error = "bad renderer size " + std::to_string(o.width) + "x" + std::to_string(o.height);
    return nullptr;
  }
  std::unique_ptr<Renderer> r(new Renderer());  // the constructor is private to this factory
  r->headless_ = o.headless;
  auto fail = [&](const std::string& why) -> std::unique_ptr<Renderer> {
    if (error) *error = why;
    return nullptr;
  };
  if (o.headless) {
    r->width_ = o.width;
    r->height_ = o.height;
  } else {
    // InitVideo fills `error` itself, so this does not go through fail(). The flag is set only
    // after success, which keeps the destructor's SDL_QuitSubSystem paired with a real init.
    if (!InitVideo(error)) return nullptr;
    r->videoInit_ = true;
    Uint32 flags =
        SDL_WINDOW_SHOWN | SDL_WINDOW_ALLOW_HIGHDPI | (o.resizable ? SDL_WINDOW_RESIZABLE : 0);
    r->window_ = SDL_CreateWindow(o.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                  o.width, o.height, flags);
    if (!r->window_) return fail(std::string("cannot open a window: ") + SDL_GetError());
    Uint32 rflags = SDL_RENDERER_ACCELERATED | (o.vsync ? SDL_RENDERER_PRESENTVSYNC : 0);
    r->renderer_ = SDL_CreateRenderer(r->window_, -1, rflags);
    // With no accelerated renderer, software drawing is accepted instead; the vsync request is not
    // passed on to it.
    if (!r->renderer_) r->renderer_ = SDL_CreateRenderer(r->window_, -1, SDL_RENDERER_SOFTWARE);
    if (!r->renderer_) return fail(std::string("cannot make a window renderer: ") + SDL_GetError());
    // From here the size is in drawable pixels, not window units: a 540x960 window on a display
    // scaled by 2 gives 1080x1920.
    SDL_GetRendererOutputSize(r->renderer_, &r->width_, &r->height_);
    float ddpi = 0;
    if (SDL_GetDisplayDPI(SDL_GetWindowDisplayIndex(r->window_), &ddpi, nullptr, nullptr) == 0 &&
        ddpi > 0)
      Screen::SetDpi(ddpi);
  }
  // The painter does not exist yet, so MakeTarget skips SetTarget; the painter receives this first
  // context through its constructor below.
  if (!r->MakeTarget(error)) return nullptr;
  if (TTF_Init() != 0) return fail(std::string("cannot start the font library: ") + TTF_GetError());
  r->ttfInit_ = true;
  r->painter_ = std::make_unique<Painter>(r->cr_, r->width_, r->height_, o.fonts);
  Screen::SetSize(r->width_, r->height_);
  g_current = r.get();
  return r;
}

// Detach comes first because the engine's systems hold `this`. The painter goes while its context
// and the font library still exist. The texture must go before the SDL renderer, since destroying
// that renderer also frees its textures.
Renderer::~Renderer() {
  Detach();
  painter_.reset();
  if (cr_) cairo_destroy(cr_);
  if (frame_) cairo_surface_destroy(frame_);
  if (shown_) SDL_DestroyTexture(shown_);
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) SDL_DestroyWindow(window_);
  if (ttfInit_) TTF_Quit();
  if (videoInit_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  if (g_current == this) g_current = nullptr;
}

Renderer* Renderer::Current() {
  return g_current;
}

// Builds the complete new set before releasing the old one, so a failure leaves the previous
// image, context and texture in place.
bool Renderer::MakeTarget(std::string* error) {
  const int w = std::max(1, width_), h = std::max(1, height_);
  cairo_surface_t* frame = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(frame);
  // Cairo reports failure through a status on a non-null object, so null checks would miss it. A
  // context made on a failed surface carries that surface's error, which is why the message reads
  // the context's status, and both objects still need destroying.
  if (cairo_surface_status(frame) != CAIRO_STATUS_SUCCESS ||
      cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
    if (error)
      *error = std::string("cannot make a frame of ") + std::to_string(w) + "x" +
               std::to_string(h) + ": " + cairo_status_to_string(cairo_status(cr));
    cairo_destroy(cr);
    cairo_surface_destroy(frame);
    return false;
  }
  SDL_Texture* shown = nullptr;
  if (renderer_) {
    // Cairo's ARGB32 is SDL's ARGB8888 in memory, so a frame goes up without conversion.
    shown =
        SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
    if (!shown) {
      if (error) *error = std::string("cannot make the window's texture: ") + SDL_GetError();
      cairo_destroy(cr);
      cairo_surface_destroy(frame);
      return false;
    }
  }
  if (cr_) cairo_destroy(cr_);
  if (frame_) cairo_surface_destroy(frame_);
  if (shown_) SDL_DestroyTexture(shown_);
  frame_ = frame;
  cr_ = cr;
  shown_ = shown;
  // The painter still holds the context destroyed above and must be given the new one before it
  // draws again.
  if (painter_) painter_->SetTarget(cr_, width_, height_);
  return true;
}

void Renderer::Attach(Engine& engine) {
  Detach();
  // A lifetime probe for the engine. The empty handler's capture is the only strong reference left
  // once Attach returns, so the weak pointer expires when the engine drops its subscribers.
  auto marker = std::make_shared<int>(0);
  engine.componentDestroyed().Subscribe([marker](Component*) {});
  engine_ = &engine;
  engineAlive_ = marker;
  Input::Install(engine);
  pumpSystem_ = engine.AddSystem(
      EnginePhase::FrameStart, [this] { PumpEvents(); }, kPumpOrder);
  // drawEveryFrame() can be false only when headless; SaveScreenshot then draws on demand.
  renderSystem_ = engine.AddSystem(EnginePhase::Render, [this] {
    if (drawEveryFrame()) RenderFrame();
  });
}

// If the marker has expired the engine is gone and its systems with it, so the stored pointer must
// not be followed. Calling this when nothing is attached does nothing.
void Renderer::Detach() {
  if (engine_ && !engineAlive_.expired()) {
    engine_->RemoveSystem(pumpSystem_);
    engine_->RemoveSystem(renderSystem_);
  }
  engine_ = nullptr;
  engineAlive_.reset();
}

// An existing key is overwritten, order included, so installing the same overlay twice does not
// draw it twice.
void Renderer::SetOverlay(const std::string& key, int order, std::function<void(Painter&)> draw) {
  Overlays()[key] = {order, std::move(draw)};
}

void Renderer::RemoveOverlay(const std::string& key) {
  Overlays().erase(key);
}

// Clear has to be the first call recorded, with the world and then the overlays on top. Pixels are
// produced in FinishFrame, so the flush and Present must follow it.
void Renderer::RenderFrame() {
  if (cairo_status(cr_) != CAIRO_STATUS_SUCCESS) {
    // A context in error draws nothing ever again; start the next frame on a fresh one.
    Debug::LogError(std::string("Renderer: drawing failed: ") +
                    cairo_status_to_string(cairo_status(cr_)));
    // Only the context is replaced; the surface and the image in it stay. The painter has to be
    // told, as it keeps its own pointer.
    cairo_destroy(cr_);
    cr_ = cairo_create(frame_);
    painter_->SetTarget(cr_, width_, height_);
  }
  // Without an engine or a main camera the frame is still drawn: black, with just the overlays on
  // it.
  Camera* camera = Engine::CurrentOrNull() ? Camera::main() : nullptr;
  Color bg = camera ? camera->backgroundColor : Color{0, 0, 0, 1};
  // Clamps a channel and snaps it to a step of 1/255: 0.5 becomes 127.5, rounds to 128 and returns
  // about 0.502. A background drifting by less than a pixel step thus mostly repeats the same
  // Clear call, which the painter can treat as unchanged.
  auto ch = [](float v) { return std::round(std::clamp(v, 0.f, 1.f) * 255.f) / 255.f; };
  painter_->BeginFrame();
  painter_->Clear({ch(bg.r), ch(bg.g), ch(bg.b), 1});
  drawnLastFrame_ = 0;
  if (camera) DrawWorld(*camera);

  // Works on copies, so a draw function may set or remove overlays, even its own, without
  // disturbing this loop. Such changes show from the next frame.
  std::vector<std::pair<int, std::function<void(Painter&)>>> overlays;
  for (auto& [key, o] : Overlays()) overlays.emplace_back(o.order, o.draw);
  // The map yields keys in alphabetical order and the sort is stable, so overlays of equal order
  // are drawn by key, later keys on top.
  std::stable_sort(overlays.begin(), overlays.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [order, draw] : overlays) {
    // One overlay that throws does not stop the rest. Calls it made before throwing stay in the
    // frame.
    try {
      draw(*painter_);
    } catch (const std::exception& e) {
      Debug::LogException(std::string("overlay drawing threw: ") + e.what());
    }
    // Runs after a throw as well, so a clip left set cannot cut off the next overlay.
    painter_->SetClip(nullptr);
  }
  painter_->FinishFrame();
  painter_->EndFrame();
  cairo_surface_flush(frame_);
  if (!headless_) Present();
}

void Renderer::DrawWorld(const Camera& camera) {
  struct Item {
    Drawable* d;
    float depth;
  };
  std::vector<Item> items;
  // Depth is computed once per drawable here rather than inside the comparison, which keeps it
  // constant during the sort.
  for (Drawable* d : Engine::Current().FindObjectsOfType<Drawable>())
    items.push_back({d, d->SortDepth(camera)});
  // Depth only breaks ties: order 1 at depth 2 is drawn before order 5 at depth 9 in the same
  // layer, although it is nearer. Full ties keep the order in which the engine found them.
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    if (a.d->sortingLayer != b.d->sortingLayer) return a.d->sortingLayer < b.d->sortingLayer;
    if (a.d->sortingOrder != b.d->sortingOrder) return a.d->sortingOrder < b.d->sortingOrder;
    return a.depth > b.depth;
  });
  for (auto& it : items) {
    try {
      it.d->Draw(*painter_, camera);
      // Counts Draw calls that returned normally, including those that chose to draw nothing.
      ++drawnLastFrame_;
    } catch (const std::exception& e) {
      Debug::LogException("drawing " + it.d->name() + " threw: " + e.what());
    }
  }
}

void Renderer::Present() {
  // The stride is passed because cairo sets the length of a row itself.
  SDL_UpdateTexture(shown_, nullptr, cairo_image_surface_get_data(frame_),
                    cairo_image_surface_get_stride(frame_));
  SDL_RenderCopy(renderer_, shown_, nullptr, nullptr);
  SDL_RenderPresent(renderer_);
}

void Renderer::Resized() {
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(renderer_, &w, &h);
  // A zero size is ignored and the current target kept. One resize can send both window events
  // handled in PumpEvents; the second finds the size unchanged and stops here.
  if (w <= 0 || h <= 0 || (w == width_ && h == height_)) return;
  width_ = w;
  height_ = h;
  std::string error;
  if (!MakeTarget(&error)) {
    Debug::LogError("Renderer: " + error);
    return;
  }
  Screen::SetSize(w, h);
}

void Renderer::PumpEvents() {
  if (!videoInit_) return;
  int ww = 1, wh = 1;
  SDL_GetWindowSize(window_, &ww, &wh);
  // Mouse positions come in window units with y down. With a 540x960 window and a 1080x1920 target
  // both scales are 2, so (100, 200) becomes (200, 1920 - 400) = (200, 1520).
  float sx = static_cast<float>(width_) / static_cast<float>(std::max(1, ww));
  float sy = static_cast<float>(height_) / static_cast<float>(std::max(1, wh));
  auto mouse = [&](int x, int y) {
    return Vector2{static_cast<float>(x) * sx,
                   static_cast<float>(height_) - static_cast<float>(y) * sy};
  };
  // Touch positions arrive as fractions of the window, so they need no window scale: (0.25, 0.25)
  // on 1080x1920 gives (270, 1440).
  auto finger = [&](float x, float y) {
    return Vector2{x * static_cast<float>(width_), (1.f - y) * static_cast<float>(height_)};
  };
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    switch (e.type) {
      case SDL_QUIT:
        Input::RequestQuit();
        break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
            e.window.event == SDL_WINDOWEVENT_RESIZED) {
          // The scales are worked out again at once because later events in this same loop use
          // them; the lambdas capture by reference and see the new values.
          Resized();
          SDL_GetWindowSize(window_, &ww, &wh);
          sx = static_cast<float>(width_) / static_cast<float>(std::max(1, ww));
          sy = static_cast<float>(height_) / static_cast<float>(std::max(1, wh));
        }
        // A minimised window is the desktop's "app sent to the background"; merely losing the
        // keyboard focus to another window is not (the player may still be watching).
        if (e.window.event == SDL_WINDOWEVENT_MINIMIZED || e.window.event == SDL_WINDOWEVENT_HIDDEN)
          Application::SetFocused(false);
        if (e.window.event == SDL_WINDOWEVENT_RESTORED || e.window.event == SDL_WINDOWEVENT_SHOWN)
          Application::SetFocused(true);
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        if (e.button.which == SDL_TOUCH_MOUSEID || e.button.button != SDL_BUTTON_LEFT) break;
        Input::Feed({e.type == SDL_MOUSEBUTTONDOWN ? PointerAction::Down : PointerAction::Up,
                     mouse(e.button.x, e.button.y), PointerSource::Mouse});
        break;
      case SDL_MOUSEMOTION:
        if (e.motion.which == SDL_TOUCH_MOUSEID) break;
        Input::Feed({PointerAction::Move, mouse(e.motion.x, e.motion.y), PointerSource::Mouse});
        break;
      case SDL_KEYDOWN:
        // Only these keys are forwarded, and repeats from a held key pass too. Typed characters
        // arrive separately as SDL_TEXTINPUT.
        switch (e.key.keysym.sym) {
          case SDLK_F1:
            Input::FeedKey(KeyCode::F1);
            break;
          case SDLK_ESCAPE:
            Input::FeedKey(KeyCode::Escape);
            break;
          case SDLK_RETURN:
          case SDLK_KP_ENTER:
            Input::FeedKey(KeyCode::Return);
            break;
          case SDLK_BACKSPACE:
            Input::FeedKey(KeyCode::Backspace);
            break;
          case SDLK_a:
            Input::FeedKey(KeyCode::A);
            break;
          case SDLK_s:
            Input::FeedKey(KeyCode::S);
            break;
          case SDLK_d:
            Input::FeedKey(KeyCode::D);
            break;
          case SDLK_f:
            Input::FeedKey(KeyCode::F);
            break;
          default:
            break;
        }
        break;
      case SDL_TEXTINPUT:
        Input::FeedText(e.text.text);
        break;
      case SDL_FINGERDOWN:
        // Only the first finger down is the pointer; others are ignored until it lifts.
        if (hasPrimaryFinger_) break;
        // A second finger already down is not promoted when the first lifts; the next finger to
        // come down becomes the pointer.
        hasPrimaryFinger_ = true;
        primaryFinger_ = static_cast<long>(e.tfinger.fingerId);
        Input::Feed({PointerAction::Down, finger(e.tfinger.x, e.tfinger.y), PointerSource::Touch});
        break;
      case SDL_FINGERMOTION:
        if (hasPrimaryFinger_ && static_cast<long>(e.tfinger.fingerId) == primaryFinger_)
          Input::Feed(
              {PointerAction::Move, finger(e.tfinger.x, e.tfinger.y), PointerSource::Touch});
        break;
      case SDL_FINGERUP:
        if (hasPrimaryFinger_ && static_cast<long>(e.tfinger.fingerId) == primaryFinger_) {
          hasPrimaryFinger_ = false;
          Input::Feed({PointerAction::Up, finger(e.tfinger.x, e.tfinger.y), PointerSource::Touch});
        }
        break;
      default:
        break;
    }
  }
}

bool Renderer::SaveScreenshot(const std::string& path) {
  // With per-frame drawing off, the image may be old or still blank, so the scene is drawn first.
  // Otherwise the last frame is used as it is.
  if (!drawEveryFrame()) RenderFrame();
  cairo_surface_flush(frame_);
  // The frame is opaque (the clear covers it), so its premultiplied pixels are the plain ones.
  SDL_Surface* shot = SDL_CreateRGBSurfaceWithFormatFrom(
      cairo_image_surface_get_data(frame_), cairo_image_surface_get_width(frame_),
      cairo_image_surface_get_height(frame_), 32, cairo_image_surface_get_stride(frame_),
      SDL_PIXELFORMAT_ARGB8888);
  if (!shot) {
    Debug::LogError(std::string("Screenshot: cannot read the frame: ") + SDL_GetError());
    return false;
  }
  std::error_code ec;
  auto parent = std::filesystem::path(path).parent_path();
  // A bare file name has no parent and needs no directory. An error here is not reported by
  // itself; the write below then fails and is logged.
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  bool ok = IMG_SavePNG(shot, path.c_str()) == 0;
  if (!ok) Debug::LogError("Screenshot: cannot write " + path + ": " + IMG_GetError());
  // The surface only wraps the frame's memory, so freeing it leaves the pixels with cairo.
  SDL_FreeSurface(shot);
  return ok;
}

bool Screenshot::Save(const std::string& path) {
  Renderer* r = Renderer::Current();
  if (!r) {
    Debug::LogError("Screenshot: no renderer");
    return false;
  }
  return r->SaveScreenshot(path);
}

}  // namespace platform

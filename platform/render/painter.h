#pragma once
// Drawing in screen pixels (origin bottom left) onto the renderer's current frame: filled shapes
// and strokes with anti-aliased edges, text and image files. The shape renderer and the UI draw
// through it.
//
// Within a frame (BeginFrame .. FinishFrame) the calls are recorded and drawn at its end, and only
// where the frame can differ from the last one: the boxes of the calls that changed, as they were
// and as they are, are drawn again (every call that reaches into them, clipped to them) and the
// rest of the image is left as it is. A still board or end screen costs nothing, and a frame with
// nothing new is not drawn at all. Outside a frame the calls draw at once.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/math.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace platform {

class TextCache;
class ImageCache;
class Texture;

enum class TextAnchor {
  UpperLeft = 0,
  UpperCenter = 1,
  UpperRight = 2,
  MiddleLeft = 3,
  MiddleCenter = 4,
  MiddleRight = 5,
  LowerLeft = 6,
  LowerCenter = 7,
  LowerRight = 8,
};

struct TextStyle {
  float pixelSize = 32;
  bool bold = false;
  Color color;
  TextAnchor alignment = TextAnchor::UpperLeft;
  bool wrap = true;  // wrap at the box width; otherwise only at '\n'
};

// Text may mark links as <link="target">label</link>: the label is drawn underlined in the text's
// colour and the tags are not drawn. A tag that is not closed, or one inside a link, is drawn as
// it stands.
struct TextLinkSpan {
  size_t begin = 0, end = 0;  // bytes of the label in the drawn text
  std::string target;
};
struct LinkedText {
  std::string drawn;  // the text without its link tags
  std::vector<TextLinkSpan> links;
};
LinkedText ParseLinks(std::string_view utf8);

// Where a link's label was drawn: one box per line it covers, in screen pixels.
struct TextLinkBox {
  int link = 0;  // index into ParseLinks(text).links
  Rect box;
};

struct FontPaths {
  std::string regular = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  std::string bold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
};

class Painter {
 public:
  // Draws through `cr`, a context on the frame's image surface of `width` x `height` pixels.
  Painter(cairo_t* cr, int width, int height, FontPaths fonts);
  ~Painter();
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }

  // Any simple polygon (concave allowed), either winding.
  void FillPolygon(const std::vector<Vector2>& loop, Color color);
  // A convex loop (circles, boxes, rounded boxes, UI images).
  void FillConvex(const std::vector<Vector2>& loop, Color color);
  // A loop that is star-shaped around `center`.
  void FillFan(Vector2 center, const std::vector<Vector2>& loop, Color color);
  // A gear outline as made by GearOutline with `arcSegments` points per arc.
  void FillGear(const std::vector<Vector2>& outline, int arcSegments, Color color);
  // The band between two loops with matching points (rings, a gear with a hole).
  void FillBand(const std::vector<Vector2>& outer, const std::vector<Vector2>& inner, Color color);
  void FillCircle(Vector2 center, float radius, Color color);
  void FillRect(Rect r, Color color);
  void FillRoundedRect(Rect r, float radius, Color color);
  // A line of `width` pixels through the points; mitred joins, optional round caps.
  void StrokePolyline(const std::vector<Vector2>& points, bool closed, float width, Color color,
                      bool roundCaps = false);

  // Text laid out inside `box` (wrapped at its width when style.wrap) and aligned in it. With
  // `linkBoxes`, it receives where each link's label goes (none when the text has no links).
  void DrawText(std::string_view utf8, Rect box, const TextStyle& style,
                std::vector<TextLinkBox>* linkBoxes = nullptr);
  // Size in pixels the text takes; wrapWidth <= 0 means no wrapping.
  Vector2 MeasureText(std::string_view utf8, const TextStyle& style, float wrapWidth = 0);
  // An image file (PNG) mapped onto a quad given bottom-left, top-left, top-right, bottom-right.
  // False when the file cannot be loaded (logged once per path).
  bool DrawImage(const std::string& path, const std::array<Vector2, 4>& corners, Color tint);
  // A run-time texture on a quad (corners as for DrawImage), sampled bilinearly; only the tint's
  // alpha is used.
  void DrawTexture(const Texture& texture, const std::array<Vector2, 4>& corners, float alpha);

  // Restricts drawing to `clip` (screen pixels); nullptr draws everywhere again.
  void SetClip(const Rect* clip);

  // Fills the whole target with `color`, replacing what is there.
  void Clear(Color color);

  // The renderer's frame: calls between the two are recorded, then drawn by FinishFrame.
  void BeginFrame();
  void FinishFrame();
  // The next frame draws everything again.
  void Invalidate();
  // Of the last finished frame: how many calls it had and how many of them were drawn (clips
  // count as drawn).
  size_t recordedLastFrame() const { return count_; }
  size_t drawnCallsLastFrame() const { return drawnCalls_; }

  // Called by the renderer once per frame (cache upkeep) and when the target is replaced.
  void EndFrame();
  void SetTarget(cairo_t* cr, int width, int height);
  size_t cachedTextCount() const;

 private:
  struct Command;
  // The next command slot (its buffers kept from earlier frames), of `kind`.
  Command& Push(int kind);
  // Records `c` within a frame, or draws it now outside one.
  void Commit(Command& c);
  void Execute(const Command& c);
  void FillConvexNow(const std::vector<Vector2>& loop, Color color);
  void StrokeNow(const Command& c);
  void DrawTextNow(const Command& c);
  // The pixels `c` may touch, from what it draws.
  void SetBox(Command& c) const;
  // The frame's damage boxes, if any, and then `clip` (a clip command) when it sets one.
  void ApplyClip(const Command* clip);

  // The loop as the current path, in cairo's y-down pixels.
  void Loop(const std::vector<Vector2>& points, bool close);
  void Fill(Color color);
  // Paints `img` onto the quad with `alpha`. `file` names a cached image (tinted `rgb`) whose
  // shrunk copies may stand in for it.
  void PaintSurface(cairo_surface_t* img, const std::array<Vector2, 4>& corners, float alpha,
                    bool bilinear, const std::string* file = nullptr, uint32_t rgb = 0xFFFFFF);

  cairo_t* cr_;
  int width_;
  int height_;
  std::unique_ptr<TextCache> text_;
  std::unique_ptr<ImageCache> images_;

  bool recording_ = false;
  std::vector<std::unique_ptr<Command>> commands_;  // the first count_ are this frame's
  size_t count_ = 0;
  std::vector<uint64_t> hashes_;  // one per recorded command, with the clip it is drawn under
  uint64_t clipHash_ = 0;
  std::vector<uint64_t> lastHashes_;  // of the frame the target shows
  std::vector<std::array<int, 4>> lastBoxes_;
  bool targetShowsLast_ = false;
  std::vector<std::array<int, 4>> damage_;  // while a frame is drawn
  size_t drawnCalls_ = 0;
};

}  // namespace platform

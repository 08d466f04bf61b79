/*
 * Records drawing calls as commands, compares them with the previous frame's and repaints only
 * where the two differ, or everything when too much has changed. Between BeginFrame and
 * FinishFrame a drawing method fills a slot from Push and passes it to Commit, which stores a hash
 * and a pixel box. FinishFrame turns differing hashes into damage boxes, clips to them and runs
 * Execute on the commands that meet them. Outside a recording Commit executes at once. Callers use
 * coordinates with y up and cairo has y down, so y is subtracted from the target height when boxes
 * are computed and when drawing.
 */
#include "platform/render/painter.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/render/geometry.h"
#include "platform/render/text_cache.h"
#include "platform/render/texture.h"

namespace platform {

namespace {

// Far beyond any screen, well inside cairo's 24.8 fixed point (which would wrap).
constexpr float kCoordLimit = 4.0e6f;
constexpr float kPi = 180.f * kDeg2Rad;

// Drops points that repeat their predecessor; they have no direction and break the joins.
std::vector<Vector2> Dedup(const std::vector<Vector2>& pts, bool closed) {
  std::vector<Vector2> out;
  out.reserve(pts.size());
  // Compares with the last point kept, not the last one seen, so a run of tiny steps still yields
  // a point once it has moved more than 1e-4 in total.
  for (Vector2 p : pts)
    if (out.empty() || (p - out.back()).sqrMagnitude() > 1e-8f) out.push_back(p);
  // The closing edge of a loop runs from the last point to the first, so those two must differ as
  // well.
  if (closed && out.size() > 1 && (out.front() - out.back()).sqrMagnitude() <= 1e-8f)
    out.pop_back();
  return out;
}

// NaN and infinities become 0 instead of the limit, because a clamp would let NaN through to
// cairo.
double Clamped(float v) {
  return std::isfinite(v) ? std::clamp(v, -kCoordLimit, kCoordLimit) : 0.0;
}

double Channel(float v) {
  return std::clamp(v, 0.f, 1.f);
}

// A quarter turn clockwise with y up: (1, 0) becomes (0, -1). On a counter-clockwise loop this
// points outwards.
Vector2 Perp(Vector2 d) {
  return {d.y, -d.x};
}

// Per-point offset directions of a loop or an open line: mitred, with the length that keeps the
// offset edges parallel to the originals (capped at sharp corners).
std::vector<Vector2> MiterNormals(const std::vector<Vector2>& p, bool closed) {
  size_t n = p.size();
  std::vector<Vector2> normals(n);
  auto edgeNormal = [&](size_t a, size_t b) { return Perp(p[b] - p[a]).normalized(); };
  for (size_t i = 0; i < n; ++i) {
    bool hasPrev = closed || i > 0;
    bool hasNext = closed || i + 1 < n;
    Vector2 n1 = hasPrev ? edgeNormal((i + n - 1) % n, i) : Vector2{};
    Vector2 n2 = hasNext ? edgeNormal(i, (i + 1) % n) : Vector2{};
    // The end points of an open line have a single edge, so its normal serves for both and the
    // offset there is square to the line.
    if (!hasPrev) n1 = n2;
    if (!hasNext) n2 = n1;
    Vector2 m = (n1 + n2).normalized();
    if (m.sqrMagnitude() < 0.5f) m = n1;  // a full turn back
    // Dividing by the cosine between the mitre and the edge normal lengthens the offset. At a
    // right corner d is 0.707 and the length 1.414; below 0.25 it stays at 4, which the padding in
    // SetBox relies on.
    float d = Vector2::Dot(m, n1);
    normals[i] = m * (1.f / std::max(d, 0.25f));
  }
  return normals;
}

// Half a circle of `radius` around `c`, from direction `from` turning towards `via`, without its
// two end points (the line's sides supply them).
void AppendCap(std::vector<Vector2>& out, Vector2 c, Vector2 from, Vector2 via, float radius) {
  // With 4 steps the points lie at 45, 90 and 135 degrees; the 90 degree one is `c + via *
  // radius`. `from` and `via` must be perpendicular unit vectors for the arc to be round.
  int steps = std::max(2, CircleSegmentsForRadius(radius) / 2);
  for (int i = 1; i < steps; ++i) {
    float a = kPi * static_cast<float>(i) / static_cast<float>(steps);
    out.push_back(c + (from * std::cos(a) + via * std::sin(a)) * radius);
  }
}

// Backgrounds and panels: cairo fills an exact rectangle far faster than a general polygon.
bool AxisAlignedRect(const std::vector<Vector2>& p, Rect& out) {
  if (p.size() != 4) return false;
  for (int i = 0; i < 4; ++i) {
    Vector2 a = p[i], b = p[(i + 1) % 4];
    // An edge passes when its x or its y stays within 1e-3, so rounding errors in a computed
    // rectangle do not push it onto the slower path.
    if (std::fabs(a.x - b.x) > 1e-3f && std::fabs(a.y - b.y) > 1e-3f) return false;
  }
  float x0 = std::min({p[0].x, p[1].x, p[2].x, p[3].x}),
        x1 = std::max({p[0].x, p[1].x, p[2].x, p[3].x});
  float y0 = std::min({p[0].y, p[1].y, p[2].y, p[3].y}),
        y1 = std::max({p[0].y, p[1].y, p[2].y, p[3].y});
  out = {x0, y0, x1 - x0, y1 - y0};
  return true;
}

// Mixes the words of one command; two frames whose commands hash alike draw alike.
class Hasher {
 public:
  // The multiplication comes after the xor, so the result depends on the order of the words. It
  // carries bits only upwards; the shift brings high bits back down.
  void Add(uint64_t v) { h_ = (h_ ^ v) * 0x9E3779B97F4A7C15ull, h_ ^= h_ >> 29; }
  void Add(float v) {
    uint32_t bits;
    // Hashes the exact bits, so 0 and -0 count as different. That costs at most a needless
    // repaint.
    std::memcpy(&bits, &v, sizeof bits);
    Add(static_cast<uint64_t>(bits));
  }
  void Add(Vector2 v) {
    Add(v.x);
    Add(v.y);
  }
  void Add(Color c) {
    Add(c.r);
    Add(c.g);
    Add(c.b);
    Add(c.a);
  }
  void Add(Rect r) {
    Add(r.x);
    Add(r.y);
    Add(r.width);
    Add(r.height);
  }
  void Add(const std::vector<Vector2>& points) {
    // The length goes in first, so moving a point from the end of one list to the start of the
    // next changes the hash.
    Add(static_cast<uint64_t>(points.size()));
    for (Vector2 p : points) Add(p);
  }
  void Add(std::string_view text) {
    Add(static_cast<uint64_t>(text.size()));
    for (char ch : text) Add(static_cast<uint64_t>(static_cast<unsigned char>(ch)));
  }
  uint64_t value() const { return h_; }

 private:
  uint64_t h_ = 0xCBF29CE484222325ull;
};

}  // namespace

// Hash, SetBox and Execute each switch on these. A new kind needs a case in all three, or its
// fields go unhashed, its box collapses to a spot around the origin and nothing is drawn.
enum CommandKind {
  kClear,
  kPolygon,
  kConvex,
  kBand,
  kCircle,
  kRect,
  kRoundedRect,
  kStroke,
  kText,
  kImage,
  kTexture,
  kClip,
};

// One recorded call with what it draws from; images and texts are looked up again when drawn.
struct Painter::Command {
  int kind = kClear;
  Color color;
  // `a` holds the points of a shape or line, or a band's outer loop; `b` is the band's inner loop.
  std::vector<Vector2> a, b;
  Rect rect;
  Vector2 point;
  // For images and textures `radius` carries the opacity.
  float radius = 0, width = 0, scale = 1;
  bool closed = false, roundCaps = false, clip = false;
  std::string text;  // or an image's path
  TextStyle style;
  int textSize = 0, wrap = 0;
  uint32_t rgb = 0;
  // The order is bottom left, top left, top right. The fourth corner counts in the hash and the
  // box, but PaintSurface does not read it.
  std::array<Vector2, 4> corners{};
  // Not owned. The pixels are read in Execute, so a texture drawn while recording must stay alive
  // until FinishFrame is done.
  const Texture* texture = nullptr;
  std::array<int, 4> box{};  // what it may touch: pixels x0, y0, x1, y1 (y down, half open)

  // Slots are reused and keep fields of older commands, so a case may hash only what the drawing
  // method for that kind has set. A stale field would make two equal frames look different.
  uint64_t Hash() const {
    Hasher h;
    h.Add(static_cast<uint64_t>(kind));
    h.Add(color);
    switch (kind) {
      case kClear:
        break;
      case kPolygon:
      case kConvex:
        h.Add(a);
        break;
      case kBand:
        h.Add(a);
        h.Add(b);
        break;
      case kCircle:
        h.Add(point);
        h.Add(radius);
        break;
      case kRect:
      case kRoundedRect:
        h.Add(rect);
        h.Add(radius);
        break;
      case kStroke:
        h.Add(a);
        h.Add(width);
        // Packs both flags into one word, `closed` in bit 0 and `roundCaps` in bit 1: a closed
        // line with round caps gives 3.
        h.Add(static_cast<uint64_t>(closed) | static_cast<uint64_t>(roundCaps) << 1);
        break;
      case kText:
        h.Add(text);
        h.Add(point);
        h.Add(scale);
        h.Add(static_cast<uint64_t>(textSize) << 32 | static_cast<uint32_t>(wrap));
        h.Add(static_cast<uint64_t>(style.bold) << 8 | static_cast<uint64_t>(style.alignment));
        break;
      case kImage:
      case kTexture:
        h.Add(text);
        h.Add(static_cast<uint64_t>(rgb));
        for (Vector2 c : corners) h.Add(c);
        h.Add(radius);
        // The address is not hashed. New pixels in the same texture cause a repaint only if its id
        // or version has changed.
        if (texture) {
          h.Add(texture->id());
          h.Add(texture->version());
        }
        break;
      case kClip:
        h.Add(static_cast<uint64_t>(clip));
        // Lifting a clip leaves an older rectangle in the slot, which must not count.
        if (clip) h.Add(rect);
        break;
    }
    return h.value();
  }
};

Painter::Painter(cairo_t* cr, int width, int height, FontPaths fonts)
    : cr_(cr),
      width_(width),
      height_(height),
      text_(std::make_unique<TextCache>(std::move(fonts))),
      images_(std::make_unique<ImageCache>()) {
  SetTarget(cr, width, height);
}

// Defined here because the unique_ptr members need complete types to delete, and Command is
// completed only in this file.
Painter::~Painter() = default;

void Painter::SetTarget(cairo_t* cr, int width, int height) {
  cr_ = cr;
  width_ = width;
  height_ = height;
  // A new target shows nothing drawn yet.
  targetShowsLast_ = false;
  lastHashes_.clear();
  lastBoxes_.clear();
  // Coverage from a 4 x 4 grid: edges as smooth to the eye as the finer default at a fraction of
  // the cost, which matters with thousands of small shapes a frame.
  cairo_set_antialias(cr_, CAIRO_ANTIALIAS_FAST);
  // A simple loop fills the same either way, and bands (rings, a gear's hole) need even-odd.
  cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_set_line_join(cr_, CAIRO_LINE_JOIN_MITER);
  cairo_set_miter_limit(cr_, 4.0);
  cairo_set_tolerance(cr_, 0.25);
}

void Painter::EndFrame() {
  text_->EndFrame();
}

size_t Painter::cachedTextCount() const {
  return text_->size();
}

// On the empty path the first cairo_line_to acts as a move. The path stays on the context, so a
// caller can add a second sub-path before Fill consumes it.
void Painter::Loop(const std::vector<Vector2>& points, bool close) {
  cairo_new_path(cr_);
  const float h = static_cast<float>(height_);
  for (Vector2 p : points) cairo_line_to(cr_, Clamped(p.x), Clamped(h - p.y));
  if (close) cairo_close_path(cr_);
}

void Painter::Fill(Color color) {
  cairo_set_source_rgba(cr_, Channel(color.r), Channel(color.g), Channel(color.b),
                        Channel(color.a));
  cairo_fill(cr_);
}

// Slots are kept from frame to frame, so their vectors and strings reuse their memory. They are
// held by pointer, so the returned reference survives growth of `commands_`. The caller sets each
// field its kind uses, then calls Commit, or gives the slot back with `--count_`.
Painter::Command& Painter::Push(int kind) {
  if (count_ == commands_.size()) commands_.push_back(std::make_unique<Command>());
  Command& c = *commands_[count_++];
  c.kind = kind;
  c.color = {};  // hashed by every kind; the slot holds an older command's
  return c;
}

void Painter::Commit(Command& c) {
  if (recording_) {
    if (hashes_.size() < count_) hashes_.resize(count_);
    uint64_t h = c.Hash();
    if (c.kind == kClip) {
      // A clip replaces the one before it, so its hash stands alone and is mixed into the calls
      // that follow.
      clipHash_ = h;
    } else {
      // The same call under another clip draws other pixels.
      Hasher withClip;
      withClip.Add(h);
      withClip.Add(clipHash_);
      h = withClip.value();
    }
    hashes_[count_ - 1] = h;
    SetBox(c);
    return;
  }
  // Not recording: the slot is free again at once, though `c` stays valid for the call below. The
  // target no longer matches the recorded hashes, so the next FinishFrame must repaint it all.
  --count_;
  targetShowsLast_ = false;
  Execute(c);
}

// The box may be too large, which only costs drawing, but never too small: pixels outside it would
// keep the previous frame's content.
void Painter::SetBox(Command& c) const {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // y up
  auto take = [&](const std::vector<Vector2>& points) {
    for (Vector2 p : points) {
      x0 = std::min(x0, p.x), y0 = std::min(y0, p.y);
      x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    }
  };
  // Starts at a real point; growing from the initial zeros would stretch the box to the origin.
  // The lists are not empty here, since the drawing methods drop shapes with too few points.
  auto start = [&](Vector2 p) { x0 = x1 = p.x, y0 = y1 = p.y; };
  float pad = 2;  // anti-aliased edges and whole-pixel placement
  switch (c.kind) {
    case kClear:
      c.box = {0, 0, width_, height_};
      return;
    case kClip:
      // A clip paints nothing itself. When it changes, the hashes of the calls under it change
      // too, and those bring their own boxes.
      c.box = {0, 0, 0, 0};
      return;
    case kPolygon:
    case kConvex:
    case kStroke:
      start(c.a.front());
      take(c.a);
      // Mitred corners reach out at most four half widths.
      if (c.kind == kStroke) pad += std::max(c.width, 1.f) * 2;
      break;
    case kBand:
      start(c.a.front());
      take(c.a);
      take(c.b);
      break;
    case kCircle:
      x0 = c.point.x - c.radius, x1 = c.point.x + c.radius;
      y0 = c.point.y - c.radius, y1 = c.point.y + c.radius;
      break;
    case kRect:
    case kRoundedRect:
    case kText:
      x0 = c.rect.x, y0 = c.rect.y, x1 = c.rect.x + c.rect.width, y1 = c.rect.y + c.rect.height;
      break;
    case kImage:
    case kTexture:
      start(c.corners[0]);
      for (Vector2 p : c.corners) {
        x0 = std::min(x0, p.x), y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
      }
      break;
  }
  const float h = static_cast<float>(height_);
  // Converting a double outside the range of int is undefined, so the value is limited first.
  auto pixel = [](double v) { return static_cast<int>(std::clamp(v, -1.0e6, 1.0e6)); };
  // The flip swaps top and bottom: with a height of 600, y from 100 to 150 and a pad of 2 give
  // rows 600 - 152 = 448 to 600 - 98 = 502.
  c.box = {pixel(std::floor(Clamped(x0 - pad))), pixel(std::floor(Clamped(h - (y1 + pad)))),
           pixel(std::ceil(Clamped(x1 + pad))), pixel(std::ceil(Clamped(h - (y0 - pad))))};
}

void Painter::Clear(Color color) {
  Command& c = Push(kClear);
  c.color = color;
  Commit(c);
}

void Painter::FillPolygon(const std::vector<Vector2>& loopIn, Color color) {
  if (loopIn.size() < 3 || color.a <= 0) return;
  Command& c = Push(kPolygon);
  c.a = Dedup(loopIn, true);
  c.color = color;
  // Too few distinct points are left. Nothing has been hashed for the slot yet, so lowering the
  // count is enough to drop it.
  if (c.a.size() < 3) {
    --count_;
    return;
  }
  Commit(c);
}

// The centre is not needed, as cairo fills the outline as a whole.
void Painter::FillFan(Vector2 /*center*/, const std::vector<Vector2>& loop, Color color) {
  FillConvex(loop, color);
}

void Painter::FillConvex(const std::vector<Vector2>& loop, Color color) {
  if (loop.size() < 3 || color.a <= 0) return;
  Command& c = Push(kConvex);
  c.a.assign(loop.begin(), loop.end());
  c.color = color;
  Commit(c);
}

// Rectangles, circles and rounded rectangles come through here as outlines too; the test below
// picks out those that are plain boxes.
void Painter::FillConvexNow(const std::vector<Vector2>& loop, Color color) {
  Rect box;
  if (AxisAlignedRect(loop, box)) {
    cairo_new_path(cr_);
    double x0 = Clamped(box.x), x1 = Clamped(box.x + box.width);
    double top = Clamped(static_cast<float>(height_) - (box.y + box.height));
    double bottom = Clamped(static_cast<float>(height_) - box.y);
    cairo_rectangle(cr_, x0, top, x1 - x0, bottom - top);
  } else {
    Loop(loop, true);
  }
  Fill(color);
}

void Painter::FillGear(const std::vector<Vector2>& o, int /*arcSegments*/, Color color) {
  FillPolygon(o, color);
}

void Painter::FillBand(const std::vector<Vector2>& outer, const std::vector<Vector2>& inner,
                       Color color) {
  // Both loops are cut to the shorter length: 40 outer and 36 inner points leave 36 of each.
  size_t n = std::min(outer.size(), inner.size());
  if (n < 3 || color.a <= 0) return;
  Command& c = Push(kBand);
  c.a.assign(outer.begin(), outer.begin() + static_cast<long>(n));
  c.b.assign(inner.begin(), inner.begin() + static_cast<long>(n));
  c.color = color;
  Commit(c);
}

void Painter::FillCircle(Vector2 center, float radius, Color color) {
  // Written as a negation so that a NaN radius is rejected as well.
  if (!(radius > 0) || color.a <= 0) return;
  Command& c = Push(kCircle);
  c.point = center;
  c.radius = radius;
  c.color = color;
  Commit(c);
}

void Painter::FillRect(Rect r, Color color) {
  if (color.a <= 0) return;
  Command& c = Push(kRect);
  c.rect = r;
  // Hash reads the radius for plain rectangles too, and the slot may hold one from an older
  // command.
  c.radius = 0;
  c.color = color;
  Commit(c);
}

void Painter::FillRoundedRect(Rect r, float radius, Color color) {
  if (color.a <= 0) return;
  Command& c = Push(kRoundedRect);
  c.rect = r;
  c.radius = radius;
  c.color = color;
  Commit(c);
}

void Painter::StrokePolyline(const std::vector<Vector2>& ptsIn, bool closed, float width,
                             Color color, bool roundCaps) {
  if (ptsIn.size() < 2 || !(width > 0) || color.a <= 0) return;
  Command& c = Push(kStroke);
  c.a = Dedup(ptsIn, closed);
  if (c.a.size() < 2) {
    --count_;
    return;
  }
  // Two points enclose nothing, so a loop reduced to them is drawn as an open line.
  c.closed = closed && c.a.size() > 2;
  c.width = width;
  c.color = color;
  c.roundCaps = roundCaps;
  Commit(c);
}

void Painter::StrokeNow(const Command& c) {
  const std::vector<Vector2>& p = c.a;
  bool closed = c.closed, roundCaps = c.roundCaps;
  float width = c.width;
  Color color = c.color;
  // Hairlines keep a one-pixel body and fade instead of vanishing between pixels.
  if (width < 1.f) {
    // A width of 0.3 at alpha 0.5 is drawn one pixel wide at alpha 0.15.
    color.a *= width;
    width = 1.f;
  }
  // The outline is filled as one shape (cairo's own stroker costs several times as much): a
  // closed line is the band between two offset loops, an open one a single loop around it.
  float hw = std::min(width, kCoordLimit) * 0.5f;
  auto normals = MiterNormals(p, closed);
  size_t n = p.size();
  std::vector<Vector2> side;
  side.reserve(2 * n + 2 * static_cast<size_t>(CircleSegmentsForRadius(hw)));
  // An outline can overlap itself where a line crosses its own path or bends tightly. Even-odd
  // would punch holes there, while winding keeps them filled.
  cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
  if (closed) {
    for (size_t i = 0; i < n; ++i) side.push_back(p[i] + normals[i] * hw);
    Loop(side, true);
    side.clear();
    // The inner loop runs the other way, so it cuts the hole (and fills it if it turned inside
    // out, for a line wider than its loop).
    for (size_t i = n; i-- > 0;) side.push_back(p[i] - normals[i] * hw);
    cairo_new_sub_path(cr_);
    const float h = static_cast<float>(height_);
    for (Vector2 q : side) cairo_line_to(cr_, Clamped(q.x), Clamped(h - q.y));
    cairo_close_path(cr_);
  } else {
    // The loop runs along one side, round the end, back along the other side and round the start,
    // so the order of these four steps matters.
    for (size_t i = 0; i < n; ++i) side.push_back(p[i] + normals[i] * hw);
    // For a line going right the normal is (0, -1) and its negated Perp is (1, 0), so the cap
    // bulges past the last point. At the start both directions are reversed.
    if (roundCaps)
      AppendCap(side, p[n - 1], normals[n - 1].normalized(),
                Perp(normals[n - 1]).normalized() * -1.f, hw);
    for (size_t i = n; i-- > 0;) side.push_back(p[i] - normals[i] * hw);
    if (roundCaps)
      AppendCap(side, p[0], normals[0].normalized() * -1.f, Perp(normals[0]).normalized(), hw);
    Loop(side, true);
  }
  Fill(color);
  // Bands rely on even-odd to leave their middle open, so the rule set in SetTarget is put back.
  cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
}

// Replaces each well-formed link by its label and notes where the label lies, in bytes of `drawn`.
// "Go " followed by a link around "home" gives "Go home" with a span from 3 to 7.
LinkedText ParseLinks(std::string_view utf8) {
  static constexpr std::string_view kOpen = "<link=", kClose = "</link>";
  LinkedText out;
  size_t at = 0;
  while (at < utf8.size()) {
    const size_t open = utf8.find(kOpen, at);
    if (open == std::string_view::npos) break;
    // <link="target"> or <link=target>
    size_t p = open + kOpen.size();
    std::string target;
    size_t tagEnd;
    if (p < utf8.size() && utf8[p] == '"') {
      const size_t q = utf8.find('"', p + 1);
      // Adding 1 to npos would wrap to 0 and look like a valid position. Otherwise `tagEnd` is
      // where the closing angle bracket has to be, which the search for `close` checks.
      tagEnd = q == std::string_view::npos ? q : q + 1;
      if (q != std::string_view::npos) target = std::string(utf8.substr(p + 1, q - p - 1));
    } else {
      tagEnd = utf8.find('>', p);
      if (tagEnd != std::string_view::npos) target = std::string(utf8.substr(p, tagEnd - p));
    }
    const size_t close =
        tagEnd == std::string_view::npos || tagEnd >= utf8.size() || utf8[tagEnd] != '>'
            ? std::string_view::npos
            : utf8.find(kClose, tagEnd + 1);
    const std::string_view label = close == std::string_view::npos
                                       ? std::string_view{}
                                       : utf8.substr(tagEnd + 1, close - tagEnd - 1);
    if (close == std::string_view::npos || label.find(kOpen) != std::string_view::npos) {
      // Not a well-formed link: drawn as it stands.
      out.drawn.append(utf8.substr(at, open + kOpen.size() - at));
      at = open + kOpen.size();
      continue;
    }
    out.drawn.append(utf8.substr(at, open - at));
    TextLinkSpan span;
    span.begin = out.drawn.size();
    out.drawn.append(label);
    span.end = out.drawn.size();
    span.target = std::move(target);
    out.links.push_back(std::move(span));
    at = close + kClose.size();
  }
  if (at < utf8.size()) out.drawn.append(utf8.substr(at));
  return out;
}

void Painter::DrawText(std::string_view utf8, Rect box, const TextStyle& style,
                       std::vector<TextLinkBox>* linkBoxes) {
  // Cleared before the early returns, so a caller reusing the vector never sees boxes of an
  // earlier text.
  if (linkBoxes) linkBoxes->clear();
  if (utf8.empty() || style.color.a <= 0) return;
  int q = TextCache::QuantizeSize(style.pixelSize);
  if (q <= 0) return;
  // Text is rendered at the quantized size and scaled by `k`. If a size of 30 became 20, k would
  // be 1.5 and a box 300 wide would wrap at 200 rendered pixels.
  float k = style.pixelSize / static_cast<float>(q);
  // 0 means no wrapping, so a very narrow box must give at least 1.
  int wrap = style.wrap ? std::max(1, static_cast<int>(std::floor(box.width / k))) : 0;
  const CachedText* t = text_->Get(utf8, style.bold, q, wrap, style.alignment);
  if (!t) return;
  float w = static_cast<float>(t->width) * k, h = static_cast<float>(t->height) * k;
  // The alignment counts row by row, three to a row: 5 is column 2 (right) and row 1 (middle).
  int column = static_cast<int>(style.alignment) % 3, row = static_cast<int>(style.alignment) / 3;
  float x = column == 0   ? box.x
            : column == 1 ? box.x + (box.width - w) * 0.5f
                          : box.x + box.width - w;
  // `top` is the upper edge with y up. For a box at y 100 with height 50 and text 20 high, the
  // middle row gives 100 + 35 = 135, so the text covers 115 to 135.
  float top = row == 0   ? box.y + box.height
              : row == 1 ? box.y + (box.height + h) * 0.5f
                         : box.y + h;
  if (!std::isfinite(x) || !std::isfinite(top)) return;
  // Filled at once, even while recording. Pieces are measured downwards from the top of the text,
  // so their lower edge is `top - (p.y + p.h) * k`.
  if (linkBoxes)
    for (const CachedText::LinkPiece& p : t->links)
      linkBoxes->push_back({p.link, {x + p.x * k, top - (p.y + p.h) * k, p.w * k, p.h * k}});
  Command& c = Push(kText);
  // Copied, because the caller's characters may be gone by the time FinishFrame draws them.
  c.text.assign(utf8.begin(), utf8.end());
  c.style = style;
  c.color = style.color;
  c.textSize = q;
  c.wrap = wrap;
  c.scale = k;
  c.point = {x, top};
  c.rect = {x, top - h, w, h};
  Commit(c);
}

void Painter::DrawTextNow(const Command& c) {
  const CachedText* t = text_->Get(c.text, c.style.bold, c.textSize, c.wrap, c.style.alignment);
  if (!t) return;
  cairo_save(cr_);
  // Whole pixels, so unscaled text stays as crisp as it was rendered.
  cairo_translate(cr_, std::round(Clamped(c.point.x)),
                  std::round(Clamped(static_cast<float>(height_) - c.point.y)));
  if (c.scale != 1.f) cairo_scale(cr_, c.scale, c.scale);
  cairo_set_source_rgba(cr_, Channel(c.color.r), Channel(c.color.g), Channel(c.color.b),
                        Channel(c.color.a));
  cairo_mask_surface(cr_, t->mask, 0, 0);
  cairo_restore(cr_);
}

// Uses the same quantizing, scale and wrap rule as DrawText, so the size returned is the one
// DrawText lays out for that width. The two must change together.
Vector2 Painter::MeasureText(std::string_view utf8, const TextStyle& style, float wrapWidth) {
  int q = TextCache::QuantizeSize(style.pixelSize);
  if (q <= 0 || utf8.empty()) return {};
  float k = style.pixelSize / static_cast<float>(q);
  int wrap = wrapWidth > 0 ? std::max(1, static_cast<int>(std::floor(wrapWidth / k))) : 0;
  const CachedText* t = text_->Get(utf8, style.bold, q, wrap, style.alignment);
  if (!t) return {};
  return {static_cast<float>(t->width) * k, static_cast<float>(t->height) * k};
}

bool Painter::DrawImage(const std::string& path, const std::array<Vector2, 4>& corners,
                        Color tint) {
  auto byte = [](float v) { return static_cast<uint32_t>(std::lround(Channel(v) * 255.f)); };
  // Eight bits per channel: a tint of (1, 0.5, 0) gives 0xFF8000.
  const uint32_t rgb = byte(tint.r) << 16 | byte(tint.g) << 8 | byte(tint.b);
  // Looked up now so that a failure reaches the caller even while recording. A fully transparent
  // image that loads still returns true.
  if (!images_->Get(path, rgb)) return false;
  if (tint.a <= 0) return true;
  Command& c = Push(kImage);
  c.text = path;
  c.rgb = rgb;
  c.corners = corners;
  c.radius = tint.a;
  c.texture = nullptr;
  Commit(c);
  return true;
}

void Painter::DrawTexture(const Texture& texture, const std::array<Vector2, 4>& corners,
                          float alpha) {
  if (alpha <= 0) return;
  Command& c = Push(kTexture);
  // Images and textures share a case in Hash, so the path and tint an image may have left in the
  // slot are reset.
  c.text.clear();
  c.rgb = 0;
  c.corners = corners;
  c.radius = alpha;
  c.texture = &texture;
  Commit(c);
}

void Painter::PaintSurface(cairo_surface_t* img, const std::array<Vector2, 4>& corners, float alpha,
                           bool bilinear, const std::string* file, uint32_t rgb) {
  const double iw = cairo_image_surface_get_width(img), ih = cairo_image_surface_get_height(img);
  auto at = [&](int i) {
    return std::pair<double, double>{Clamped(corners[i].x),
                                     Clamped(static_cast<float>(height_) - corners[i].y)};
  };
  // The image's top-left corner goes to corners[1], its width along corners[1] -> corners[2]
  // and its height along corners[1] -> corners[0].
  auto [blx, bly] = at(0);
  auto [tlx, tly] = at(1);
  auto [trx, try_] = at(2);
  cairo_matrix_t m;
  // Maps image pixels to the target: an image 200 wide placed from x 10 to 110 gets xx = 0.5 and
  // x0 = 10, so its right edge lands on 200 * 0.5 + 10 = 110.
  cairo_matrix_init(&m, (trx - tlx) / iw, (try_ - tly) / iw, (blx - tlx) / ih, (bly - tly) / ih,
                    tlx, tly);
  const double det = m.xx * m.yy - m.xy * m.yx;
  // A collapsed quad shows nothing, and a singular matrix would break the context for good.
  if (!(std::fabs(det) > 1e-12) || !std::isfinite(det)) return;
  // An upright shrunk image is drawn from a copy made at its size on screen, placed on whole
  // pixels so it is copied rather than filtered again.
  const double sw = std::fabs(m.xx) * iw, sh = std::fabs(m.yy) * ih;
  // Only for images with a file to look the copy up by, neither turned nor mirrored, smaller than
  // the source in at least one direction and at least a pixel each way.
  if (file && m.xy == 0 && m.yx == 0 && m.xx > 0 && m.yy > 0 && (sw < iw || sh < ih) && sw >= 1 &&
      sh >= 1) {
    const int pw = static_cast<int>(std::lround(sw)), ph = static_cast<int>(std::lround(sh));
    if (cairo_surface_t* small = images_->Scaled(*file, rgb, pw, ph)) {
      // Centres the whole-pixel copy on the exact area before rounding, so the size's rounding
      // error is split between both sides. If there is no copy, the general path below draws the
      // image.
      const double x = std::round(m.x0 + 0.5 * (sw - pw)), y = std::round(m.y0 + 0.5 * (sh - ph));
      cairo_save(cr_);
      cairo_rectangle(cr_, x, y, pw, ph);
      cairo_clip(cr_);
      cairo_set_source_surface(cr_, small, x, y);
      cairo_paint_with_alpha(cr_, Channel(alpha));
      cairo_restore(cr_);
      return;
    }
  }
  cairo_save(cr_);
  cairo_transform(cr_, &m);
  // The rectangle is in image space, after the transform, so a rotated image is cut along its own
  // edges.
  cairo_rectangle(cr_, 0, 0, iw, ih);
  cairo_clip(cr_);
  cairo_set_source_surface(cr_, img, 0, 0);
  // cairo's default filter box-filters a downscaled image, far too slow for every video frame.
  if (bilinear) cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_BILINEAR);
  cairo_paint_with_alpha(cr_, Channel(alpha));
  cairo_restore(cr_);
}

// Recorded like any other call, because it affects only the calls after it. Null lifts the clip.
void Painter::SetClip(const Rect* clip) {
  Command& c = Push(kClip);
  c.clip = clip != nullptr;
  if (clip) c.rect = *clip;
  Commit(c);
}

void Painter::Execute(const Command& c) {
  switch (c.kind) {
    case kClear:
      // SOURCE replaces the pixels instead of blending with them. OVER has to come back, since the
      // other kinds rely on it for transparency.
      cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
      cairo_set_source_rgb(cr_, Channel(c.color.r), Channel(c.color.g), Channel(c.color.b));
      cairo_paint(cr_);
      cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
      break;
    case kPolygon:
      Loop(c.a, true);
      Fill(c.color);
      break;
    case kConvex:
      FillConvexNow(c.a, c.color);
      break;
    case kBand: {
      Loop(c.a, true);
      const float h = static_cast<float>(height_);
      // A second sub-path inside the first; the even-odd rule turns it into the hole whichever way
      // it runs.
      cairo_new_sub_path(cr_);
      for (Vector2 q : c.b) cairo_line_to(cr_, Clamped(q.x), Clamped(h - q.y));
      cairo_close_path(cr_);
      Fill(c.color);
      break;
    }
    case kCircle:
      FillConvexNow(CircleOutline(c.point, c.radius, c.radius, CircleSegmentsForRadius(c.radius)),
                    c.color);
      break;
    case kRect:
      FillConvexNow(RoundedRectOutline(c.rect, 0, 0), c.color);
      break;
    case kRoundedRect: {
      // A quarter of a full circle's segments, kept within 3 to 24: 64 give 16, while 8 give 3
      // instead of 2.
      int k = std::clamp(CircleSegmentsForRadius(c.radius) / 4, 3, 24);
      FillConvexNow(RoundedRectOutline(c.rect, c.radius, k), c.color);
      break;
    }
    case kStroke:
      StrokeNow(c);
      break;
    case kText:
      DrawTextNow(c);
      break;
    case kImage:
      if (cairo_surface_t* img = images_->Get(c.text, c.rgb))
        PaintSurface(img, c.corners, c.radius, false, &c.text, c.rgb);
      break;
    case kTexture: {
      const Texture& texture = *c.texture;
      // A view of the texture's own pixels; nothing is copied.
      cairo_surface_t* img = cairo_image_surface_create_for_data(
          const_cast<unsigned char*>(texture.data()), CAIRO_FORMAT_ARGB32, texture.width(),
          texture.height(), texture.stride());
      if (cairo_surface_status(img) == CAIRO_STATUS_SUCCESS)
        PaintSurface(img, c.corners, c.radius, true);
      // PaintSurface uses the view as a source only between save and restore, so the context keeps
      // no reference to it.
      cairo_surface_destroy(img);
      break;
    }
    case kClip:
      ApplyClip(&c);
      break;
  }
}

void Painter::Invalidate() {
  targetShowsLast_ = false;
}

// Each frame starts without a clip, as FinishFrame does when it replays. The previous frame's
// hashes and boxes stay for the comparison.
void Painter::BeginFrame() {
  count_ = 0;
  clipHash_ = 0;
  recording_ = true;
}

namespace {

// Integer pixel box, y down, half open.
struct PixelBox {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool Empty() const { return x1 <= x0 || y1 <= y0; }
  long Area() const { return Empty() ? 0 : static_cast<long>(x1 - x0) * (y1 - y0); }
  // Half open, so boxes that share just an edge do not meet: 0 to 10 and 10 to 20 are separate.
  bool Meets(const PixelBox& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
  void Add(const PixelBox& o) {
    x0 = std::min(x0, o.x0), y0 = std::min(y0, o.y0);
    x1 = std::max(x1, o.x1), y1 = std::max(y1, o.y1);
  }
};

}  // namespace

void Painter::FinishFrame() {
  recording_ = false;
  const size_t n = count_;
  drawnCalls_ = 0;
  // Where this frame can differ from the last: the boxes of the calls that changed, as they
  // were and as they are. Everything else shows the same calls in the same order.
  std::vector<PixelBox> damage;
  const PixelBox frame{0, 0, width_, height_};
  auto add = [&](const std::array<int, 4>& box) {
    PixelBox b{box[0], box[1], box[2], box[3]};
    // Parts outside the target cannot show, so changes there cause no damage.
    b.x0 = std::max(b.x0, 0), b.y0 = std::max(b.y0, 0);
    b.x1 = std::min(b.x1, width_), b.y1 = std::min(b.y1, height_);
    if (b.Empty()) return;
    // Boxes that touch become one, so the list stays short.
    for (bool merged = true; merged;) {
      // A box that has grown may now meet ones already passed, so the search starts over. Boxes in
      // the list therefore never overlap, and their areas can simply be added up.
      merged = false;
      for (size_t i = 0; i < damage.size(); ++i)
        if (damage[i].Meets(b)) {
          b.Add(damage[i]);
          damage.erase(damage.begin() + static_cast<long>(i));
          merged = true;
          break;
        }
    }
    damage.push_back(b);
  };
  bool full = !targetShowsLast_;
  if (!full) {
    // Calls that stay in place at the start and at the end; between them the same number of
    // calls is compared one by one, and otherwise (calls came or went) all of them count.
    const size_t last = lastHashes_.size();
    // With A B C D before and A X B C D now, head is 1 and tail 3, so only X is damage. Limiting
    // the tail to what the head left keeps a call from being counted twice.
    size_t head = 0, tail = 0;
    while (head < n && head < last && hashes_[head] == lastHashes_[head]) ++head;
    while (tail < n - head && tail < last - head &&
           hashes_[n - 1 - tail] == lastHashes_[last - 1 - tail])
      ++tail;
    const bool sameCount = n == last;
    for (size_t i = head; i < n - tail; ++i)
      if (!sameCount || hashes_[i] != lastHashes_[i]) add(commands_[i]->box);
    // The old boxes count too, so that whatever moved or vanished is painted over.
    for (size_t i = head; i < last - tail; ++i)
      if (!sameCount || hashes_[i] != lastHashes_[i]) add(lastBoxes_[i]);
    // The kept hashes and boxes still describe what the target shows, so they need no update.
    if (damage.empty()) return;  // nothing new
    long area = 0;
    for (const PixelBox& b : damage) area += b.Area();
    // With more than 16 boxes or over 60 % of the frame changed, everything is redrawn. `damage_`
    // then stays empty, which ApplyClip takes as no limit.
    if (damage.size() > 16 || area * 10 > frame.Area() * 6) full = true;
  }
  damage_.clear();
  if (!full)
    for (const PixelBox& b : damage) damage_.push_back({b.x0, b.y0, b.x1, b.y1});
  ApplyClip(nullptr);
  for (size_t i = 0; i < n; ++i) {
    const Command& c = *commands_[i];
    // Clips run even when they are far from the damage, because they decide where later calls may
    // draw.
    if (c.kind == kClip) {
      ApplyClip(&c);
      ++drawnCalls_;
      continue;
    }
    if (!full) {
      PixelBox b{c.box[0], c.box[1], c.box[2], c.box[3]};
      bool meets = false;
      // Unchanged calls that meet the damage are drawn again as well: the area is rebuilt from the
      // bottom up, in the recorded order.
      for (const PixelBox& d : damage) meets = meets || d.Meets(b);
      if (!meets) continue;
    }
    Execute(c);
    ++drawnCalls_;
  }
  // Calls made outside a recording also go through ApplyClip and must not be limited to this
  // frame's damage.
  damage_.clear();
  cairo_reset_clip(cr_);
  // `hashes_` never shrinks, so entries beyond n may stem from a longer frame and are left out.
  lastHashes_.assign(hashes_.begin(), hashes_.begin() + static_cast<long>(n));
  lastBoxes_.resize(n);
  for (size_t i = 0; i < n; ++i) lastBoxes_[i] = commands_[i]->box;
  targetShowsLast_ = true;
}

void Painter::ApplyClip(const Command* clip) {
  // cairo can only narrow a clip, so each change starts from none: first the damage boxes, then
  // the caller's rectangle within them.
  cairo_reset_clip(cr_);
  if (!damage_.empty()) {
    cairo_new_path(cr_);
    for (const auto& d : damage_) cairo_rectangle(cr_, d[0], d[1], d[2] - d[0], d[3] - d[1]);
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
    cairo_clip(cr_);
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
  }
  if (!clip || !clip->clip) return;
  const Rect& r = clip->rect;
  // Rounds outwards to whole pixels: x from 10.3 to 20.2 clips to 10 and 21.
  double x0 = std::floor(Clamped(r.x));
  double x1 = std::ceil(Clamped(r.x + r.width));
  double top = std::floor(Clamped(static_cast<float>(height_) - (r.y + r.height)));
  double bottom = std::ceil(Clamped(static_cast<float>(height_) - r.y));
  // A negative size becomes 0, and an empty rectangle hides whatever is drawn under it.
  cairo_rectangle(cr_, x0, top, std::max(0.0, x1 - x0), std::max(0.0, bottom - top));
  cairo_clip(cr_);
}

}  // namespace platform

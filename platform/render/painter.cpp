#include "platform/render/painter.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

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
  for (Vector2 p : pts)
    if (out.empty() || (p - out.back()).sqrMagnitude() > 1e-8f) out.push_back(p);
  if (closed && out.size() > 1 && (out.front() - out.back()).sqrMagnitude() <= 1e-8f)
    out.pop_back();
  return out;
}

double Clamped(float v) {
  return std::isfinite(v) ? std::clamp(v, -kCoordLimit, kCoordLimit) : 0.0;
}

double Channel(float v) {
  return std::clamp(v, 0.f, 1.f);
}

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
    if (!hasPrev) n1 = n2;
    if (!hasNext) n2 = n1;
    Vector2 m = (n1 + n2).normalized();
    if (m.sqrMagnitude() < 0.5f) m = n1;  // a full turn back
    float d = Vector2::Dot(m, n1);
    normals[i] = m * (1.f / std::max(d, 0.25f));
  }
  return normals;
}

// Half a circle of `radius` around `c`, from direction `from` turning towards `via`, without its
// two end points (the line's sides supply them).
void AppendCap(std::vector<Vector2>& out, Vector2 c, Vector2 from, Vector2 via, float radius) {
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
    if (std::fabs(a.x - b.x) > 1e-3f && std::fabs(a.y - b.y) > 1e-3f) return false;
  }
  float x0 = std::min({p[0].x, p[1].x, p[2].x, p[3].x}),
        x1 = std::max({p[0].x, p[1].x, p[2].x, p[3].x});
  float y0 = std::min({p[0].y, p[1].y, p[2].y, p[3].y}),
        y1 = std::max({p[0].y, p[1].y, p[2].y, p[3].y});
  out = {x0, y0, x1 - x0, y1 - y0};
  return true;
}

}  // namespace

Painter::Painter(cairo_t* cr, int width, int height, FontPaths fonts)
    : cr_(cr),
      width_(width),
      height_(height),
      text_(std::make_unique<TextCache>(std::move(fonts))),
      images_(std::make_unique<ImageCache>()) {
  SetTarget(cr, width, height);
}

Painter::~Painter() = default;

void Painter::SetTarget(cairo_t* cr, int width, int height) {
  cr_ = cr;
  width_ = width;
  height_ = height;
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

void Painter::FillPolygon(const std::vector<Vector2>& loopIn, Color color) {
  auto loop = Dedup(loopIn, true);
  if (loop.size() < 3 || color.a <= 0) return;
  Loop(loop, true);
  Fill(color);
}

void Painter::FillFan(Vector2 /*center*/, const std::vector<Vector2>& loop, Color color) {
  FillConvex(loop, color);
}

void Painter::FillConvex(const std::vector<Vector2>& loop, Color color) {
  if (loop.size() < 3 || color.a <= 0) return;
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
  size_t n = std::min(outer.size(), inner.size());
  if (n < 3 || color.a <= 0) return;
  Loop(std::vector<Vector2>(outer.begin(), outer.begin() + static_cast<long>(n)), true);
  const float h = static_cast<float>(height_);
  cairo_new_sub_path(cr_);
  for (size_t i = 0; i < n; ++i) cairo_line_to(cr_, Clamped(inner[i].x), Clamped(h - inner[i].y));
  cairo_close_path(cr_);
  Fill(color);
}

void Painter::FillCircle(Vector2 center, float radius, Color color) {
  if (!(radius > 0)) return;
  FillConvex(CircleOutline(center, radius, radius, CircleSegmentsForRadius(radius)), color);
}

void Painter::FillRect(Rect r, Color color) {
  FillConvex(RoundedRectOutline(r, 0, 0), color);
}

void Painter::FillRoundedRect(Rect r, float radius, Color color) {
  int k = std::clamp(CircleSegmentsForRadius(radius) / 4, 3, 24);
  FillConvex(RoundedRectOutline(r, radius, k), color);
}

void Painter::StrokePolyline(const std::vector<Vector2>& ptsIn, bool closed, float width,
                             Color color, bool roundCaps) {
  auto p = Dedup(ptsIn, closed);
  if (p.size() < 2 || !(width > 0) || color.a <= 0) return;
  if (p.size() == 2) closed = false;
  // Hairlines keep a one-pixel body and fade instead of vanishing between pixels.
  if (width < 1.f) {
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
    for (size_t i = 0; i < n; ++i) side.push_back(p[i] + normals[i] * hw);
    if (roundCaps)
      AppendCap(side, p[n - 1], normals[n - 1].normalized(),
                Perp(normals[n - 1]).normalized() * -1.f, hw);
    for (size_t i = n; i-- > 0;) side.push_back(p[i] - normals[i] * hw);
    if (roundCaps)
      AppendCap(side, p[0], normals[0].normalized() * -1.f, Perp(normals[0]).normalized(), hw);
    Loop(side, true);
  }
  Fill(color);
  cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
}

void Painter::DrawText(std::string_view utf8, Rect box, const TextStyle& style) {
  if (utf8.empty() || style.color.a <= 0) return;
  int q = TextCache::QuantizeSize(style.pixelSize);
  if (q <= 0) return;
  float k = style.pixelSize / static_cast<float>(q);
  int wrap = style.wrap ? std::max(1, static_cast<int>(std::floor(box.width / k))) : 0;
  const CachedText* t = text_->Get(utf8, style.bold, q, wrap, style.alignment);
  if (!t) return;
  float w = static_cast<float>(t->width) * k, h = static_cast<float>(t->height) * k;
  int column = static_cast<int>(style.alignment) % 3, row = static_cast<int>(style.alignment) / 3;
  float x = column == 0   ? box.x
            : column == 1 ? box.x + (box.width - w) * 0.5f
                          : box.x + box.width - w;
  float top = row == 0   ? box.y + box.height
              : row == 1 ? box.y + (box.height + h) * 0.5f
                         : box.y + h;
  if (!std::isfinite(x) || !std::isfinite(top)) return;
  cairo_save(cr_);
  // Whole pixels, so unscaled text stays as crisp as it was rendered.
  cairo_translate(cr_, std::round(Clamped(x)),
                  std::round(Clamped(static_cast<float>(height_) - top)));
  if (k != 1.f) cairo_scale(cr_, k, k);
  cairo_set_source_rgba(cr_, Channel(style.color.r), Channel(style.color.g), Channel(style.color.b),
                        Channel(style.color.a));
  cairo_mask_surface(cr_, t->mask, 0, 0);
  cairo_restore(cr_);
}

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
  const uint32_t rgb = byte(tint.r) << 16 | byte(tint.g) << 8 | byte(tint.b);
  cairo_surface_t* img = images_->Get(path, rgb);
  if (!img) return false;
  if (tint.a <= 0) return true;
  PaintSurface(img, corners, tint.a, false, &path, rgb);
  return true;
}

void Painter::DrawTexture(const Texture& texture, const std::array<Vector2, 4>& corners,
                          float alpha) {
  if (alpha <= 0) return;
  // A view of the texture's own pixels; nothing is copied.
  cairo_surface_t* img = cairo_image_surface_create_for_data(
      const_cast<unsigned char*>(texture.data()), CAIRO_FORMAT_ARGB32, texture.width(),
      texture.height(), texture.stride());
  if (cairo_surface_status(img) == CAIRO_STATUS_SUCCESS) PaintSurface(img, corners, alpha, true);
  cairo_surface_destroy(img);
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
  cairo_matrix_init(&m, (trx - tlx) / iw, (try_ - tly) / iw, (blx - tlx) / ih, (bly - tly) / ih,
                    tlx, tly);
  const double det = m.xx * m.yy - m.xy * m.yx;
  // A collapsed quad shows nothing, and a singular matrix would break the context for good.
  if (!(std::fabs(det) > 1e-12) || !std::isfinite(det)) return;
  // An upright shrunk image is drawn from a copy made at its size on screen, placed on whole
  // pixels so it is copied rather than filtered again.
  const double sw = std::fabs(m.xx) * iw, sh = std::fabs(m.yy) * ih;
  if (file && m.xy == 0 && m.yx == 0 && m.xx > 0 && m.yy > 0 && (sw < iw || sh < ih) && sw >= 1 &&
      sh >= 1) {
    const int pw = static_cast<int>(std::lround(sw)), ph = static_cast<int>(std::lround(sh));
    if (cairo_surface_t* small = images_->Scaled(*file, rgb, pw, ph)) {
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
  cairo_rectangle(cr_, 0, 0, iw, ih);
  cairo_clip(cr_);
  cairo_set_source_surface(cr_, img, 0, 0);
  // cairo's default filter box-filters a downscaled image, far too slow for every video frame.
  if (bilinear) cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_BILINEAR);
  cairo_paint_with_alpha(cr_, Channel(alpha));
  cairo_restore(cr_);
}

void Painter::SetClip(const Rect* clip) {
  cairo_reset_clip(cr_);
  if (!clip) return;
  double x0 = std::floor(Clamped(clip->x));
  double x1 = std::ceil(Clamped(clip->x + clip->width));
  double top = std::floor(Clamped(static_cast<float>(height_) - (clip->y + clip->height)));
  double bottom = std::ceil(Clamped(static_cast<float>(height_) - clip->y));
  cairo_rectangle(cr_, x0, top, std::max(0.0, x1 - x0), std::max(0.0, bottom - top));
  cairo_clip(cr_);
}

}  // namespace platform

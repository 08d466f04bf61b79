#include "platform/render/painter.h"

#include <SDL.h>

#include <cmath>

#include "platform/render/geometry.h"
#include "platform/render/text_cache.h"

namespace platform {

// Same layout as SDL's vertex, so arrays of it go to SDL as they are.
struct Vertex : SDL_Vertex {};

struct Painter::Mesh {
  std::vector<Vertex> body;
  std::vector<int> bodyIdx;
  std::vector<Vertex> edge;
  std::vector<int> edgeIdx;
  void Clear() {
    body.clear();
    bodyIdx.clear();
    edge.clear();
    edgeIdx.clear();
  }
};

namespace {

// Width of the soft edge, in pixels: enough to hide stair steps without blurring.
constexpr float kFringe = 1.f;

SDL_Color ToSdlColor(Color c) {
  auto ch = [](float v) {
    return static_cast<Uint8>(std::lround(std::clamp(v, 0.f, 1.f) * 255.f));
  };
  return {ch(c.r), ch(c.g), ch(c.b), ch(c.a)};
}

Vector2 Perp(Vector2 d) {
  return {d.y, -d.x};
}

// Drops points that repeat their predecessor; they have no direction and break the normals.
std::vector<Vector2> Dedup(const std::vector<Vector2>& pts, bool closed) {
  std::vector<Vector2> out;
  out.reserve(pts.size());
  for (Vector2 p : pts)
    if (out.empty() || (p - out.back()).sqrMagnitude() > 1e-8f) out.push_back(p);
  if (closed && out.size() > 1 && (out.front() - out.back()).sqrMagnitude() <= 1e-8f)
    out.pop_back();
  return out;
}

// Per-point offset directions of a loop or an open line: mitred, with the length that keeps the
// offset edges parallel to the originals (capped at sharp corners).
std::vector<Vector2> MiterNormals(const std::vector<Vector2>& p, bool closed, float sign) {
  size_t n = p.size();
  std::vector<Vector2> normals(n);
  auto edgeNormal = [&](size_t a, size_t b) { return Perp(p[b] - p[a]).normalized() * sign; };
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

// Triangles alternating between the two ends of a convex run of points: thin slices across it.
void ZigZag(const int* points, int count, std::vector<int>& idx) {
  int a = 0, b = count - 1;
  bool front = true;
  while (b - a >= 2) {
    if (front) {
      idx.insert(idx.end(), {points[a], points[a + 1], points[b]});
      ++a;
    } else {
      idx.insert(idx.end(), {points[a], points[b - 1], points[b]});
      --b;
    }
    front = !front;
  }
}

void ZigZag(int first, int count, std::vector<int>& idx) {
  std::vector<int> run(count);
  for (int i = 0; i < count; ++i) run[i] = first + i;
  ZigZag(run.data(), count, idx);
}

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

Painter::Painter(SDL_Renderer* renderer, int width, int height, FontPaths fonts)
    : renderer_(renderer),
      width_(width),
      height_(height),
      text_(std::make_unique<TextCache>(renderer, std::move(fonts))),
      images_(std::make_unique<ImageCache>(renderer)),
      mesh_(std::make_unique<Mesh>()) {}

Painter::~Painter() = default;

void Painter::Resize(int width, int height) {
  width_ = width;
  height_ = height;
}

void Painter::EndFrame() {
  text_->EndFrame();
}

size_t Painter::cachedTextCount() const {
  return text_->size();
}

void Painter::Submit(Color color) {
  static_assert(sizeof(Vertex) == sizeof(SDL_Vertex));
  Mesh& m = *mesh_;
  bool opaque = color.a >= 0.999f;
  if (!m.bodyIdx.empty()) {
    if (opaque) SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_NONE);
    SDL_RenderGeometry(renderer_, nullptr, m.body.data(), static_cast<int>(m.body.size()),
                       m.bodyIdx.data(), static_cast<int>(m.bodyIdx.size()));
    if (opaque) SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
  }
  if (!m.edgeIdx.empty())
    SDL_RenderGeometry(renderer_, nullptr, m.edge.data(), static_cast<int>(m.edge.size()),
                       m.edgeIdx.data(), static_cast<int>(m.edgeIdx.size()));
  m.Clear();
}

void Painter::AddBody(const std::vector<Vector2>& loop, Color color) {
  SDL_Color c = ToSdlColor(color);
  for (Vector2 p : loop) {
    Vector2 s = ToSdl(p);
    mesh_->body.push_back({SDL_Vertex{{s.x, s.y}, c, {0, 0}}});
  }
}

void Painter::AddFringe(const std::vector<Vector2>& loop, float outwardSign, Color color) {
  size_t n = loop.size();
  if (n < 3) return;
  float orient = SignedArea2(loop) >= 0 ? 1.f : -1.f;
  auto normals = MiterNormals(loop, true, orient * outwardSign);
  SDL_Color solid = ToSdlColor(color);
  SDL_Color clear = solid;
  clear.a = 0;
  auto& v = mesh_->edge;
  auto& idx = mesh_->edgeIdx;
  int base = static_cast<int>(v.size());
  for (size_t i = 0; i < n; ++i) {
    Vector2 in = ToSdl(loop[i]);
    Vector2 out = ToSdl(loop[i] + normals[i] * kFringe);
    v.push_back({SDL_Vertex{{in.x, in.y}, solid, {0, 0}}});
    v.push_back({SDL_Vertex{{out.x, out.y}, clear, {0, 0}}});
  }
  for (size_t i = 0; i < n; ++i) {
    int a = base + static_cast<int>(2 * i), b = base + static_cast<int>(2 * ((i + 1) % n));
    idx.insert(idx.end(), {a, a + 1, b + 1, a, b + 1, b});
  }
}

void Painter::FillPolygon(const std::vector<Vector2>& loopIn, Color color) {
  auto loop = Dedup(loopIn, true);
  if (loop.size() < 3 || color.a <= 0) return;
  AddBody(loop, color);
  mesh_->bodyIdx = TriangulatePolygon(loop);
  AddFringe(loop, 1.f, color);
  Submit(color);
}

void Painter::FillFan(Vector2 center, const std::vector<Vector2>& loopIn, Color color) {
  auto loop = Dedup(loopIn, true);
  if (loop.size() < 3 || color.a <= 0) return;
  AddBody({center}, color);
  AddBody(loop, color);
  int n = static_cast<int>(loop.size());
  for (int i = 0; i < n; ++i)
    mesh_->bodyIdx.insert(mesh_->bodyIdx.end(), {0, 1 + i, 1 + (i + 1) % n});
  AddFringe(loop, 1.f, color);
  Submit(color);
}

void Painter::FillConvex(const std::vector<Vector2>& loopIn, Color color) {
  auto loop = Dedup(loopIn, true);
  if (loop.size() < 3 || color.a <= 0) return;
  Rect box;
  if (AxisAlignedRect(loop, box)) {
    // Backgrounds and panels: the renderer's own rectangle fill is far cheaper than triangles.
    SDL_Color c = ToSdlColor(color);
    bool opaque = color.a >= 0.999f;
    if (opaque) SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(renderer_, c.r, c.g, c.b, c.a);
    SDL_FRect r{box.x, static_cast<float>(height_) - (box.y + box.height), box.width, box.height};
    SDL_RenderFillRectF(renderer_, &r);
    if (opaque) SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
  } else {
    AddBody(loop, color);
    ZigZag(0, static_cast<int>(loop.size()), mesh_->bodyIdx);
  }
  AddFringe(loop, 1.f, color);
  Submit(color);
}

void Painter::FillGear(const std::vector<Vector2>& o, int arcSegments, Color color) {
  int k = std::max(arcSegments, 2);
  int teeth = static_cast<int>(o.size()) / (2 * k);
  if (teeth < 3 || static_cast<int>(o.size()) != teeth * 2 * k) {
    FillPolygon(o, color);
    return;
  }
  if (color.a <= 0) return;
  AddBody(o, color);
  // Per tooth: k tip points, then k root points. The root points of all teeth form a convex
  // disc; each tooth (last root point before it, its tip, first root point after it) is convex.
  std::vector<int> disc;
  for (int t = 0; t < teeth; ++t)
    for (int i = 0; i < k; ++i) disc.push_back(t * 2 * k + k + i);
  ZigZag(disc.data(), static_cast<int>(disc.size()), mesh_->bodyIdx);
  int n = static_cast<int>(o.size());
  std::vector<int> tooth(k + 2);
  for (int t = 0; t < teeth; ++t) {
    tooth[0] = (t * 2 * k - 1 + n) % n;
    for (int i = 0; i < k; ++i) tooth[1 + i] = t * 2 * k + i;
    tooth[k + 1] = t * 2 * k + k;
    ZigZag(tooth.data(), k + 2, mesh_->bodyIdx);
  }
  AddFringe(o, 1.f, color);
  Submit(color);
}

void Painter::FillBand(const std::vector<Vector2>& outer, const std::vector<Vector2>& inner,
                       Color color) {
  size_t n = std::min(outer.size(), inner.size());
  if (n < 3 || color.a <= 0) return;
  std::vector<Vector2> o(outer.begin(), outer.begin() + static_cast<long>(n));
  std::vector<Vector2> in(inner.begin(), inner.begin() + static_cast<long>(n));
  SDL_Color c = ToSdlColor(color);
  for (size_t i = 0; i < n; ++i) {
    Vector2 a = ToSdl(o[i]), b = ToSdl(in[i]);
    mesh_->body.push_back({SDL_Vertex{{a.x, a.y}, c, {0, 0}}});
    mesh_->body.push_back({SDL_Vertex{{b.x, b.y}, c, {0, 0}}});
  }
  for (size_t i = 0; i < n; ++i) {
    int a = static_cast<int>(2 * i), b = static_cast<int>(2 * ((i + 1) % n));
    mesh_->bodyIdx.insert(mesh_->bodyIdx.end(), {a, a + 1, b + 1, a, b + 1, b});
  }
  AddFringe(o, 1.f, color);
  AddFringe(in, -1.f, color);
  Submit(color);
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
  float hw = width * 0.5f;
  auto normals = MiterNormals(p, closed, 1.f);
  size_t n = p.size();
  SDL_Color solid = ToSdlColor(color);
  SDL_Color clear = solid;
  clear.a = 0;
  Mesh& m = *mesh_;
  // Body: left and right edge per point. Edge: outer-left, left, right, outer-right per point.
  for (size_t i = 0; i < n; ++i) {
    Vector2 nl = normals[i];
    Vector2 l = ToSdl(p[i] + nl * hw), r = ToSdl(p[i] - nl * hw);
    Vector2 ol = ToSdl(p[i] + nl * (hw + kFringe)), orr = ToSdl(p[i] - nl * (hw + kFringe));
    m.body.push_back({SDL_Vertex{{l.x, l.y}, solid, {0, 0}}});
    m.body.push_back({SDL_Vertex{{r.x, r.y}, solid, {0, 0}}});
    m.edge.push_back({SDL_Vertex{{ol.x, ol.y}, clear, {0, 0}}});
    m.edge.push_back({SDL_Vertex{{l.x, l.y}, solid, {0, 0}}});
    m.edge.push_back({SDL_Vertex{{r.x, r.y}, solid, {0, 0}}});
    m.edge.push_back({SDL_Vertex{{orr.x, orr.y}, clear, {0, 0}}});
  }
  size_t segments = closed ? n : n - 1;
  for (size_t i = 0; i < segments; ++i) {
    int a = static_cast<int>(i), b = static_cast<int>((i + 1) % n);
    m.bodyIdx.insert(m.bodyIdx.end(), {2 * a, 2 * a + 1, 2 * b + 1, 2 * a, 2 * b + 1, 2 * b});
    int ea = 4 * a, eb = 4 * b;
    m.edgeIdx.insert(m.edgeIdx.end(), {ea, ea + 1, eb + 1, ea, eb + 1, eb});
    m.edgeIdx.insert(m.edgeIdx.end(), {ea + 2, ea + 3, eb + 3, ea + 2, eb + 3, eb + 2});
  }
  Submit(color);
  if (roundCaps && !closed) {
    FillCircle(p.front(), hw, color);
    FillCircle(p.back(), hw, color);
  }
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
  SDL_Color c = ToSdlColor(style.color);
  SDL_SetTextureColorMod(t->texture, c.r, c.g, c.b);
  SDL_SetTextureAlphaMod(t->texture, c.a);
  SDL_FRect dst{x, static_cast<float>(height_) - top, w, h};
  SDL_RenderCopyF(renderer_, t->texture, nullptr, &dst);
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
  SDL_Texture* tex = images_->Get(path);
  if (!tex) return false;
  if (tint.a <= 0) return true;
  SDL_Color c = ToSdlColor(tint);
  const float uv[4][2] = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};
  SDL_Vertex v[4];
  for (int i = 0; i < 4; ++i) {
    Vector2 s = ToSdl(corners[i]);
    v[i] = SDL_Vertex{{s.x, s.y}, c, {uv[i][0], uv[i][1]}};
  }
  const int idx[6] = {0, 1, 2, 0, 2, 3};
  SDL_RenderGeometry(renderer_, tex, v, 4, idx, 6);
  return true;
}

void Painter::SetClip(const Rect* clip) {
  if (!clip) {
    SDL_RenderSetClipRect(renderer_, nullptr);
    return;
  }
  int x0 = static_cast<int>(std::floor(clip->x));
  int x1 = static_cast<int>(std::ceil(clip->x + clip->width));
  int top = static_cast<int>(std::floor(static_cast<float>(height_) - (clip->y + clip->height)));
  int bottom = static_cast<int>(std::ceil(static_cast<float>(height_) - clip->y));
  // An empty clip rectangle would mean "no clipping" to SDL; keep one invisible pixel instead.
  SDL_Rect r{x0, top, std::max(0, x1 - x0), std::max(0, bottom - top)};
  if (r.w == 0 || r.h == 0) r = {-2, -2, 1, 1};
  SDL_RenderSetClipRect(renderer_, &r);
}

}  // namespace platform

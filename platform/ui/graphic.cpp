/*
 * Turns images, textures and texts into painter calls in screen pixels. Each DrawGraphic returns
 * early when it has nothing visible to show. Images take their rect in local units and map its
 * corners or outline through UiPlane, while Text hands the painter its screen bounds and a pixel
 * size. Text also keeps the link boxes of the draw, which FindIntersectingLink and LinkTarget then
 * answer from.
 */
#include "platform/ui/graphic.h"

#include <filesystem>

#include "platform/engine/camera.h"
#include "platform/engine/resources.h"
#include "platform/render/geometry.h"
#include "platform/ui/canvas.h"
#include "platform/ui/rect_transform.h"

namespace platform {

namespace {
Color Mul(Color a, Color b) {
  return {a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a};
}

// The object's local plane in screen pixels (UI world space is the screen).
struct UiPlane {
  Vector3 o, ex, ey;
  // Samples the transform at three points, after which any local point costs only additions and
  // products. With o = (100, 200) and ex = (2, 0), local (10, 0) lands on (120, 200).
  explicit UiPlane(const Transform* t) {
    o = t->TransformPoint({0, 0, 0});
    ex = t->TransformPoint({1, 0, 0}) - o;
    ey = t->TransformPoint({0, 1, 0}) - o;
  }
  Vector2 operator()(Vector2 l) const {
    Vector3 w = o + ex * l.x + ey * l.y;
    return {w.x, w.y};
  }
};
}  // namespace

void Sprite::OnLoad() {
  // An empty path has to stay empty, because Image::DrawGraphic takes any other value for an image
  // file.
  if (!texturePath.empty() && std::filesystem::path(texturePath).is_relative())
    texturePath = Resources::root() + "/" + texturePath;
}

void Graphic::Awake() {
  RectTransform::Of(gameObject());
}

RectTransform* Graphic::rectTransform() {
  return RectTransform::Of(gameObject());
}

Canvas* Graphic::canvas() const {
  return gameObject()->GetComponentInParent<Canvas>();
}

bool Graphic::IsRaycastLocationValid(Vector2 screen) {
  return rectTransform()->ContainsScreenPoint(screen);
}

Color Graphic::EffectiveColor(float alpha) const {
  Color c = Mul(color_, stateTint_);
  // Only opacity takes the group alpha: colour 0.8, tint 0.5 and group 0.5 give 0.2.
  c.a *= alpha;
  return c;
}

void Image::DrawGraphic(Painter& painter, float alpha) {
  Color c = EffectiveColor(alpha);
  if (sprite) c = Mul(c, sprite->color);
  if (c.a <= 0) return;
  Rect r = rectTransform()->rect();
  UiPlane plane(transform());
  if (sprite && !sprite->texturePath.empty()) {
    std::array<Vector2, 4> corners = {plane({r.x, r.y}), plane({r.x, r.y + r.height}),
                                      plane({r.x + r.width, r.y + r.height}),
                                      plane({r.x + r.width, r.y})};
    // When the painter reports false, the shape below is drawn in place of the file.
    if (painter.DrawImage(sprite->texturePath, corners, c)) return;
  }
  // A sprite replaces shape and radius together, even when its own are still the defaults.
  ImageShape look = sprite ? sprite->shape : shape;
  float radius = sprite ? sprite->cornerRadius : cornerRadius;
  // Pixels per local unit on the more stretched axis, so curves get enough segments for their size
  // on screen.
  float px = std::max(plane.ex.magnitude(), plane.ey.magnitude());
  Vector2 mid{r.x + 0.5f * r.width, r.y + 0.5f * r.height};
  std::vector<Vector2> loop;
  switch (look) {
    case ImageShape::Rect:
      loop = RoundedRectOutline(r, 0, 0);
      break;
    case ImageShape::RoundedRect:
      // Each corner is a quarter circle: 40 segments for the full circle give 10, while 8 would
      // give 2 and are raised to 3.
      loop = RoundedRectOutline(r, radius,
                                std::clamp(CircleSegmentsForRadius(radius * px) / 4, 3, 24));
      break;
    case ImageShape::Circle:
      loop = CircleOutline(mid, 0.5f * r.width, 0.5f * r.height,
                           CircleSegmentsForRadius(0.5f * std::max(r.width, r.height) * px));
      break;
  }
  for (auto& p : loop) p = plane(p);
  painter.FillConvex(loop, c);
}

void RawImage::DrawGraphic(Painter& painter, float alpha) {
  if (!texture) return;
  // Only the opacity of the colour and tint counts here; their red, green and blue do not reach
  // the texture.
  const float a = EffectiveColor(alpha).a;
  if (a <= 0) return;
  Rect r = rectTransform()->rect();
  UiPlane plane(transform());
  painter.DrawTexture(*texture,
                      {plane({r.x, r.y}), plane({r.x, r.y + r.height}),
                       plane({r.x + r.width, r.y + r.height}), plane({r.x + r.width, r.y})},
                      a);
}

void Text::DrawGraphic(Painter& painter, float alpha) {
  if (text.empty()) return;
  Color c = EffectiveColor(alpha);
  if (c.a <= 0) return;
  Rect box = rectTransform()->screenRect();
  UiPlane plane(transform());
  TextStyle style;
  style.pixelSize = fontSize * plane.ey.magnitude();
  style.bold = bold;
  style.color = c;
  style.alignment = alignment;
  style.wrap = wrap;
  painter.DrawText(text, box, style, &linkBoxes_);
  // Targets are stored with the boxes they belong to, so a link index still matches if the text
  // changes before the next draw.
  linkTargets_.clear();
  if (!linkBoxes_.empty())
    for (TextLinkSpan& l : ParseLinks(text).links) linkTargets_.push_back(std::move(l.target));
}

int Text::FindIntersectingLink(Vector2 screen, const Camera* camera) const {
  if (camera && (screen.x < 0 || screen.y < 0 || screen.x > camera->pixelWidth() ||
                 screen.y > camera->pixelHeight()))
    return -1;
  // Edges count as inside, and the first matching box wins.
  for (const TextLinkBox& b : linkBoxes_)
    if (screen.x >= b.box.x && screen.x <= b.box.x + b.box.width && screen.y >= b.box.y &&
        screen.y <= b.box.y + b.box.height)
      return b.link;
  return -1;
}

std::string Text::LinkTarget(int link) const {
  return link >= 0 && static_cast<size_t>(link) < linkTargets_.size() ? linkTargets_[link] : "";
}

}  // namespace platform

/*
 * Turns a component's local 2D outline into screen pixels and passes it to the Painter as fills
 * and strokes. Draw maps the local plane into the world once, picks the detail from the size on
 * screen, builds the outline for the kind, projects it and paints the fill before the outline. A
 * shape with any projected point at or behind the near plane is dropped whole, not clipped.
 * Materials can be shared between renderers until material() gives one its own copy, and
 * RegisterRenderTypes exposes the same settings by name.
 */
#include "platform/render/shape_renderer.h"

#include "platform/engine/camera.h"
#include "platform/render/geometry.h"
#include "platform/render/painter.h"

namespace platform {

// ---- Material

std::shared_ptr<Material> Material::Clone() const {
  // Members are copied one by one, so a field added to Material has to be added here or clones
  // lose it.
  auto m = std::make_shared<Material>(name(), color);
  m->mainTexture = mainTexture;
  m->mainTextureOffset = mainTextureOffset;
  m->mainTextureScale = mainTextureScale;
  m->colors_ = colors_;
  m->floats_ = floats_;
  return m;
}

// "_Color" is another name for the `color` field, so it is stored there and not in the map;
// GetColor and HasProperty make the same exception.
void Material::SetColor(const std::string& property, Color c) {
  if (property == "_Color")
    color = c;
  else
    colors_[property] = c;
}

Color Material::GetColor(const std::string& property) const {
  if (property == "_Color") return color;
  auto it = colors_.find(property);
  return it == colors_.end() ? Color{} : it->second;
}

void Material::SetFloat(const std::string& property, float v) {
  floats_[property] = v;
}

// A missing property reads as 0, the same as one set to 0; HasProperty tells them apart.
float Material::GetFloat(const std::string& property) const {
  auto it = floats_.find(property);
  return it == floats_.end() ? 0.f : it->second;
}

bool Material::HasProperty(const std::string& property) const {
  return property == "_Color" || colors_.count(property) > 0 || floats_.count(property) > 0;
}

// ---- Drawable

float Drawable::SortDepth(const Camera& camera) const {
  // Measured at the transform's position, so the shape's `offset` does not affect sorting.
  return camera.WorldToScreenPoint(transform()->position()).z;
}

// ---- ShapeRenderer

std::shared_ptr<Material> ShapeRenderer::material() {
  // The first call swaps the shared material for a clone, or a new one if there was none, so
  // changes made through the result do not reach other renderers. Later calls return that same
  // copy.
  if (!ownMaterial_) {
    sharedMaterial =
        sharedMaterial ? sharedMaterial->Clone() : std::make_shared<Material>("Default");
    ownMaterial_ = true;
  }
  return sharedMaterial;
}

Color ShapeRenderer::fillColor() const {
  Color m = sharedMaterial ? sharedMaterial->color : Color{};
  // Multiplied per channel, alpha included: material (1, 0.5, 0, 1) with colour (0.5, 0.5, 1, 0.5)
  // gives (0.5, 0.25, 0, 0.5).
  return {m.r * color.r, m.g * color.g, m.b * color.b, m.a * color.a};
}

namespace {

// The object's local plane mapped to screen pixels. Transforms are affine, so three points give
// the whole plane; only the camera projection is applied per point.
struct PlaneProjector {
  const Camera& camera;
  // The world position of the local origin, and the world steps for one local unit along x and y,
  // which carry rotation and scale.
  Vector3 origin, ex, ey;
  // Set by any point at or behind the near plane and not reset, so one test after the last loop is
  // projected covers all of them.
  bool behind = false;

  Vector2 operator()(Vector2 local) {
    // With origin (10, 0, 0), ex (2, 0, 0) and ey (0, 2, 0), local (3, 1) lands at world (16, 2,
    // 0) before the camera is applied.
    Vector3 s = camera.WorldToScreenPoint(origin + ex * local.x + ey * local.y);
    if (s.z <= camera.nearClipPlane) behind = true;
    return {s.x, s.y};
  }
  std::vector<Vector2> operator()(const std::vector<Vector2>& local) {
    std::vector<Vector2> out;
    out.reserve(local.size());
    for (Vector2 p : local) out.push_back((*this)(p));
    return out;
  }
};

// Takes the points by value, so the component's own list stays unshifted.
std::vector<Vector2> Offset(std::vector<Vector2> pts, Vector2 by) {
  for (auto& p : pts) p += by;
  return pts;
}

}  // namespace

void ShapeRenderer::Draw(Painter& painter, const Camera& camera) {
  Transform* t = transform();
  Vector3 o = t->TransformPoint({0, 0, 0});
  // Subtracting the transformed origin removes the translation, leaving pure direction vectors.
  PlaneProjector project{camera, o, t->TransformPoint({1, 0, 0}) - o,
                         t->TransformPoint({0, 1, 0}) - o};
  // The offset point stands for the shape's depth. If it is not in front of the near plane, no
  // outline is built; the rest of the shape is checked through `behind`.
  Vector3 centreWorld = o + project.ex * offset.x + project.ey * offset.y;
  float depth = camera.WorldToScreenPoint(centreWorld).z;
  if (depth <= camera.nearClipPlane) return;
  // Pixels per local unit, for widths and for how finely to split round outlines.
  float unitPx =
      camera.PixelsPerUnitAt(depth) * std::max(project.ex.magnitude(), project.ey.magnitude());
  Color fill = fillColor();
  bool outline = outlineWidth > 0 && outlineColor.a > 0;
  float outlinePx = outlineWidth * unitPx;
  // A positive `segments` overrides the automatic count, which otherwise follows the radius in
  // pixels.
  auto roundSegments = [&](float r) {
    return segments > 0 ? segments : CircleSegmentsForRadius(r * unitPx);
  };

  switch (kind) {
    case ShapeKind::Circle: {
      auto loop = project(CircleOutline(offset, radius, radius, roundSegments(radius)));
      if (project.behind) return;
      painter.FillConvex(loop, fill);
      if (outline) painter.StrokePolyline(loop, true, outlinePx, outlineColor);
      break;
    }
    case ShapeKind::Box:
    case ShapeKind::RoundedBox: {
      Rect r{offset.x - size.x * 0.5f, offset.y - size.y * 0.5f, size.x, size.y};
      int perCorner = 0;
      // A quarter of a full circle's count goes to each corner, within 3 to 24: 40 gives 10, 8
      // gives 2 and is raised to 3, 200 gives 50 and is cut to 24. Zero means square corners.
      if (kind == ShapeKind::RoundedBox && cornerRadius > 0)
        perCorner = std::clamp(roundSegments(cornerRadius) / 4, 3, 24);
      auto loop = project(RoundedRectOutline(r, perCorner ? cornerRadius : 0, perCorner));
      if (project.behind) return;
      painter.FillConvex(loop, fill);
      if (outline) painter.StrokePolyline(loop, true, outlinePx, outlineColor);
      break;
    }
    case ShapeKind::Polygon: {
      auto loop = project(Offset(points, offset));
      // Fewer than three points enclose no area, so neither fill nor outline is drawn.
      if (project.behind || loop.size() < 3) return;
      painter.FillPolygon(loop, fill);
      if (outline) painter.StrokePolyline(loop, true, outlinePx, outlineColor);
      break;
    }
    case ShapeKind::Line:
    case ShapeKind::Polyline: {
      std::vector<Vector2> local = Offset(points, offset);
      // A Line uses just its first two points; any others are ignored.
      if (kind == ShapeKind::Line && local.size() > 2) local.resize(2);
      auto line = project(local);
      if (project.behind) return;
      // `closed` counts only for a Polyline. The stroke takes the fill colour, and the outline
      // settings have no effect on these two kinds.
      painter.StrokePolyline(line, kind == ShapeKind::Polyline && closed, width * unitPx, fill,
                             roundCaps);
      break;
    }
    case ShapeKind::Ring: {
      // Both circles must use this one count because FillBand pairs their points by index.
      int n = roundSegments(outerRadius);
      auto outer = project(CircleOutline(offset, outerRadius, outerRadius, n));
      auto inner = project(CircleOutline(offset, innerRadius, innerRadius, n));
      if (project.behind) return;
      painter.FillBand(outer, inner, fill);
      if (outline) {
        painter.StrokePolyline(outer, true, outlinePx, outlineColor);
        painter.StrokePolyline(inner, true, outlinePx, outlineColor);
      }
      break;
    }
    case ShapeKind::Gear: {
      // Hides the transform pointer of the same name in this case; fewer than 3 teeth are treated
      // as 3.
      int t = std::max(teeth, 3);
      // The count for the whole outline is divided by twice the teeth: 96 segments with 12 teeth
      // give 96 / 24 = 4 per arc, while 24 would give 1 and is raised to 2. The automatic count is
      // also capped at 8.
      int arc = segments > 0 ? std::max(2, segments / (2 * t))
                             : std::clamp(roundSegments(outerRadius) / (2 * t), 2, 8);
      auto gear = GearOutline(t, innerRadius, outerRadius, arc);
      auto loop = project(Offset(gear, offset));
      std::vector<Vector2> hole;
      // The hole is sampled at the gear's own angles, giving it a matching point for each outline
      // point, as FillBand needs.
      if (holeRadius > 0) hole = project(Offset(CircleAtAnglesOf(gear, holeRadius), offset));
      if (project.behind) return;
      // FillGear relies on being given the same `arc` the outline was made with.
      if (hole.empty())
        painter.FillGear(loop, arc, fill);
      else
        painter.FillBand(loop, hole, fill);
      if (outline) {
        painter.StrokePolyline(loop, true, outlinePx, outlineColor);
        if (!hole.empty()) painter.StrokePolyline(hole, true, outlinePx, outlineColor);
      }
      break;
    }
  }
}

// ---- Reflection

void RegisterRenderTypes() {
  // The strings are the names seen by reflection and are independent of the C++ identifiers, so
  // renaming an enumerator does not change them.
  TypeRegistry::RegisterEnum<ShapeKind>("ShapeKind", {{"Circle", ShapeKind::Circle},
                                                      {"Box", ShapeKind::Box},
                                                      {"RoundedBox", ShapeKind::RoundedBox},
                                                      {"Polygon", ShapeKind::Polygon},
                                                      {"Line", ShapeKind::Line},
                                                      {"Polyline", ShapeKind::Polyline},
                                                      {"Ring", ShapeKind::Ring},
                                                      {"Gear", ShapeKind::Gear}});
  TypeRegistry::RegisterAsset<Material>("Material", [](auto& f) {
    f.Field("color", &Material::color);
    f.Field("mainTexture", &Material::mainTexture);
    f.Field("mainTextureOffset", &Material::mainTextureOffset);
    f.Field("mainTextureScale", &Material::mainTextureScale);
    // Goes through SetColor because the map is not a public field. A "_Color" entry therefore sets
    // `color`, and properties not named in the input keep their values.
    f.template Property<std::map<std::string, Color>>("colors", [](Material& m, auto values) {
      for (auto& [k, v] : values) m.SetColor(k, v);
    });
    f.template Property<std::map<std::string, float>>("floats", [](Material& m, auto values) {
      for (auto& [k, v] : values) m.SetFloat(k, v);
    });
  });
  TypeRegistry::RegisterComponent<ShapeRenderer>("ShapeRenderer", [](auto& f) {
    f.Field("sortingLayer", &ShapeRenderer::sortingLayer);
    f.Field("sortingOrder", &ShapeRenderer::sortingOrder);
    f.Field("kind", &ShapeRenderer::kind);
    f.Field("offset", &ShapeRenderer::offset);
    f.Field("radius", &ShapeRenderer::radius);
    f.Field("size", &ShapeRenderer::size);
    f.Field("cornerRadius", &ShapeRenderer::cornerRadius);
    f.Field("points", &ShapeRenderer::points);
    f.Field("width", &ShapeRenderer::width);
    f.Field("closed", &ShapeRenderer::closed);
    f.Field("roundCaps", &ShapeRenderer::roundCaps);
    f.Field("innerRadius", &ShapeRenderer::innerRadius);
    f.Field("outerRadius", &ShapeRenderer::outerRadius);
    f.Field("teeth", &ShapeRenderer::teeth);
    f.Field("holeRadius", &ShapeRenderer::holeRadius);
    f.Field("segments", &ShapeRenderer::segments);
    f.Field("sharedMaterial", &ShapeRenderer::sharedMaterial);
    f.Field("color", &ShapeRenderer::color);
    f.Field("outlineColor", &ShapeRenderer::outlineColor);
    f.Field("outlineWidth", &ShapeRenderer::outlineWidth);
  });
}

}  // namespace platform

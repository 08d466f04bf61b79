#pragma once
// World-space drawing: shared materials, the drawable base and the flat vector shapes. Shapes lie
// in their transform's local x-y plane and are projected through the main camera, so depth,
// rotation about z and scale all show.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/object.h"
#include "platform/engine/reflect.h"

namespace platform {

class Camera;
class Painter;

// Shared look of many renderers: changing it recolours every renderer that holds it. Named
// properties carry the extra colours and numbers of a theme ("_HColor", "_RampThreshold", ...).
// A data asset, so templates name materials by resource path and share one instance per path.
class Material : public DataAsset {
 public:
  Material() = default;
  explicit Material(const std::string& materialName, Color mainColor = {}) : color(mainColor) {
    setName(materialName);
  }
  // A separate material with the same values.
  std::shared_ptr<Material> Clone() const;

  Color color;
  std::string mainTexture;  // image file; empty = none
  Vector2 mainTextureOffset{0, 0};
  Vector2 mainTextureScale{1, 1};

  // "_Color" is the main colour.
  void SetColor(const std::string& property, Color c);
  Color GetColor(const std::string& property) const;  // white when unset
  void SetFloat(const std::string& property, float v);
  float GetFloat(const std::string& property) const;  // 0 when unset
  bool HasProperty(const std::string& property) const;

 private:
  friend void RegisterRenderTypes();
  std::map<std::string, Color> colors_;
  std::map<std::string, float> floats_;
};

// Base of everything drawn in the world. The renderer draws enabled drawables of active objects
// ordered by sortingLayer, then sortingOrder, then depth from far to near.
class Drawable : public Component {
 public:
  int sortingLayer = 0;
  int sortingOrder = 0;

  virtual void Draw(Painter& painter, const Camera& camera) = 0;
  // Distance in front of the camera used for the far-to-near order.
  virtual float SortDepth(const Camera& camera) const;
};

enum class ShapeKind {
  Circle = 0,
  Box = 1,
  RoundedBox = 2,
  Polygon = 3,
  Line = 4,
  Polyline = 5,
  Ring = 6,
  Gear = 7,
};

// All sizes are in the object's local units (so the transform's scale applies).
class ShapeRenderer : public Drawable {
 public:
  ShapeRenderer() = default;
  explicit ShapeRenderer(ShapeKind k) : kind(k) {}

  ShapeKind kind = ShapeKind::Circle;
  Vector2 offset{0, 0};         // centre of the shape in local space
  float radius = 0.5f;          // Circle
  Vector2 size{1, 1};           // Box, RoundedBox
  float cornerRadius = 0.1f;    // RoundedBox
  std::vector<Vector2> points;  // Polygon (loop), Line (first two), Polyline
  float width = 0.1f;           // Line, Polyline
  bool closed = false;          // Polyline
  bool roundCaps = true;        // Line, Polyline
  float innerRadius = 0.25f;    // Ring; Gear root of the teeth
  float outerRadius = 0.5f;     // Ring; Gear tip of the teeth
  int teeth = 12;               // Gear
  float holeRadius = 0;         // Gear: 0 = solid
  int segments = 0;             // points on round outlines; 0 = chosen from the size on screen

  // Fill = material colour (white without one) times `color`; `color` alone tints or fades.
  std::shared_ptr<Material> sharedMaterial;
  Color color{1, 1, 1, 1};
  Color outlineColor{0, 0, 0, 1};
  float outlineWidth = 0;  // 0 = no outline

  // An own copy of the shared material, made on first use (later theme changes no longer reach
  // this renderer).
  std::shared_ptr<Material> material();
  Color fillColor() const;

  void Draw(Painter& painter, const Camera& camera) override;

 private:
  bool ownMaterial_ = false;
};

// Registers Material, ShapeRenderer and ShapeKind for templates and data assets. Idempotent.
void RegisterRenderTypes();

}  // namespace platform

#pragma once
// Things drawn on a canvas: images (plain, rounded or round shapes, or an image file), raw images
// (a texture made at run time, such as video frames) and texts.
// A graphic needs a RectTransform on its object; one is added when missing.
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/object.h"
#include "platform/engine/reflect.h"
#include "platform/render/painter.h"
#include "platform/render/texture.h"

namespace platform {

class Camera;
class Canvas;
class RectTransform;

enum class ImageShape { Rect = 0, RoundedRect = 1, Circle = 2 };

// The look an image takes when it is given this sprite. A data asset, shared by resource path.
class Sprite : public DataAsset {
 public:
  ImageShape shape = ImageShape::Rect;
  float cornerRadius = 0;   // canvas units
  Color color{1, 1, 1, 1};  // multiplied with the image colour
  // Image file drawn instead of a shape; empty = none. A relative path is under the assets root.
  std::string texturePath;

  void OnLoad() override;
};

class Graphic : public Component {
 public:
  Color color() const { return color_; }
  void setColor(Color c) { color_ = c; }
  float alpha() const { return color_.a; }
  void setAlpha(float a) { color_.a = a; }
  // Whether the pointer test sees this graphic.
  bool raycastTarget = true;

  // A second colour multiplied on top of color(), owned by selectables for their state tint so
  // it never fights colour tweens.
  Color stateTint() const { return stateTint_; }
  void setStateTint(Color c) { stateTint_ = c; }

  void Awake() override;
  RectTransform* rectTransform();
  Canvas* canvas() const;

  // Whether a screen point lies inside the rect (the shape of an image does not matter).
  bool IsRaycastLocationValid(Vector2 screen);
  // Draws with the canvas groups' alpha already multiplied into `alpha`.
  virtual void DrawGraphic(Painter& painter, float alpha) = 0;

 protected:
  Color EffectiveColor(float alpha) const;
  Color color_{1, 1, 1, 1};
  Color stateTint_{1, 1, 1, 1};
};

class Image : public Graphic {
 public:
  std::shared_ptr<Sprite> sprite;  // when set, its shape and file win over the fields below
  ImageShape shape = ImageShape::Rect;
  float cornerRadius = 0;  // canvas units, RoundedRect

  void DrawGraphic(Painter& painter, float alpha) override;
};

// Shows a texture stretched over its rect; without one it draws nothing.
class RawImage : public Graphic {
 public:
  std::shared_ptr<Texture> texture;

  void DrawGraphic(Painter& painter, float alpha) override;
};

// Text may carry links, <link="target">label</link> (see ParseLinks); their labels are found
// under the pointer where they were last drawn.
class Text : public Graphic {
 public:
  std::string text;
  float fontSize = 40;  // canvas units
  bool bold = false;
  TextAnchor alignment = TextAnchor::UpperLeft;
  bool wrap = true;  // wrap at the rect width

  void DrawGraphic(Painter& painter, float alpha) override;

  // The link whose label lies under a screen point as last drawn, or -1. `camera` is the one the
  // text's canvas is bound to (null for none): a point outside its pixels hits nothing.
  int FindIntersectingLink(Vector2 screen, const Camera* camera) const;
  // The target of a link FindIntersectingLink returned; empty for any other index.
  std::string LinkTarget(int link) const;

 private:
  std::vector<TextLinkBox> linkBoxes_;
  std::vector<std::string> linkTargets_;
};

}  // namespace platform

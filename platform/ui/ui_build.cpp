/*
 * Creates UI objects under a given parent. Node makes the object and sets its rect, and the other
 * builders start from it and add anchors or components.
 */
#include "platform/ui/ui_build.h"

#include "platform/engine/object.h"
#include "platform/ui/button.h"
#include "platform/ui/graphic.h"
#include "platform/ui/rect_transform.h"

namespace platform::ui {

Color Hex(const char* text) {
  Color c{1, 1, 1, 1};
  // The result of the parse is not checked; white is what remains if it leaves the colour alone.
  Color::FromHex(text, c);
  return c;
}

GameObject* Node(Transform* parent, const std::string& name, Vector2 pos, Vector2 size) {
  GameObject* go = GameObject::Create(name);
  go->transform()->SetParent(parent, false);
  RectTransform* rt = RectTransform::Of(go);
  rt->setAnchoredPosition(pos);
  rt->setSizeDelta(size);
  return go;
}

GameObject* Stretch(Transform* parent, const std::string& name) {
  GameObject* go = Node(parent, name, {0, 0}, {0, 0});
  RectTransform* rt = RectTransform::Of(go);
  // With the anchors on the parent's opposite corners, the size delta is what gets added to the
  // parent's size, so zero means an exact fit.
  rt->setAnchorMin({0, 0});
  rt->setAnchorMax({1, 1});
  rt->setSizeDelta({0, 0});
  return go;
}

Text* AddText(Transform* parent, const std::string& name, Vector2 pos, Vector2 size, float fontSize,
              Color color, bool bold) {
  Text* t = Node(parent, name, pos, size)->AddComponent<Text>();
  t->fontSize = fontSize;
  t->bold = bold;
  t->setColor(color);
  t->alignment = TextAnchor::MiddleCenter;
  // RaycastAll skips the text, so a label lying over a button does not take its press.
  t->raycastTarget = false;
  return t;
}

Button* AddButton(Transform* parent, const std::string& name, Vector2 pos, Vector2 size, Color fill,
                  float cornerRadius) {
  GameObject* go = Node(parent, name, pos, size);
  auto* image = go->AddComponent<Image>();
  image->shape = ImageShape::RoundedRect;
  image->cornerRadius = cornerRadius;
  image->setColor(fill);
  // On the same object as the image, where HandlerOn begins its search from a hit graphic.
  Button* b = go->AddComponent<Button>();
  b->targetGraphic = Handle<Graphic>(image);
  return b;
}

}  // namespace platform::ui

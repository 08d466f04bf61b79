#pragma once
// Building UI in code, for panels an SDK module makes itself (the cross-promotion panel):
// plain nodes under a canvas, text and rounded buttons.
#include <string>

#include "platform/engine/math.h"

namespace platform {

class Button;
class GameObject;
class Text;
class Transform;

namespace ui {

// The colour of "#RRGGBB" or "#RRGGBBAA"; white when the text is no colour.
Color Hex(const char* text);

// A new child at `pos` (anchored position) of `size`.
GameObject* Node(Transform* parent, const std::string& name, Vector2 pos, Vector2 size);
// A new child that fills its parent.
GameObject* Stretch(Transform* parent, const std::string& name);
// A centred text that lets presses through.
Text* AddText(Transform* parent, const std::string& name, Vector2 pos, Vector2 size, float fontSize,
              Color color, bool bold);
// A button drawn as a rounded rectangle of `fill`; no label.
Button* AddButton(Transform* parent, const std::string& name, Vector2 pos, Vector2 size, Color fill,
                  float cornerRadius);

}  // namespace ui
}  // namespace platform

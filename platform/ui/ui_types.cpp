// RegisterUiTypes, declared with the UI pass.
#include "platform/engine/reflect.h"
#include "platform/render/shape_renderer.h"
#include "platform/ui/button.h"
#include "platform/ui/canvas.h"
#include "platform/ui/graphic.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/scroll_rect.h"
#include "platform/ui/ui_system.h"

namespace platform {

// The strings are the names that templates use, so changing one breaks the templates that mention
// it, while a C++ member can be renamed freely. Enums and records come before the components whose
// fields hold them, such as ScreenMatchMode for Canvas and ColorBlock for Button.
void RegisterUiTypes() {
  RegisterRenderTypes();
  // A new enumerator needs its own row here before a template can name it; the C++ enum alone does
  // not supply the string.
  TypeRegistry::RegisterEnum<ScreenMatchMode>(
      "ScreenMatchMode", {{"MatchWidthOrHeight", ScreenMatchMode::MatchWidthOrHeight},
                          {"Expand", ScreenMatchMode::Expand},
                          {"Shrink", ScreenMatchMode::Shrink}});
  TypeRegistry::RegisterEnum<ImageShape>("ImageShape", {{"Rect", ImageShape::Rect},
                                                        {"RoundedRect", ImageShape::RoundedRect},
                                                        {"Circle", ImageShape::Circle}});
  TypeRegistry::RegisterEnum<TextAnchor>("TextAnchor", {{"UpperLeft", TextAnchor::UpperLeft},
                                                        {"UpperCenter", TextAnchor::UpperCenter},
                                                        {"UpperRight", TextAnchor::UpperRight},
                                                        {"MiddleLeft", TextAnchor::MiddleLeft},
                                                        {"MiddleCenter", TextAnchor::MiddleCenter},
                                                        {"MiddleRight", TextAnchor::MiddleRight},
                                                        {"LowerLeft", TextAnchor::LowerLeft},
                                                        {"LowerCenter", TextAnchor::LowerCenter},
                                                        {"LowerRight", TextAnchor::LowerRight}});
  // Nested in Selectable in C++, but registered under one flat name.
  TypeRegistry::RegisterEnum<Selectable::Transition>(
      "SelectableTransition",
      {{"None", Selectable::Transition::None}, {"ColorTint", Selectable::Transition::ColorTint}});
  // A plain value without an object of its own; it fills the "colors" field of Button.
  TypeRegistry::RegisterRecord<ColorBlock>("ColorBlock", [](auto& f) {
    f.Field("normalColor", &ColorBlock::normalColor);
    f.Field("highlightedColor", &ColorBlock::highlightedColor);
    f.Field("pressedColor", &ColorBlock::pressedColor);
    f.Field("disabledColor", &ColorBlock::disabledColor);
  });

  // Setters, so the layout stays consistent whatever order a file lists the values in.
  TypeRegistry::RegisterComponent<RectTransform>("RectTransform", [](auto& f) {
    f.Property("anchorMin", &RectTransform::setAnchorMin);
    f.Property("anchorMax", &RectTransform::setAnchorMax);
    f.Property("pivot", &RectTransform::setPivot);
    f.Property("sizeDelta", &RectTransform::setSizeDelta);
    f.Property("anchoredPosition", &RectTransform::setAnchoredPosition);
    f.Property("anchoredPosition3D", &RectTransform::setAnchoredPosition3D);
  });
  TypeRegistry::RegisterComponent<Canvas>("Canvas", [](auto& f) {
    // Plain fields suffice for the sorting values: BuildList reads them afresh on each pass, so a
    // write takes effect at the next raycast or draw.
    f.Field("sortingOrder", &Canvas::sortingOrder);
    f.Field("overrideSorting", &Canvas::overrideSorting);
    f.Field("referenceResolution", &Canvas::referenceResolution);
    f.Field("screenMatchMode", &Canvas::screenMatchMode);
    f.Field("matchWidthOrHeight", &Canvas::matchWidthOrHeight);
  });
  TypeRegistry::RegisterComponent<CanvasGroup>("CanvasGroup", [](auto& f) {
    // Alpha goes through its setter, while blocksRaycasts and ignoreParentGroups are written
    // directly and read by Visit during the next walk.
    f.Property("alpha", &CanvasGroup::setAlpha);
    f.Field("interactable", &CanvasGroup::interactable);
    f.Field("blocksRaycasts", &CanvasGroup::blocksRaycasts);
    f.Field("ignoreParentGroups", &CanvasGroup::ignoreParentGroups);
  });
  // This and RectMask2D list no fields: the UI walk needs just their presence and enabled state,
  // and the mask's area comes from the RectTransform on the same object.
  TypeRegistry::RegisterComponent<GraphicRaycaster>("GraphicRaycaster");
  TypeRegistry::RegisterComponent<RectMask2D>("RectMask2D");
  // An asset, not a component: it sits on no object, and an Image refers to it through "sprite".
  // Its shape and corner radius are separate from the Image's own fields of the same names.
  TypeRegistry::RegisterAsset<Sprite>("Sprite", [](auto& f) {
    f.Field("shape", &Sprite::shape);
    f.Field("cornerRadius", &Sprite::cornerRadius);
    f.Field("color", &Sprite::color);
    f.Field("texturePath", &Sprite::texturePath);
  });
  TypeRegistry::RegisterComponent<Image>("Image", [](auto& f) {
    // Colour and raycastTarget belong to Graphic, which is not registered itself. Image, RawImage
    // and Text therefore list them one by one, and a new Graphic property has to be added to all
    // three.
    f.Property("color", &Graphic::setColor);
    f.Field("raycastTarget", &Graphic::raycastTarget);
    f.Field("sprite", &Image::sprite);
    f.Field("shape", &Image::shape);
    f.Field("cornerRadius", &Image::cornerRadius);
  });
  TypeRegistry::RegisterComponent<RawImage>("RawImage", [](auto& f) {
    f.Property("color", &Graphic::setColor);
    f.Field("raycastTarget", &Graphic::raycastTarget);
  });
  TypeRegistry::RegisterComponent<Text>("Text", [](auto& f) {
    f.Property("color", &Graphic::setColor);
    // AddText switches this off for labels built in code; a template has to do it here for text
    // that should let presses through.
    f.Field("raycastTarget", &Graphic::raycastTarget);
    f.Field("text", &Text::text);
    f.Field("fontSize", &Text::fontSize);
    f.Field("bold", &Text::bold);
    f.Field("alignment", &Text::alignment);
    f.Field("wrap", &Text::wrap);
  });
  TypeRegistry::RegisterComponent<ScrollRect>("ScrollRect", [](auto& f) {
    // Without content the view does nothing, as ContentBounds fails and the callers return early.
    // The viewport may be left out, and View then falls back to the object's own rect.
    // onValueChanged is not listed, so its listeners are added in code.
    f.Field("content", &ScrollRect::content);
    f.Field("viewport", &ScrollRect::viewport);
    f.Field("horizontal", &ScrollRect::horizontal);
    f.Field("vertical", &ScrollRect::vertical);
    f.Field("inertia", &ScrollRect::inertia);
    // The base of a power, not an amount subtracted: at 0.5, a speed of 1000 is 250 after two
    // seconds. A value of 1 would not slow the glide, which then runs until it meets an end.
    f.Field("decelerationRate", &ScrollRect::decelerationRate);
  });
  // Pairs a target with a method; Button takes these through its "onClick" entry.
  TypeRegistry::RegisterRecord<ButtonCall>("ButtonCall", [](auto& f) {
    f.Field("target", &ButtonCall::target);
    f.Field("method", &ButtonCall::method);
  });
  TypeRegistry::RegisterComponent<Button>("Button", [](auto& f) {
    // The template name differs from the member: "onClick" fills Button::calls.
    f.Field("onClick", &Button::calls);
    // Inherited from Selectable, like the entries below it, and set through a setter, unlike the
    // field of the same name on CanvasGroup.
    f.Property("interactable", &Selectable::setInteractable);
    f.Field("targetGraphic", &Selectable::targetGraphic);
    f.Field("colors", &Selectable::colors);
    f.Field("transition", &Selectable::transition);
  });
}

}  // namespace platform

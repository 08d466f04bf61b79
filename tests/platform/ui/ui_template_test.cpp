/*
 * Builds UI objects from template fixtures and checks that they come out laid out, styled and
 * connected to their handlers. The fixture points Resources at the test folder and registers the
 * UI types before a template is instantiated. Taps are then fed to Input as a press and a release
 * with an engine frame after each, and the effect is read from a click counter. Screen size,
 * resource root, input and log sink are static state, so they are put back when a test is done
 * with them.
 */
#include <gtest/gtest.h>

#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/resources.h"
#include "platform/engine/screen.h"
#include "platform/input/input.h"
#include "platform/render/shape_renderer.h"
#include "platform/ui/button.h"
#include "platform/ui/canvas.h"
#include "platform/ui/graphic.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/ui_system.h"

using namespace platform;

namespace {
// The screen is half the 1080x1920 reference size in each direction, so a canvas position has to
// be halved to get the point to tap.
class UiTemplate : public ::testing::Test {
 protected:
  void SetUp() override {
    Input::Reset();
    Screen::SetSize(540, 960);
    // Templates refer to component types by name, so the types have to be registered before
    // Instantiate is called.
    RegisterUiTypes();
    Resources::SetRoot(std::string(SOURCE_DIR) + "/tests/platform/ui/fixtures");
  }
  // Later tests in this process expect the real assets and the full screen size.
  void TearDown() override {
    Resources::SetRoot(ASSETS_DIR);
    Input::Reset();
    Screen::SetSize(1080, 1920);
  }
  Engine engine;
};
}  // namespace

// A HUD written as a template comes out laid out, styled and clickable.
TEST_F(UiTemplate, AHudTemplateBuildsAWorkingPanel) {
  GameObject* hud = Resources::Instantiate("Prefabs/HudPanel");
  ASSERT_NE(hud, nullptr);
  auto* canvas = hud->GetComponent<Canvas>();
  ASSERT_NE(canvas, nullptr);
  EXPECT_EQ(canvas->sortingOrder, 3);

  Transform* restart = hud->transform()->Find("Restart");
  ASSERT_NE(restart, nullptr);
  auto* rt = restart->gameObject()->GetComponent<RectTransform>();
  Rect r = rt->canvasRect();
  // The button is 200 units square and sits 40 units from the right and top edges, so its corner
  // is at 840, 1680.
  EXPECT_NEAR(r.x, 1080 - 40 - 200, 0.01f);
  EXPECT_NEAR(r.y, 1920 - 40 - 200, 0.01f);
  EXPECT_NEAR(r.width, 200, 0.01f);
  auto* image = restart->gameObject()->GetComponent<Image>();
  ASSERT_TRUE(image->sprite);
  EXPECT_EQ(image->sprite->shape, ImageShape::Circle);
  // The comparison is exact, so the green channel has to be written as the byte 128 over 255; 0.5
  // would not be equal.
  EXPECT_EQ(image->color(), (Color{1, 128.f / 255.f, 0, 1}));
  auto* button = restart->gameObject()->GetComponent<Button>();
  // The button must be tied to the Image on its own object, the one its colours are meant to tint.
  EXPECT_EQ(button->targetGraphic.Get(), image);
  EXPECT_EQ(button->colors.pressedColor, (Color{0.5f, 0.5f, 0.5f, 1}));
  auto* label = restart->Find("Label")->gameObject()->GetComponent<Text>();
  EXPECT_EQ(label->alignment, TextAnchor::MiddleCenter);
  EXPECT_FALSE(label->raycastTarget);
  Rect lr = label->rectTransform()->canvasRect();
  EXPECT_NEAR(lr.x, r.x, 0.01f) << "the label fills the button";
  auto* fader = hud->transform()->Find("Fader")->gameObject()->GetComponent<CanvasGroup>();
  EXPECT_FLOAT_EQ(fader->alpha(), 0.25f);
  EXPECT_FALSE(fader->blocksRaycasts);

  auto* cog = hud->transform()->Find("Cog")->gameObject()->GetComponent<ShapeRenderer>();
  ASSERT_TRUE(cog->sharedMaterial);
  EXPECT_EQ(cog->kind, ShapeKind::Gear);
  EXPECT_EQ(cog->sharedMaterial, Resources::Load<Material>("Materials/Gear"))
      << "one material per path";
  EXPECT_EQ(cog->sharedMaterial->GetColor("_HColor"), (Color{1, 1, 1, 1}));
  EXPECT_FLOAT_EQ(cog->sharedMaterial->GetFloat("_RampThreshold"), 0.5f);

  int clicks = 0;
  button->onClick.Subscribe([&] { ++clicks; });
  // The button's centre in reference pixels is (940, 1780); a 540x960 screen halves it.
  Vector2 at{470, 890};
  // Press and release each get a frame of their own. The check in between needs the pointer to be
  // still down on the button, and the click is counted after the release.
  Input::Feed({PointerAction::Down, at, PointerSource::Touch});
  engine.Frame(1.f / 60.f);
  EXPECT_TRUE(EventSystem::IsPointerOverGameObject(0));
  Input::Feed({PointerAction::Up, at, PointerSource::Touch});
  engine.Frame(1.f / 60.f);
  EXPECT_EQ(clicks, 1);
}

namespace {
// Handlers a template names: one on a base type, one on the type itself.
class ClickCounterBase : public Component {
 public:
  int count = 0;
  void Reset() { count = 0; }
};
// Inherits its counter and Reset, so a template naming Reset on this type can find it only through
// the base type's registration.
class ClickCounter : public ClickCounterBase {
 public:
  void Bump() { ++count; }
};
}  // namespace

// The panel has three buttons: one names a handler of the component itself, one a handler that
// does not exist, and one a handler of the base type.
TEST_F(UiTemplate, ButtonsCallTheHandlersTheirTemplateNames) {
  TypeRegistry::RegisterComponent<ClickCounterBase>(
      "ClickCounterBase", [](auto& f) { f.Action("Reset", &ClickCounterBase::Reset); });
  TypeRegistry::RegisterComponent<ClickCounter>("ClickCounter", [](auto& f) {
    // Links the base's actions to this type. The template keyword is required because f is a
    // generic parameter, so its members depend on its type.
    f.template Base<ClickCounterBase>();
    f.Action("Bump", &ClickCounter::Bump);
  });
  std::vector<std::string> errors;
  // The sink writes to a local vector, so it is removed again right after the template has been
  // built.
  Debug::SetSink([&](LogChannel c, std::string_view m) {
    if (c == LogChannel::Error) errors.emplace_back(m);
  });
  GameObject* panel = Resources::Instantiate("Prefabs/ClickPanel");
  Debug::SetSink(nullptr);
  ASSERT_NE(panel, nullptr);
  auto* counter = panel->GetComponent<ClickCounter>();
  ASSERT_NE(counter, nullptr);
  EXPECT_EQ(errors,
            (std::vector<std::string>{"Button Typo: ClickCounter has no handler \"Bumpp\""}))
      << "a handler that does not exist is reported when the button wakes";

  // Buttons at 400, 0 and -400 canvas units above the centre; a 540x960 screen halves them.
  auto tap = [&](float canvasY) {
    // Canvas heights 400, 0 and -400 become screen heights 680, 480 and 280.
    const Vector2 at{270, 480 + canvasY / 2};
    Input::Feed({PointerAction::Down, at, PointerSource::Touch});
    engine.Frame(1.f / 60.f);
    Input::Feed({PointerAction::Up, at, PointerSource::Touch});
    engine.Frame(1.f / 60.f);
  };
  tap(400);
  tap(400);
  EXPECT_EQ(counter->count, 2);
  tap(-400);
  EXPECT_EQ(counter->count, 2) << "the misnamed handler does nothing";
  // Reset is tapped last, while the count stands at 2, so that its effect can be seen.
  tap(0);
  EXPECT_EQ(counter->count, 0) << "a handler of the base type";
}

// The panel base: panels show and hide by switching their canvas and input, with or without a
// ray caster, and stay scene singletons while hidden.
#include "game/ui/ui_element.h"

#include "tests/support/flow_fixture.h"

namespace {

using flowtest::FlowTest;

class TestPanel : public game::UIElement<TestPanel> {
 public:
  // The count shows that a call through the singleton reaches this override. The base call does
  // the switching, so without it the canvas and ray caster would stay off.
  void Activate() override {
    ++activations;
    UIElement::Activate();
  }
  int activations = 0;
};

class UIElementTest : public FlowTest {
 protected:
  TestPanel* MakePanel(bool withRaycaster) {
    auto* go = platform::GameObject::Create("Panel");
    go->AddComponent<platform::Canvas>();
    // The canvas is added in both variants, so passing false leaves out just the ray caster.
    if (withRaycaster) go->AddComponent<platform::GraphicRaycaster>();
    return go->AddComponent<TestPanel>();
  }
};

TEST_F(UIElementTest, ActivateAndDeactivateSwitchCanvasAndInput) {
  TestPanel* panel = MakePanel(true);
  auto* canvas = panel->GetComponent<platform::Canvas>();
  auto* raycaster = panel->GetComponent<platform::GraphicRaycaster>();
  panel->Deactivate();
  EXPECT_FALSE(panel->enabled());
  EXPECT_FALSE(canvas->enabled());
  EXPECT_FALSE(raycaster->enabled());
  EXPECT_FALSE(panel->IsCanvasActive());
  EXPECT_EQ(TestPanel::Instance(), panel) << "a hidden panel is still found";

  TestPanel::Instance()->Activate();
  // Exactly one shows that neither creating the panel nor Deactivate goes through Activate.
  EXPECT_EQ(panel->activations, 1);
  EXPECT_TRUE(panel->enabled());
  EXPECT_TRUE(canvas->enabled());
  EXPECT_TRUE(raycaster->enabled());
  EXPECT_TRUE(panel->IsCanvasActive());

  panel->SetInputEnabled(false);
  EXPECT_TRUE(panel->IsCanvasActive()) << "still visible";
  EXPECT_FALSE(raycaster->enabled()) << "but blind to touches";
}

TEST_F(UIElementTest, PanelWithoutRaycasterOrCanvasSwitchesWithoutError) {
  TestPanel* panel = MakePanel(false);
  panel->Deactivate();
  // With no ray caster on the object there is nothing to switch, and the call must pass without
  // touching a null pointer.
  panel->SetInputEnabled(true);
  panel->Activate();
  EXPECT_TRUE(panel->IsCanvasActive());
  EXPECT_EQ(panel->raycaster, nullptr);

  // Destroyed at once, so the bare panel made next is the only TestPanel in the scene.
  platform::Object::DestroyImmediate(panel->gameObject());
  auto* bare = platform::GameObject::Create("Bare")->AddComponent<TestPanel>();
  bare->Activate();
  bare->Deactivate();
  // With no canvas to ask, a panel counts as not visible.
  EXPECT_FALSE(bare->IsCanvasActive());
  EXPECT_FALSE(LoggedError(""));
}

}  // namespace

#include "game/ui/ui_screen_types.h"

#include "game/ui/chest_screen.h"
#include "game/ui/face_expression.h"
#include "game/ui/general_ui_controller.h"
#include "game/ui/mechanic_counter.h"
#include "game/ui/progress_bar_controller.h"
#include "game/ui/ui_effects.h"
#include "game/ui/ui_ingame.h"
#include "game/ui/ui_settings.h"
#include "game/ui/ui_shop.h"
#include "game/ui/ui_widgets.h"
#include "platform/engine/reflect.h"
#include "platform/ui/ui_system.h"

namespace game {

void RegisterUiScreenTypes() {
  using platform::TypeRegistry;
  platform::RegisterUiTypes();
  RegisterShopTypes();
  RegisterSettingsTypes();

  TypeRegistry::RegisterRecord<AnimationCurve>(
      "AnimationCurve", [](auto& f) { f.Field("keys", &AnimationCurve::keys); });
  TypeRegistry::RegisterComponent<UIParticles>("UIParticles", [](auto& f) {
    f.Field("Rays", &UIParticles::Rays);
    f.Field("Count", &UIParticles::Count);
    f.Field("StartColor", &UIParticles::StartColor);
    f.Field("Colors", &UIParticles::Colors);
    f.Field("Scatter", &UIParticles::Scatter);
    f.Field("Size", &UIParticles::Size);
    f.Field("Radius", &UIParticles::Radius);
    f.Field("Lifetime", &UIParticles::Lifetime);
  });
  TypeRegistry::RegisterComponent<UIAnimator>("UIAnimator", [](auto& f) {
    f.Field("Body", &UIAnimator::Body);
    f.Field("Lid", &UIAnimator::Lid);
  });
  TypeRegistry::RegisterComponent<UIIngame>("UIIngame", [](auto& f) {
    f.Field("Confetti", &UIIngame::Confetti);
    f.Field("RestartButton", &UIIngame::RestartButton);
    f.Field("SkipButton", &UIIngame::SkipButton);
    f.Field("ShopButton", &UIIngame::ShopButton);
    f.Field("LossNotice", &UIIngame::LossNotice);
  });
  TypeRegistry::RegisterComponent<GeneralUIController>("GeneralUIController", [](auto& f) {
    f.Field("NextButton", &GeneralUIController::NextButton);
    f.Field("Tint", &GeneralUIController::Tint);
    f.Field("RestartButton", &GeneralUIController::RestartButton);
    f.Field("NoThanksButton", &GeneralUIController::NoThanksButton);
    f.Field("RewardedButton", &GeneralUIController::RewardedButton);
  });
  TypeRegistry::RegisterComponent<FaceExpression>("FaceExpression", [](auto& f) {
    f.Field("expressionImages", &FaceExpression::expressionImages);
  });
  TypeRegistry::RegisterComponent<PEDestoryTimed>("PEDestoryTimed");
  TypeRegistry::RegisterComponent<GravityController>("GravityController");
  TypeRegistry::RegisterComponent<UIShinyButton>(
      "UIShinyButton", [](auto& f) { f.Field("ButtonImage", &UIShinyButton::ButtonImage); });
  TypeRegistry::RegisterComponent<UIGraphicFollower>(
      "UIGraphicFollower", [](auto& f) { f.Field("Source", &UIGraphicFollower::Source); });
  TypeRegistry::RegisterComponent<UIBootTitle>("UIBootTitle");
  TypeRegistry::RegisterComponent<PickerTestControls>("PickerTestControls", [](auto& f) {
    f.Field("NextLevelButton", &PickerTestControls::NextLevelButton);
    f.Field("PrevLevelButton", &PickerTestControls::PrevLevelButton);
    f.Field("RestartButton", &PickerTestControls::RestartButton);
  });
  TypeRegistry::RegisterComponent<HandCursorView>("HandCursorView", [](auto& f) {
    f.Field("_handImage", &HandCursorView::_handImage);
    f.Field("_handNormalSprite", &HandCursorView::_handNormalSprite);
    f.Field("_handPressSprite", &HandCursorView::_handPressSprite);
    f.Field("_gameCamera", &HandCursorView::_gameCamera);
    f.Field("_parentCanvasRect", &HandCursorView::_parentCanvasRect);
  });
  TypeRegistry::RegisterComponent<MechanicCounterUnit>("MechanicCounterUnit");
  TypeRegistry::RegisterComponent<MechanicalCounterPart>("MechanicalCounterPart", [](auto& f) {
    f.Field("mechanicCounterUnitTemplate", &MechanicalCounterPart::mechanicCounterUnitTemplate);
  });
  TypeRegistry::RegisterComponent<MechanicCounter>("MechanicCounter", [](auto& f) {
    using C = MechanicCounter;
    f.Field("_leftMechanicalCounterPart", &C::_leftMechanicalCounterPart);
    f.Field("_rightMechanicalCounterPart", &C::_rightMechanicalCounterPart);
    f.Field("_limitTemplate", &C::_limitTemplate);
    f.Field("_contentTransform", &C::_contentTransform);
    f.Field("_animationCurve", &C::_animationCurve);
  });
  TypeRegistry::RegisterComponent<ProgressBarController>("ProgressBarController", [](auto& f) {
    using C = ProgressBarController;
    f.Field("CanvasFader", &C::CanvasFader);
    f.Field("RewardedButton", &C::RewardedButton);
    f.Field("NextLevelButton", &C::NextLevelButton);
    f.Field("NoThanksButton", &C::NoThanksButton);
    f.Field("SunParticle", &C::SunParticle);
    f.Field("RewardImage", &C::RewardImage);
    f.Field("RewardImageParent", &C::RewardImageParent);
    f.Field("OldLevelEndImage", &C::OldLevelEndImage);
    f.Field("OldChestEndImage", &C::OldChestEndImage);
    f.Field("OldLevelText", &C::OldLevelText);
    f.Field("content", &C::content);
    f.Field("rewardContent", &C::rewardContent);
    f.Field("progressBarStepImageTemplate", &C::progressBarStepImageTemplate);
    f.Field("progressBarRewardStepTemplate", &C::progressBarRewardStepTemplate);
    f.Field("progressBarRewardTemplate", &C::progressBarRewardTemplate);
    f.Field("progressBarMainImageTemplate", &C::progressBarMainImageTemplate);
    f.Field("chestTemplate", &C::chestTemplate);
    f.Field("backGround", &C::backGround);
    f.Field("_faceExpression", &C::_faceExpression);
    f.Field("_completedStepSprite", &C::_completedStepSprite);
    f.Field("_animationCurve", &C::_animationCurve);
    f.Field("elementInOneProgress", &C::elementInOneProgress);
    f.Field("threshold", &C::threshold);
    f.Field("size", &C::size);
    f.Field("animationSpeed", &C::animationSpeed);
    f.Field("stepOffset", &C::stepOffset);
  });
  TypeRegistry::RegisterComponent<UIChest>("UIChest", [](auto& f) {
    f.Field("SunParticle", &UIChest::SunParticle);
    f.Field("CorrectBoxParticle", &UIChest::CorrectBoxParticle);
    f.Field("RewardImage", &UIChest::RewardImage);
    f.Field("RewardImageParent", &UIChest::RewardImageParent);
    f.Field("Chest1", &UIChest::Chest1);
    f.Field("Chest2", &UIChest::Chest2);
    f.Field("Chest3", &UIChest::Chest3);
    f.Field("TitleText", &UIChest::TitleText);
    f.Field("OpenChestDescText", &UIChest::OpenChestDescText);
  });
}

}  // namespace game

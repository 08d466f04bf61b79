/*
 * Gathers the registration functions of the separate UI modules behind one call, with the
 * platform's own UI types going first.
 */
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
#include "platform/ui/ui_system.h"

namespace game {

void RegisterUiScreenTypes() {
  // The shop and settings registrations below call this again themselves, so it has to bear being
  // repeated.
  platform::RegisterUiTypes();
  RegisterShopTypes();
  RegisterSettingsTypes();
  RegisterEffectTypes();
  RegisterIngameTypes();
  RegisterGeneralUiTypes();
  RegisterFaceExpressionTypes();
  RegisterWidgetTypes();
  RegisterMechanicCounterTypes();
  RegisterProgressBarTypes();
  RegisterChestTypes();
}

}  // namespace game

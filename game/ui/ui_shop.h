#pragma once
// The shop: the colour themes (skins) in pages of nine, which are unlocked and which is equipped,
// and equipping an unlocked one, which recolours the level behind the screen at once and is saved.
// Themes are unlocked only by the reward chest. The HUD's shop button opens it before the first
// touch of a level. Pages and items are built at every opening, so they show the current player
// data, and destroyed at closing.
#include <cstdint>
#include <memory>
#include <vector>

#include "game/ui/ui_element.h"
#include "game/ui/ui_material_item.h"
#include "game/ui/ui_paged_scroll.h"
#include "platform/engine/reflect.h"
#include "platform/ui/graphic.h"

namespace game {

struct PageItemModel {
  int32_t Id = -1;  // theme id; below 0 an empty slot, which is not shown
  std::shared_ptr<platform::Sprite> Icon;
};

// One page of the shop; nine items in the shipped layout. Resource folder "UIPageData".
class UIPageData : public platform::DataAsset {
 public:
  std::vector<PageItemModel> PageItems;

  // Authoring: clears every item's icon.
  void FillFromTop();
};

class UIShop : public UIElement<UIShop> {
 public:
  static constexpr int kItemsPerPage = 9;

  platform::Handle<UIPagedScroll> Scroll;
  std::shared_ptr<platform::Sprite> ClaimedBorderSprite;
  std::shared_ptr<platform::Sprite> LockedBaseSprite;
  platform::Handle<platform::Button> CloseButton;
  bool _isPagesCreated = false;
  std::vector<platform::Handle<UIMaterialPage>> Pages;
  std::vector<std::shared_ptr<UIPageData>> pages;

  void Awake() override;
  void Activate() override;
  void Deactivate() override;
  // An item was equipped: every item redraws (the outline moves).
  void OnItemUpdated();

  // The ids the shop lists: the player's themes that no chest gives (the starting one), then
  // GameConfig.ChestSkinIds in order, less repeats and ids without a theme asset (logged); the
  // first theme alone when that leaves nothing (an empty list is logged).
  static std::vector<int32_t> SkinIds();
};

// Registers the shop's types: PageItemModel, UIPageData, UIMaterialItemModel and its holder,
// UIMaterialPage, UIPagedScroll and UIShop. Registers the platform UI types first. Idempotent.
void RegisterShopTypes();

}  // namespace game

#pragma once
// One page of the shop and its items. An item template carries a UIMaterialItemRefHolder whose
// RefModel names the item's parts; the page takes the model out, wires its button and drops the
// holder. An item is locked (not in ClaimedThemeIds: locked base, no icon, the unlock text),
// unlocked (its theme's icon) or equipped (unlocked with the outline); a click equips an unlocked
// item that is not equipped yet and does nothing otherwise.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/engine/object.h"
#include "platform/ui/button.h"
#include "platform/ui/graphic.h"

namespace game {

class UIShop;
class UIPageData;
struct PageItemModel;

class UIMaterialItemModel {
 public:
  virtual ~UIMaterialItemModel() = default;

  int32_t Id = 0;
  platform::Handle<platform::Image> BaseImage;
  platform::Handle<platform::Image> OutlineImage;
  platform::Handle<platform::Image> IconImage;
  platform::Handle<platform::Button> BaseButton;
  platform::Handle<platform::Text> UnlockText;
  platform::Handle<platform::Text> RewardedText;  // always hidden
  platform::Handle<UIShop> _shop;

  void Setup(const PageItemModel& dataPageItem, UIShop* shopRef);
  void OnClicked();
  void AnimateEquip();

  virtual void WatchRewarded() {}
  virtual void Equip();
  virtual void UpdateView();
  virtual bool CheckClaimed();
  virtual bool CheckEquipped();
};

class UIMaterialItemRefHolder : public platform::Component {
 public:
  UIMaterialItemModel RefModel;

  // Wires the model's OnClicked to its BaseButton, removes this holder (the object stays) and
  // hands the model over.
  std::shared_ptr<UIMaterialItemModel> SetupAndDestroy();
};

class UIMaterialPage : public platform::Component {
 public:
  std::vector<std::shared_ptr<UIMaterialItemModel>> MaterialItems;
  // Grid of the items on the page, row by row from the top left (no layout group here).
  int Columns = 3;
  platform::Vector2 CellSize{260, 300};
  platform::Vector2 Spacing{40, 40};

  // One item per page entry with a theme id (empty slots, id below 0, are skipped).
  void Setup(const UIPageData& data, UIShop* shopRef);
  void DestroyChildren();
};

}  // namespace game

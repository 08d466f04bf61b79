/*
 * Fills a shop page with theme items and draws each one from the player data.
 * UIMaterialPage::Setup instantiates the template for each entry with a valid id, takes the model
 * out of its holder and keeps it in MaterialItems. A click goes through OnClicked to Equip, which
 * stores the choice, saves it and tells the shop. Claimed and selected ids are looked up in the
 * player data at every use, so an item holds no copy that could go stale.
 */
#include "game/ui/ui_material_item.h"

#include <algorithm>

#include "game/flow/player_data.h"
#include "game/ui/ui_rewards.h"
#include "game/ui/ui_shop.h"
#include "platform/engine/log.h"
#include "platform/engine/tween.h"
#include "platform/ui/rect_transform.h"

namespace game {

using platform::Handle;
using platform::Tweens;

namespace {
void Show(platform::Graphic* g, bool on) {
  if (g) g->setEnabled(on);
}
}  // namespace

// Id and _shop must be in place before UpdateView, which reads both.
void UIMaterialItemModel::Setup(const PageItemModel& dataPageItem, UIShop* shopRef) {
  _shop = shopRef;
  Id = dataPageItem.Id;
  if (platform::Image* icon = IconImage.Get()) icon->sprite = dataPageItem.Icon;
  UpdateView();
}

bool UIMaterialItemModel::CheckClaimed() {
  PlayerData* data = rewards::Data();
  // With no player data or no claimed list, nothing counts as claimed and the item shows as
  // locked.
  if (!data || !data->Model.ClaimedThemeIds) return false;
  const auto& ids = *data->Model.ClaimedThemeIds;
  return std::find(ids.begin(), ids.end(), Id) != ids.end();
}

bool UIMaterialItemModel::CheckEquipped() {
  PlayerData* data = rewards::Data();
  return data && data->Model.SelectedMaterialId == Id;
}

void UIMaterialItemModel::UpdateView() {
  UIShop* shop = _shop.Get();
  Show(RewardedText.Get(), false);
  if (CheckClaimed()) {
    if (platform::Image* outline = OutlineImage.Get()) {
      outline->setEnabled(CheckEquipped());
      if (shop) outline->sprite = shop->ClaimedBorderSprite;
    }
    Show(UnlockText.Get(), false);
    Show(IconImage.Get(), true);
  } else {
    Show(OutlineImage.Get(), false);
    if (platform::Image* base = BaseImage.Get(); base && shop)
      base->sprite = shop->LockedBaseSprite;
    Show(IconImage.Get(), false);
    Show(UnlockText.Get(), true);
  }
}

void UIMaterialItemModel::OnClicked() {
  if (CheckClaimed() && !CheckEquipped()) Equip();
}

void UIMaterialItemModel::AnimateEquip() {
  platform::Image* base = BaseImage.Get();
  if (!base) return;
  platform::Transform* t = base->transform();
  // A quick second pop replaces the first and starts from full size, not from a half-grown scale.
  Tweens::KillTarget(t);
  t->setLocalScale({1, 1, 1});
  Tweens::NewSequence()
      .Append(Tweens::Scale(t, 1.1f, 0.15f).SetEase(platform::Ease::OutQuad))
      .Append(Tweens::Scale(t, 1.f, 0.1f).SetEase(platform::Ease::InQuad))
      .SetTarget(t);
}

// The order matters: the new id is written before SaveData, so that it is saved, and before
// OnItemUpdated, so that a view redrawn from there finds it equipped. Without player data nothing
// changes.
void UIMaterialItemModel::Equip() {
  PlayerData* data = rewards::Data();
  if (!data) {
    platform::Debug::LogError("UIMaterialItemModel: no player data to equip theme " +
                              std::to_string(Id) + " in");
    return;
  }
  AnimateEquip();
  data->Model.SelectedMaterialId = Id;
  data->SaveData();
  if (UIShop* shop = _shop.Get()) shop->OnItemUpdated();
  data->SetColors();
}

std::shared_ptr<UIMaterialItemModel> UIMaterialItemRefHolder::SetupAndDestroy() {
  // The model is copied out because RefModel goes away with the holder. The click callback keeps
  // only a weak pointer, so the button does nothing once the page has dropped the model.
  auto model = std::make_shared<UIMaterialItemModel>(RefModel);
  if (platform::Button* button = model->BaseButton.Get()) {
    std::weak_ptr<UIMaterialItemModel> weak = model;
    button->onClick.Subscribe(button, [weak] {
      if (auto m = weak.lock()) m->OnClicked();
    });
  } else {
    platform::Debug::LogError("UIMaterialItemRefHolder: " + name() + " has no BaseButton");
  }
  platform::Object::Destroy(this);
  return model;
}

// Clears the models but leaves the objects of an earlier setup in place; DestroyChildren removes
// those.
void UIMaterialPage::Setup(const UIPageData& data, UIShop* shopRef) {
  platform::TemplateRef item("UIPrefabs/UIMaterialItem");
  MaterialItems.clear();
  const int columns = std::max(1, Columns);
  int slot = 0;
  for (const PageItemModel& entry : data.PageItems) {
    // slot advances only for items actually made, so a skipped entry leaves no gap in the grid.
    if (entry.Id < 0) continue;
    platform::GameObject* go = item.Instantiate(nullptr, transform());
    if (!go) break;  // the template does not load (logged)
    auto* holder = go->GetComponent<UIMaterialItemRefHolder>();
    if (!holder) {
      platform::Debug::LogError("UIMaterialPage: the item template has no UIMaterialItemRefHolder");
      platform::Object::Destroy(go);
      break;
    }
    // Row by row from the top left, the grid centred on the page.
    const int col = slot % columns, row = slot / columns;
    // Rows come from the page's capacity, not from its entries, so a part-filled page still starts
    // at the top. The division rounds up: 7 items in 3 columns would need (7 + 2) / 3 = 3 rows.
    const int rows = (UIShop::kItemsPerPage + columns - 1) / columns;
    platform::Vector2 step = CellSize + Spacing;
    auto* rt = platform::RectTransform::Of(go);
    rt->setAnchorMin({0.5f, 0.5f});
    rt->setAnchorMax({0.5f, 0.5f});
    rt->setSizeDelta(CellSize);
    // With 3 columns and a step of 260 + 40 = 300, the columns sit at x = -300, 0 and 300; y falls
    // as the row grows.
    rt->setAnchoredPosition({(static_cast<float>(col) - 0.5f * (columns - 1)) * step.x,
                             (0.5f * (rows - 1) - static_cast<float>(row)) * step.y});
    std::shared_ptr<UIMaterialItemModel> model = holder->SetupAndDestroy();
    model->Setup(entry, shopRef);
    MaterialItems.push_back(std::move(model));
    ++slot;
  }
}

void UIMaterialPage::DestroyChildren() {
  for (platform::Transform* t : transform()->children()) platform::Object::Destroy(t->gameObject());
  MaterialItems.clear();
}

}  // namespace game

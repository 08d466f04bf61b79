/*
 * Builds the shop's pages by joining the theme ids from SkinIds with the page layouts in the
 * UIPageData folder. The first Activate writes ids and icons into the loaded layouts and keeps
 * them in pages; later openings reuse these and rebuild only the page objects, whose handles are
 * in Pages. Deactivate destroys the objects and leaves the layouts. ArrangePages has to come after
 * the new pages are under the scroll content, because it takes the page count from the children
 * there.
 */
#include "game/ui/ui_shop.h"

#include <algorithm>
#include <string>

#include "game/flow/game_config.h"
#include "game/flow/player_config.h"
#include "game/flow/player_data.h"
#include "game/ui/color_theme.h"
#include "game/ui/ui_graphics.h"
#include "game/ui/ui_rewards.h"
#include "platform/engine/log.h"
#include "platform/engine/resources.h"
#include "platform/ui/ui_system.h"

namespace game {

using platform::Debug;
using platform::Handle;

// Ids and the number of slots stay as they are; only the icons are dropped.
void UIPageData::FillFromTop() {
  for (PageItemModel& item : PageItems) item.Icon = nullptr;
}

// The order of the result is the order on the pages. With themes 0 and 3 claimed and chest ids 1,
// 2, 3, the list is 0, 1, 2, 3: theme 0 leads because no chest gives it, while 3 keeps its chest
// place.
std::vector<int32_t> UIShop::SkinIds() {
  const auto& chest = GameSettings::GameConfig()->ChestSkinIds;
  std::vector<int32_t> ids;
  // Keeps the first occurrence of an id, so a repeat in either source takes no second slot.
  auto add = [&ids](int32_t id) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  };
  // Owned themes that no chest gives (the one every player starts with) lead, so the way back to
  // them stays open after a chest skin was equipped.
  if (PlayerData* data = rewards::Data(); data && data->Model.ClaimedThemeIds)
    for (int32_t id : *data->Model.ClaimedThemeIds)
      if (std::find(chest.begin(), chest.end(), id) == chest.end() && ColorThemeExists(id)) add(id);
  if (chest.empty()) Debug::LogError("UIShop: the skin id list is empty; listing the first theme");
  for (int32_t id : chest) {
    if (ColorThemeExists(id))
      add(id);
    else
      Debug::LogError("UIShop: skin id " + std::to_string(id) + " has no colour theme; left out");
  }
  if (ids.empty()) {
    // A negative id means that no colour theme exists at all; the list then stays empty.
    const int32_t first = FirstColorThemeId();
    if (first >= 0)
      ids.push_back(first);
    else
      Debug::LogError("UIShop: there is no colour theme to list");
  }
  return ids;
}

void UIShop::Awake() {
  Handle<UIShop> self(this);
  if (CloseButton)
    CloseButton->onClick.Subscribe(this, [self] {
      if (auto* s = self.Get()) s->Deactivate();
    });
}

void UIShop::Activate() {
  // Opened again while open: the pages are rebuilt, not doubled.
  for (auto& page : Pages)
    if (UIMaterialPage* p = page.Get()) platform::Object::Destroy(p->gameObject());
  Pages.clear();
  platform::TemplateRef pageTemplate("UIPrefabs/UIMaterialPage");
  // Runs once per shop object, so the ids and their order stay as they were at the first opening.
  // A chest theme claimed later needs no new list, since SkinIds takes chest ids whether they are
  // claimed or not.
  if (!_isPagesCreated) {
    _isPagesCreated = true;
    pages.clear();
    // Page data left in the cache by an earlier shop carries that shop's ids; read it as authored.
    platform::Resources::UnloadUnusedAssets();
    // The listing order decides which layout becomes which page. A layout that fails to load is
    // skipped and the next one moves up into its place.
    for (const std::string& path : platform::Resources::List("UIPageData"))
      if (auto data = platform::Resources::Load<UIPageData>(path)) pages.push_back(data);
    const std::vector<int32_t> ids = SkinIds();
    for (size_t i = 0; i < ids.size(); ++i) {
      // Id number 13, counting from 0, goes to page 1, slot 4.
      const size_t page = i / kItemsPerPage, slot = i % kItemsPerPage;
      // Also reached when a layout has fewer than nine slots. The first id without a slot ends the
      // filling, even if a later layout would have room.
      if (page >= pages.size() || slot >= pages[page]->PageItems.size()) {
        Debug::LogError("UIShop: no page slot for skin " + std::to_string(i + 1) + " of " +
                        std::to_string(ids.size()) + " (" + std::to_string(pages.size()) +
                        " pages of data); the rest are not listed");
        break;
      }
      // A reference, so the id and icon are written into the loaded layout itself and are still
      // there at the next opening.
      PageItemModel& item = pages[page]->PageItems[slot];
      item.Id = ids[i];
      item.Icon = rewards::ThemeIcon(ids[i]);
    }
  }
  UIPagedScroll* scroll = Scroll.Get();
  platform::RectTransform* content = scroll ? scroll->ContentContainer.Get() : nullptr;
  if (!content) Debug::LogError("UIShop: no paged scroll content to put the pages in");
  for (const auto& data : pages) {
    if (!content) break;
    // A page with no theme on it would be an empty screen to swipe through.
    if (std::none_of(data->PageItems.begin(), data->PageItems.end(),
                     [](const PageItemModel& m) { return m.Id >= 0; }))
      continue;
    platform::GameObject* go = pageTemplate.Instantiate(nullptr, content->transform());
    // A failed instantiation ends the building, but the pages made so far are kept and still
    // arranged below.
    if (!go) break;
    UIMaterialPage* page = go->GetComponent<UIMaterialPage>();
    // A template without the component gets one with the default column, cell and spacing values.
    if (!page) page = go->AddComponent<UIMaterialPage>();
    page->Setup(*data, this);
    Pages.emplace_back(page);
  }
  if (scroll) scroll->ArrangePages();
  UIElement<UIShop>::Activate();
}

// The layouts in pages and the _isPagesCreated flag are left alone, so the next opening goes
// straight to building objects. The shared pointers in pages also keep the layouts and their icons
// alive through the unload.
void UIShop::Deactivate() {
  for (auto& page : Pages)
    if (UIMaterialPage* p = page.Get()) platform::Object::Destroy(p->gameObject());
  Pages.clear();
  platform::Resources::UnloadUnusedAssets();
  UIElement<UIShop>::Deactivate();
}

// Equipping changes two items, the one that loses the outline and the one that gains it, and they
// may be on different pages. That is why the redraw covers all pages and not just the tapped item.
void UIShop::OnItemUpdated() {
  for (auto& page : Pages)
    if (UIMaterialPage* p = page.Get())
      for (auto& item : p->MaterialItems) item->UpdateView();
}

void RegisterShopTypes() {
  using platform::TypeRegistry;
  platform::RegisterUiTypes();
  TypeRegistry::RegisterRecord<PageItemModel>("PageItemModel", [](auto& f) {
    f.Field("Id", &PageItemModel::Id);
    f.Field("Icon", &PageItemModel::Icon);
  });
  TypeRegistry::RegisterAsset<UIPageData>(
      "UIPageData", [](auto& f) { f.Field("PageItems", &UIPageData::PageItems); });
  TypeRegistry::RegisterRecord<UIMaterialItemModel>("UIMaterialItemModel", [](auto& f) {
    using M = UIMaterialItemModel;
    f.Field("Id", &M::Id);
    f.Field("BaseImage", &M::BaseImage);
    f.Field("OutlineImage", &M::OutlineImage);
    f.Field("IconImage", &M::IconImage);
    f.Field("BaseButton", &M::BaseButton);
    f.Field("UnlockText", &M::UnlockText);
    f.Field("RewardedText", &M::RewardedText);
  });
  TypeRegistry::RegisterComponent<UIMaterialItemRefHolder>("UIMaterialItemRefHolder", [](auto& f) {
    f.Field("RefModel", &UIMaterialItemRefHolder::RefModel);
  });
  TypeRegistry::RegisterComponent<UIMaterialPage>("UIMaterialPage", [](auto& f) {
    f.Field("Columns", &UIMaterialPage::Columns);
    f.Field("CellSize", &UIMaterialPage::CellSize);
    f.Field("Spacing", &UIMaterialPage::Spacing);
  });
  TypeRegistry::RegisterComponent<UIPagedScroll>("UIPagedScroll", [](auto& f) {
    using P = UIPagedScroll;
    f.Field("DotTemplate", &P::DotTemplate);
    f.Field("DotContainer", &P::DotContainer);
    f.Field("ContentContainer", &P::ContentContainer);
    f.Field("ActiveDotSprite", &P::ActiveDotSprite);
    f.Field("DeactiveDotSprite", &P::DeactiveDotSprite);
    f.Field("PageCount", &P::PageCount);
    f.Field("SnapSpeed", &P::SnapSpeed);
    f.Field("SnapTolerance", &P::SnapTolerance);
    f.Field("ScrollSens", &P::ScrollSens);
  });
  // Pages, pages and _isPagesCreated are not registered, as Activate fills them at run time.
  TypeRegistry::RegisterComponent<UIShop>("UIShop", [](auto& f) {
    f.Field("Scroll", &UIShop::Scroll);
    f.Field("ClaimedBorderSprite", &UIShop::ClaimedBorderSprite);
    f.Field("LockedBaseSprite", &UIShop::LockedBaseSprite);
    f.Field("CloseButton", &UIShop::CloseButton);
  });
}

}  // namespace game

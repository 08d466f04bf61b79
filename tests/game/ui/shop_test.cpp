// The shop in the real game scene: opened from the HUD before the first touch, pages turned by a
// drag past half a page (one page per drag, a short flick snaps back) or a dot tap, a locked skin
// that cannot be equipped, and equipping that recolours the level at once and is stored. Bad data
// (skin ids without a theme, an empty list, an equipped id whose theme is gone) falls back to the
// first theme with an error line.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "game/flow/game_config.h"
#include "game/flow/player_config.h"
#include "game/ui/color_theme.h"
#include "game/ui/ui_ingame.h"
#include "game/ui/ui_shop.h"
#include "platform/engine/resources.h"
#include "platform/storage/obscured_store.h"
#include "tests/support/ui_shop_scene.h"

namespace {

namespace fs = std::filesystem;
using game::UIShop;
using platform::Resources;

// Themes 12 to 29 copy theme 5 (with its icon), and two more pages of data: 29 skins on four pages.
constexpr int kExtraThemes = 18;

class Shop : public shoptest::GameScene {
 protected:
  static void SetUpTestSuite() {
    StageOnce(scratch_);
    const fs::path assets = scratch_.root() / "assets";
    for (int id = 12; id < 12 + kExtraThemes; ++id) {
      fs::copy_file(assets / "ColorThemes" / "ColorTheme5.json",
                    assets / "ColorThemes" / ("ColorTheme" + std::to_string(id) + ".json"),
                    fs::copy_options::overwrite_existing);
      fs::copy_file(assets / "UnlockThemeIcons" / "5.json",
                    assets / "UnlockThemeIcons" / (std::to_string(id) + ".json"),
                    fs::copy_options::overwrite_existing);
    }
    for (const char* page : {"Page2.json", "Page3.json"})
      fs::copy_file(assets / "UIPageData" / "Page1.json", assets / "UIPageData" / page,
                    fs::copy_options::overwrite_existing);
  }

  void BootWith(std::vector<int32_t> chestIds, const std::function<void()>& beforeGame = {}) {
    Boot(scratch_, beforeGame);
    game::GameSettings::GameConfig()->ChestSkinIds = std::move(chestIds);
  }

  static UIShop* TheShop() { return UIShop::Instance(); }
  void OpenFromHud() {
    game::UIIngame* hud = game::UIIngame::Instance();
    ASSERT_NE(hud, nullptr);
    Tap(hud->ShopButton.Get());
    ASSERT_TRUE(TheShop()->IsCanvasActive()) << "the HUD's shop button did not open the shop";
  }
  static std::vector<int32_t> Listed() {
    std::vector<int32_t> ids;
    for (auto& page : TheShop()->Pages)
      for (auto& item : page->MaterialItems) ids.push_back(item->Id);
    return ids;
  }
  static game::UIMaterialItemModel* Item(int32_t id) {
    for (auto& page : TheShop()->Pages)
      for (auto& item : page->MaterialItems)
        if (item->Id == id) return item.get();
    return nullptr;
  }
  static game::UIPagedScroll* Paging() { return TheShop()->Scroll.Get(); }
  static platform::Rect ScrollRect() {
    return platform::RectTransform::Of(Paging()->gameObject())->screenRect();
  }
  // Drags across the shop by `pages` page widths (negative: towards later pages) and waits for
  // the snap to end.
  void DragPages(float pages, int frames) {
    const platform::Rect r = ScrollRect();
    Drag({r.x + r.width / 2, r.y + r.height / 2}, pages * r.width, frames);
    ASSERT_TRUE(RunUntil(10, [] { return !Paging()->_isSnapping; })) << "the snap never ended";
  }
  static ::testing::AssertionResult OnPage(int page) {
    game::UIPagedScroll* p = Paging();
    const float want = static_cast<float>(page) / static_cast<float>(p->PageCount - 1);
    const float at = p->_scroll->horizontalNormalizedPosition();
    if (p->_currentIndex != page || std::fabs(at - want) > 1e-4f)
      return ::testing::AssertionFailure()
             << "page " << p->_currentIndex << " at " << at << ", wanted page " << page;
    for (size_t i = 0; i < p->_pageDots.size(); ++i) {
      const bool active = p->_pageDots[i]->sprite == p->ActiveDotSprite;
      if (active != (static_cast<int>(i) == page))
        return ::testing::AssertionFailure() << "dot " << i << (active ? " lit" : " dark");
    }
    return ::testing::AssertionSuccess();
  }
  static platform::Color Background() {
    return game::GameController::Instance()->MaterialContainer->Background->color;
  }
  static std::shared_ptr<game::ColorTheme> Theme(int id) {
    return Resources::Load<game::ColorTheme>("ColorThemes/ColorTheme" + std::to_string(id));
  }

  static gametest::ScratchRoot scratch_;
};

gametest::ScratchRoot Shop::scratch_("ui-shop");

std::vector<int32_t> ManyIds() {
  std::vector<int32_t> ids = {7, 8, 1, 2, 4, 5, 6, 9, 10, 11};
  for (int id = 12; id < 12 + kExtraThemes; ++id) ids.push_back(id);
  return ids;
}

struct PagingCase {
  const char* name;
  float pages;  // drag length in page widths, negative towards later pages
  int frames;   // how long the drag takes (a few frames is a flick)
  int page;     // where the view rests
};

class ShopPaging : public Shop, public ::testing::WithParamInterface<PagingCase> {};

TEST_P(ShopPaging, ADragTurnsAtMostOnePageAndSnaps) {
  const PagingCase& c = GetParam();
  BootWith(ManyIds());
  OpenFromHud();
  ASSERT_EQ(Paging()->PageCount, 4);
  ASSERT_TRUE(OnPage(0));
  // Start from the second page so a drag either way can show.
  Paging()->ScrollTo(1);
  ASSERT_TRUE(RunUntil(10, [] { return !Paging()->_isSnapping; }));
  ASSERT_TRUE(OnPage(1));
  DragPages(c.pages, c.frames);
  EXPECT_TRUE(OnPage(c.page));
}

// With four pages a page is a third of the scroll range and ScrollSens 2 asks for half of that.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShopPaging,
    ::testing::Values(PagingCase{"past_half_a_page", -0.6f, 20, 2},
                      PagingCase{"past_half_a_page_back", 0.6f, 20, 0},
                      PagingCase{"a_third_of_a_page_snaps_back", -0.33f, 20, 1},
                      PagingCase{"short_flick_snaps_back", -0.25f, 3, 1},
                      PagingCase{"long_fast_drag_turns_one_page", -2.5f, 6, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Shop, ADotTapScrollsToItsPage) {
  BootWith(ManyIds());
  OpenFromHud();
  ASSERT_EQ(Paging()->_pageDots.size(), 4u);
  Tap(Paging()->_pageDots[3].Get());
  ASSERT_TRUE(RunUntil(10, [] { return !Paging()->_isSnapping; }));
  EXPECT_TRUE(OnPage(3));
  Tap(Paging()->_pageDots[1].Get());
  ASSERT_TRUE(RunUntil(10, [] { return !Paging()->_isSnapping; }));
  EXPECT_TRUE(OnPage(1));
}

TEST_F(Shop, ListsTheOwnedThemeThenTheChestSkinsNineAPage) {
  BootWith({7, 8, 1, 2, 4, 5, 6, 9, 10, 11});
  const int32_t first = Data()->Model.SelectedMaterialId;
  OpenFromHud();
  ASSERT_EQ(TheShop()->Pages.size(), 2u);
  EXPECT_EQ(TheShop()->Pages[0]->MaterialItems.size(), 9u);
  EXPECT_EQ(Listed(), (std::vector<int32_t>{first, 7, 8, 1, 2, 4, 5, 6, 9, 10, 11}));
  // Each unlocked item shows its theme's icon; locked ones show the unlock text instead.
  game::UIMaterialItemModel* owned = Item(first);
  EXPECT_TRUE(owned->IconImage->enabled());
  EXPECT_EQ(owned->IconImage->sprite,
            Resources::Load<platform::Sprite>("UnlockThemeIcons/" + std::to_string(first)));
  EXPECT_TRUE(owned->OutlineImage->enabled());
  game::UIMaterialItemModel* locked = Item(8);
  EXPECT_FALSE(locked->IconImage->enabled());
  EXPECT_TRUE(locked->UnlockText->enabled());
  EXPECT_FALSE(locked->OutlineImage->enabled());
  EXPECT_EQ(locked->BaseImage->sprite, TheShop()->LockedBaseSprite);
  EXPECT_FALSE(locked->RewardedText->enabled());
  // Closing destroys the pages; opening again builds them afresh.
  Tap(TheShop()->CloseButton->GetComponent<platform::Image>());
  EXPECT_FALSE(TheShop()->IsCanvasActive());
  EXPECT_TRUE(TheShop()->Pages.empty());
  OpenFromHud();
  EXPECT_EQ(Listed().size(), 11u);
}

TEST_F(Shop, ALockedSkinCannotBeEquipped) {
  BootWith({7, 8, 1});
  const int32_t first = Data()->Model.SelectedMaterialId;
  const platform::Color before = Background();
  OpenFromHud();
  Tap(Item(8)->BaseImage.Get());
  Frames(0.5f);
  EXPECT_EQ(Data()->Model.SelectedMaterialId, first);
  EXPECT_EQ(Stored().SelectedMaterialId, first);
  EXPECT_EQ(Background(), before);
  EXPECT_TRUE(Item(first)->OutlineImage->enabled());
  EXPECT_FALSE(Item(8)->OutlineImage->enabled());
}

TEST_F(Shop, EquippingRecoloursTheLevelAtOnceAndIsStored) {
  BootWith({7, 8, 1});
  game::PlayerData* data = Data();
  const int32_t first = data->Model.SelectedMaterialId;
  data->Model.ClaimedThemeIds->push_back(7);
  data->SaveData();
  OpenFromHud();
  EXPECT_EQ(Background(), Theme(first)->Background.Color);
  Tap(Item(7)->BaseImage.Get());
  // At once: the tap's own frame already shows the new colours.
  EXPECT_EQ(data->Model.SelectedMaterialId, 7);
  EXPECT_EQ(Background(), Theme(7)->Background.Color);
  EXPECT_EQ(data->ActiveColorTheme, Theme(7));
  EXPECT_EQ(Stored().SelectedMaterialId, 7);
  EXPECT_TRUE(Item(7)->OutlineImage->enabled());
  EXPECT_FALSE(Item(first)->OutlineImage->enabled());
  // The next level generation keeps it.
  Tap(TheShop()->CloseButton->GetComponent<platform::Image>());
  game::GameController::Instance()->LevelManager->RestartLevel();
  ASSERT_TRUE(RunUntil(5, [] { return LevelOnScreen(); }));
  EXPECT_EQ(Background(), Theme(7)->Background.Color);
  // And the way back to the starting theme is open.
  OpenFromHud();
  Tap(Item(first)->BaseImage.Get());
  EXPECT_EQ(Stored().SelectedMaterialId, first);
  EXPECT_EQ(Background(), Theme(first)->Background.Color);
}

struct BadCase {
  const char* name;
  std::vector<int32_t> chestIds;
  const char* storedRecord;  // written before the game loads its player data; null: none
  std::vector<int32_t> listedAfterFirst;
  const char* error;
};

class ShopBadData : public Shop, public ::testing::WithParamInterface<BadCase> {};

TEST_P(ShopBadData, FallsBackToTheFirstThemeWithAnErrorLine) {
  const BadCase& c = GetParam();
  BootWith(c.chestIds, [&c] {
    if (c.storedRecord) platform::ObscuredPrefs::SetString("PlayerData", c.storedRecord);
  });
  const int32_t first = game::FirstColorThemeId();
  ASSERT_GE(first, 0);
  OpenFromHud();
  std::vector<int32_t> want{first};
  want.insert(want.end(), c.listedAfterFirst.begin(), c.listedAfterFirst.end());
  EXPECT_EQ(Listed(), want);
  EXPECT_TRUE(ErrorLogged(c.error)) << c.error;
  EXPECT_EQ(Data()->Model.SelectedMaterialId, first);
  EXPECT_EQ(Data()->ActiveColorTheme, Theme(first));
  EXPECT_TRUE(Item(first)->OutlineImage->enabled());
  // Paging a one-page shop and tapping around changes nothing and breaks nothing.
  DragPages(-0.8f, 10);
  EXPECT_EQ(Paging()->_currentIndex, 0);
  Tap(Item(first)->BaseImage.Get());
  EXPECT_EQ(Stored().SelectedMaterialId, first);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShopBadData,
    ::testing::Values(
        BadCase{"ids_without_a_theme", {7, 99, 8, -3}, nullptr, {7, 8}, "skin id 99"},
        BadCase{"empty_list", {}, nullptr, {}, "the skin id list is empty"},
        BadCase{"stored_equipped_id_gone",
                {7},
                R"({"VibrationDisabled":false,"CurrentVersion":"1.0.0","IsVIPUser":false,)"
                R"("SelectedMaterialId":42,"ClaimedThemeIds":[42]})",
                {7},
                "equipped colour theme 42"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

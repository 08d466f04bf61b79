// Colour themes: every id the game can claim or select has a theme, every theme fills all 35
// slots and keeps the parts readable on its board, and applying one recolours the shared
// materials the level parts draw with.
#include <cmath>
#include <set>

#include "game/flow/game_config.h"
#include "game/flow/level_manager.h"
#include "game/flow/player_data.h"
#include "game/flow/scene_loader.h"
#include "game/ui/color_theme.h"
#include "platform/render/shape_renderer.h"
#include "tests/support/flow_fixture.h"

namespace {

using flowtest::FlowTest;
using game::ColorTheme;
using game::MaterialContainer;
using platform::Color;

// Checks the shipped colour themes from three sides: that the ids named in the configuration
// resolve, that each theme file is complete with enough contrast against its own board, and that
// applying a theme changes the materials the renderers already hold. The ids are taken from the
// file names in the asset folder, so a newly added theme is checked without editing the tests.
// Contrast is computed from relative luminance. The tests that apply themes work on the one
// container held by GameSettings, and follow a theme from the player's selected id through
// SetColors or level generation to a material's colour.
std::vector<int> ShippedThemeIds() {
  std::vector<int> ids;
  for (auto& e :
       std::filesystem::directory_iterator(std::filesystem::path(ASSETS_DIR) / "ColorThemes")) {
    std::string n = e.path().stem().string();
    // Finding the prefix at position 0 means the name starts with it; substr(10) then drops those
    // ten letters, so "ColorTheme12" gives 12. A matching name needs digits after the prefix,
    // since std::stoi throws without them.
    if (n.rfind("ColorTheme", 0) == 0) ids.push_back(std::stoi(n.substr(10)));
  }
  // Directory order is unspecified. Sorting the numbers, not the names, puts 2 before 10 and keeps
  // the failure traces in a steady order.
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Relative luminance: each sRGB channel is made linear, then weighted by how bright it looks. The
// weights add up to 1, so black gives 0 and white gives 1. Alpha plays no part.
double Luminance(Color c) {
  auto lin = [](double x) { return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4); };
  return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}
// Contrast ratio from 1 for equal luminance up to 21 for black against white, which is 1.05 /
// 0.05. The swap puts the lighter colour on top, so the order of the arguments does not matter.
double Contrast(Color a, Color b) {
  double la = Luminance(a), lb = Luminance(b);
  if (la < lb) std::swap(la, lb);
  return (la + 0.05) / (lb + 0.05);
}

class ThemeTest : public FlowTest {
 protected:
  // Tests compare these pointers with ActiveColorTheme, which holds only while repeated loads of
  // one id hand back the same object.
  std::shared_ptr<ColorTheme> Theme(int id) {
    return platform::Resources::Load<ColorTheme>("ColorThemes/ColorTheme" + std::to_string(id));
  }
  MaterialContainer& Container() { return *game::GameSettings::MaterialContainer(); }
};

TEST_F(ThemeTest, EveryIdTheGameCanNameHasATheme) {
  // A set, because several sources may name the same id and one load of it is enough.
  std::set<int> named;
  const game::GameConfig& config = *game::GameSettings::GameConfig();
  named.insert(config.FirstThemeId);
  named.insert(config.FirstRewardId);
  named.insert(config.ChestSkinIds.begin(), config.ChestSkinIds.end());
  // Remote defaults are kept as text, hence the std::stoi; at() throws and so fails the test if a
  // key is gone.
  auto defaults = game::SceneLoader::RemoteDefaults();
  named.insert(std::stoi(defaults.at("FirstThemeId")));
  named.insert(std::stoi(defaults.at("FirstRewardId")));
  named.insert(game::PlayerConfig::FirstThemeId());  // the stored fallbacks
  named.insert(game::PlayerConfig::FirstRewardId());
  EXPECT_GE(config.ChestSkinIds.size(), 9u) << "enough chest skins to claim them all";
  for (int id : named) {
    SCOPED_TRACE(id);
    EXPECT_NE(Theme(id), nullptr);
  }
  EXPECT_GE(ShippedThemeIds().size(), 10u);
  // Asked after the loads above, so that an error logged by one of them is caught here.
  EXPECT_FALSE(LoggedError("ColorTheme"));
}

TEST_F(ThemeTest, EveryThemeFillsEverySlotAndIsADistinctReadablePalette) {
  const platform::TypeInfo* type = platform::TypeRegistry::Find<ColorTheme>();
  ASSERT_NE(type, nullptr);
  // A new theme field changes this count and has to be added to the theme files too, as the loop
  // below looks for each field by name.
  ASSERT_EQ(type->fields.size(), 36u) << "35 slots and the arrow colour";
  std::set<std::vector<float>> palettes;
  for (int id : ShippedThemeIds()) {
    SCOPED_TRACE(id);
    auto json = platform::Resources::LoadJson("ColorThemes/ColorTheme" + std::to_string(id));
    ASSERT_TRUE(json);
    // Looks in the raw JSON because the loaded object has the member whether or not the file
    // supplied a value.
    for (const auto& f : type->fields) EXPECT_TRUE((*json)["fields"].contains(f.name)) << f.name;
    auto theme = Theme(id);
    ASSERT_NE(theme, nullptr);
    Color board = theme->Background.Color;
    // The limits fall with how much the player depends on the part. For a board of luminance 0.5,
    // a rope passes only at about 0.133 or darker, as (0.5 + 0.05) / 3 - 0.05; a lighter one would
    // need more than 1.
    EXPECT_GE(Contrast(theme->Rope.Color, board), 3.0) << "ropes read at a glance";
    EXPECT_GE(Contrast(theme->SawDangerous.Color, board), 2.5) << "the danger is visible";
    EXPECT_GE(Contrast(theme->Player.Color, board), 2.0) << "the claw stands out";
    EXPECT_GE(Contrast(theme->PlayerInteractive.Color, board), 1.8);
    EXPECT_GE(Contrast(theme->StaticObject.Color, board), 1.8);
    EXPECT_NE(theme->SawDangerous.Color, theme->Rope.Color);
    // Eight numbers stand for a theme: board and player in full, and the rope's red and green. A
    // theme that differs only in other slots counts as a duplicate here.
    palettes.insert({board.r, board.g, board.b, theme->Player.Color.r, theme->Player.Color.g,
                     theme->Player.Color.b, theme->Rope.Color.r, theme->Rope.Color.g});
  }
  EXPECT_EQ(palettes.size(), ShippedThemeIds().size()) << "no two themes look alike";
}

TEST_F(ThemeTest, ApplyingWritesEveryMaterialAndSpecularSlotsWriteElevenProperties) {
  auto theme = Theme(8);
  ASSERT_NE(theme, nullptr);
  theme->SetColor(Container());
  auto pairs = theme->Pairs(Container());
  ASSERT_EQ(pairs.size(), 35u);
  for (auto& [model, material] : pairs) {
    // Pairs gives access to the container's material pointers, so an unset slot has to stop the
    // test before it is dereferenced.
    ASSERT_TRUE(*material);
    EXPECT_EQ((*material)->color, model->Color) << (*material)->resourcePath();
    EXPECT_EQ((*material)->GetColor("_HColor"), model->HighlightColor);
  }

  // A separate material keeps the made-up values out of the shared container. The values differ
  // from each other, so two properties written the wrong way round would show; Smoothing goes to
  // _RampSmooth while Smoothness goes to _SpecSmooth.
  platform::Material m;
  game::TexturedSpecularColoredMaterialModel specular;
  specular.Color = {0.1f, 0.2f, 0.3f, 1};
  specular.HighlightColor = {0.4f, 0.5f, 0.6f, 1};
  specular.ShadowColor = {0.05f, 0.06f, 0.07f, 1};
  specular.RampThreshold = 0.42f;
  specular.Smoothing = 0.07f;
  specular.MainTex = "Textures/Wood.png";
  specular.TextureTiling = {2, 3};
  specular.TextureOffset = {0.25f, 0.5f};
  specular.SpecColor = {0.9f, 0.8f, 0.7f, 1};
  specular.Shininess = 0.33f;
  specular.Smoothness = 0.66f;
  specular.ApplyModel(m);
  EXPECT_EQ(m.color, specular.Color);
  EXPECT_EQ(m.GetColor("_HColor"), specular.HighlightColor);
  EXPECT_EQ(m.GetColor("_SColor"), specular.ShadowColor);
  EXPECT_FLOAT_EQ(m.GetFloat("_RampThreshold"), 0.42f);
  EXPECT_FLOAT_EQ(m.GetFloat("_RampSmooth"), 0.07f);
  EXPECT_EQ(m.mainTexture, "Textures/Wood.png");
  EXPECT_EQ(m.mainTextureScale, (platform::Vector2{2, 3}));
  EXPECT_EQ(m.mainTextureOffset, (platform::Vector2{0.25f, 0.5f}));
  EXPECT_EQ(m.GetColor("_SpecColor"), specular.SpecColor);
  EXPECT_FLOAT_EQ(m.GetFloat("_Shininess"), 0.33f);
  EXPECT_FLOAT_EQ(m.GetFloat("_SpecSmooth"), 0.66f);

  // Round trip: read the model back from the material, then write it to a blank one. Of the
  // checked properties, one that CopyFromActive skipped would keep the blank material's value
  // instead of matching.
  game::TexturedSpecularColoredMaterialModel back;
  back.CopyFromActive(m);
  platform::Material again;
  back.ApplyModel(again);
  EXPECT_EQ(again.color, m.color);
  EXPECT_EQ(again.mainTexture, m.mainTexture);
  EXPECT_EQ(again.GetColor("_SpecColor"), m.GetColor("_SpecColor"));
  EXPECT_FLOAT_EQ(again.GetFloat("_SpecSmooth"), m.GetFloat("_SpecSmooth"));
}

TEST_F(ThemeTest, EquippingRecoloursPartsAlreadyOnScreen) {
  // A part made from a template before the theme changes holds the shared material.
  std::ofstream(assets_ / "Part.json")
      << R"({"components": [{"type": "ShapeRenderer", "fields": {"sharedMaterial": "Materials/Game/Rope"}}]})";
  // The temporary stream above closes at the end of its statement, so the template is fully
  // written before it is loaded.
  platform::GameObject* part = platform::Resources::Instantiate("Part");
  ASSERT_NE(part, nullptr);
  auto* renderer = part->GetComponent<platform::ShapeRenderer>();
  EXPECT_EQ(renderer->sharedMaterial, Container().Rope) << "one material, not a copy";

  game::PlayerData data;
  // Two ids in a row show that a switch also works from an already applied theme. The renderer is
  // not touched in between; its colour can only follow through the shared material.
  for (int id : {3, 10}) {
    data.Model.SelectedMaterialId = id;
    data.SetColors();
    ASSERT_EQ(data.ActiveColorTheme, Theme(id));
    EXPECT_EQ(renderer->fillColor(), Theme(id)->Rope.Color);
  }
  // The same theme again changes nothing.
  Color before = Container().Saw->color;
  data.SetColors();
  EXPECT_EQ(Container().Saw->color, before);

  // An id without a theme leaves the look as it is.
  data.Model.SelectedMaterialId = 404;
  // The failed lookup must leave both the colours and ActiveColorTheme at 10, the last id applied
  // in the loop.
  data.SetColors();
  EXPECT_EQ(renderer->fillColor(), Theme(10)->Rope.Color);
  EXPECT_EQ(data.ActiveColorTheme, Theme(10));
  EXPECT_TRUE(LoggedError("ColorThemes/ColorTheme404"));
}

TEST_F(ThemeTest, EveryLevelGenerationAppliesTheEquippedTheme) {
  WriteLevel(1);
  auto* controller =
      platform::GameObject::Create("GameController")->AddComponent<game::GameController>();
  // Chosen before the first frame, so the level generated in that frame has to pick up theme 7.
  controller->PlayerData->Model.SelectedMaterialId = 7;
  engine_.Frame(0.02f);
  EXPECT_EQ(controller->MaterialContainer.get(), &Container());
  EXPECT_EQ(Container().Background->color, Theme(7)->Background.Color);
  controller->PlayerData->Model.SelectedMaterialId = 1;
  // No frame runs between the restart and the checks, so the recolouring has to happen inside
  // RestartLevel itself.
  controller->LevelManager->RestartLevel();
  EXPECT_EQ(Container().Background->color, Theme(1)->Background.Color);
  EXPECT_EQ(controller->PlayerData->ActiveColorTheme, Theme(1));
}

}  // namespace

/*
 * Moves colour settings between theme assets and the shared materials, and finds out which
 * numbered themes exist. ColorTheme::Pairs expands GAME_COLOR_SLOTS into pairs of model and
 * material; SetColor walks them and lets the virtual ApplyModel write each material, while
 * CopyFromActive uses the same pairs the other way. The theme lookups rest on asset paths and load
 * no theme. RegisterThemeTypes describes the same slots to the type registry, so a single macro
 * list drives storage, application and registration.
 */
#include "game/ui/color_theme.h"

#include <algorithm>
#include <string>

#include "game/flow/game_config.h"
#include "game/flow/player_config.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/resources.h"

namespace game {

void ColoredMaterialModel::ApplyModel(platform::Material& mat) const {
  mat.color = Color;
  mat.SetColor("_HColor", HighlightColor);
  mat.SetColor("_SColor", ShadowColor);
  mat.SetFloat("_RampThreshold", RampThreshold);
  mat.SetFloat("_RampSmooth", Smoothing);
}

void ColoredMaterialModel::CopyFromActive(const platform::Material& mat) {
  Color = mat.color;
  HighlightColor = mat.GetColor("_HColor");
  ShadowColor = mat.GetColor("_SColor");
  RampThreshold = mat.GetFloat("_RampThreshold");
  Smoothing = mat.GetFloat("_RampSmooth");
}

void TexturedMaterialModel::ApplyModel(platform::Material& mat) const {
  ColoredMaterialModel::ApplyModel(mat);
  mat.mainTexture = MainTex;
  mat.mainTextureOffset = TextureOffset;
  mat.mainTextureScale = TextureTiling;
}

void TexturedMaterialModel::CopyFromActive(const platform::Material& mat) {
  ColoredMaterialModel::CopyFromActive(mat);
  MainTex = mat.mainTexture;
  TextureOffset = mat.mainTextureOffset;
  TextureTiling = mat.mainTextureScale;
}

// Repeats the texture writes because this type derives from ColoredMaterialModel, not
// TexturedMaterialModel. Smoothness goes to _SpecSmooth and is separate from the inherited
// Smoothing, which goes to _RampSmooth. Change this together with CopyFromActive, or a value would
// be lost on the way back.
void TexturedSpecularColoredMaterialModel::ApplyModel(platform::Material& mat) const {
  ColoredMaterialModel::ApplyModel(mat);
  mat.mainTexture = MainTex;
  mat.mainTextureOffset = TextureOffset;
  mat.mainTextureScale = TextureTiling;
  mat.SetColor("_SpecColor", SpecColor);
  mat.SetFloat("_Shininess", Shininess);
  mat.SetFloat("_SpecSmooth", Smoothness);
}

void TexturedSpecularColoredMaterialModel::CopyFromActive(const platform::Material& mat) {
  ColoredMaterialModel::CopyFromActive(mat);
  MainTex = mat.mainTexture;
  TextureOffset = mat.mainTextureOffset;
  TextureTiling = mat.mainTextureScale;
  SpecColor = mat.GetColor("_SpecColor");
  Shininess = mat.GetFloat("_Shininess");
  Smoothness = mat.GetFloat("_SpecSmooth");
}

std::vector<std::pair<const char*, MaterialContainer::MaterialPtr*>> MaterialContainer::Slots() {
#define GAME_COLOR_SLOT_NAMED(slot, member, Model) {#slot, &slot},
  return {GAME_COLOR_SLOTS(GAME_COLOR_SLOT_NAMED)};
#undef GAME_COLOR_SLOT_NAMED
}

// Each &member converts to ColoredMaterialModel*, so callers depend on virtual calls to reach the
// texture and specular fields. The pointers lead into this theme and into c, so the list must not
// outlive either.
std::vector<std::pair<ColoredMaterialModel*, MaterialContainer::MaterialPtr*>> ColorTheme::Pairs(
    MaterialContainer& c) {
#define GAME_COLOR_SLOT_PAIR(slot, member, Model) {&member, &c.slot},
  return {GAME_COLOR_SLOTS(GAME_COLOR_SLOT_PAIR)};
#undef GAME_COLOR_SLOT_PAIR
}

void ColorTheme::SetColor() {
  // Applying writes live materials; with no game running there is nothing to recolour.
  if (!platform::Engine::CurrentOrNull()) return;
  SetColor(*GameSettings::MaterialContainer());
}

void ColorTheme::SetColor(MaterialContainer& container) {
  if (!platform::Engine::CurrentOrNull()) return;
  for (auto& [model, slot] : Pairs(container)) {
    // An empty slot costs only its own part the new look; the loop goes on, so the later slots
    // don't stay in the old theme.
    if (!*slot) {
      platform::Debug::LogError("ColorTheme " + resourcePath() +
                                ": the material container lacks a material; slot skipped");
      continue;
    }
    model->ApplyModel(**slot);
  }
}

void ColorTheme::CopyFromActive() {
  CopyFromActive(*GameSettings::MaterialContainer());
}

void ColorTheme::CopyFromActive(MaterialContainer& container) {
  // Background has index 0 and SmallGear index 19, so the bound of 20 stops before CarBase, and
  // models from there on keep their values. The bound counts entries: a slot inserted above
  // SmallGear would push SmallGear out of the copy.
  auto pairs = Pairs(container);
  // The authoring copy covers Background to SmallGear.
  for (size_t i = 0; i < 20 && i < pairs.size(); ++i)
    if (*pairs[i].second) pairs[i].first->CopyFromActive(**pairs[i].second);
}

namespace {
constexpr const char* kThemePrefix = "ColorThemes/ColorTheme";
}  // namespace

bool ColorThemeExists(int32_t id) {
  // The sign test comes first, so -1, the "no theme" result of FirstColorThemeId, is answered
  // without a resource lookup.
  return id >= 0 && platform::Resources::Exists(kThemePrefix + std::to_string(id));
}

int32_t FirstColorThemeId() {
  const int32_t configured = GameSettings::GameConfig()->FirstThemeId;
  if (ColorThemeExists(configured)) return configured;
  int32_t lowest = -1;
  const std::string prefix = kThemePrefix;
  for (const std::string& path : platform::Resources::List("ColorThemes")) {
    if (path.rfind(prefix, 0) != 0) continue;
    const std::string digits = path.substr(prefix.size());
    // Nine digits reach at most 999999999, which fits int32_t, so std::stoi cannot overflow here.
    // A tail such as "Old" fails the digit test and is skipped.
    if (digits.empty() || digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    const int32_t id = std::stoi(digits);
    // Compares numbers, not text: ColorTheme12 and ColorTheme3 give 3 in whatever order they are
    // listed, although "12" sorts before "3". The -1 start value means that nothing has been found
    // yet.
    if (lowest < 0 || id < lowest) lowest = id;
  }
  return lowest;
}

void RegisterThemeTypes() {
  using platform::TypeRegistry;
  platform::RegisterRenderTypes();
  TypeRegistry::RegisterRecord<ColoredMaterialModel>("ColoredMaterialModel", [](auto& f) {
    f.Field("Color", &ColoredMaterialModel::Color);
    f.Field("HighlightColor", &ColoredMaterialModel::HighlightColor);
    f.Field("ShadowColor", &ColoredMaterialModel::ShadowColor);
    f.Field("RampThreshold", &ColoredMaterialModel::RampThreshold);
    f.Field("Smoothing", &ColoredMaterialModel::Smoothing);
  });
  TypeRegistry::RegisterRecord<TexturedMaterialModel>("TexturedMaterialModel", [](auto& f) {
    f.template Base<ColoredMaterialModel>();
    f.Field("MainTex", &TexturedMaterialModel::MainTex);
    f.Field("TextureTiling", &TexturedMaterialModel::TextureTiling);
    f.Field("TextureOffset", &TexturedMaterialModel::TextureOffset);
  });
  TypeRegistry::RegisterRecord<TexturedSpecularColoredMaterialModel>(
      "TexturedSpecularColoredMaterialModel", [](auto& f) {
        using M = TexturedSpecularColoredMaterialModel;
        f.template Base<ColoredMaterialModel>();
        f.Field("MainTex", &M::MainTex);
        f.Field("TextureTiling", &M::TextureTiling);
        f.Field("TextureOffset", &M::TextureOffset);
        f.Field("SpecColor", &M::SpecColor);
        f.Field("Shininess", &M::Shininess);
        f.Field("Smoothness", &M::Smoothness);
      });
  TypeRegistry::RegisterAsset<MaterialContainer>("MaterialContainer", [](auto& f) {
#define GAME_COLOR_SLOT_FIELD(slot, member, Model) f.Field(#slot, &MaterialContainer::slot);
    GAME_COLOR_SLOTS(GAME_COLOR_SLOT_FIELD)
#undef GAME_COLOR_SLOT_FIELD
  });
  TypeRegistry::RegisterAsset<ColorTheme>("ColorTheme", [](auto& f) {
// The theme registers its fields under the member name, the container above under the slot name.
// They differ for one slot: PlayerSecondaryInteractive in the container is
// PlayerSecondaryInteractiveMaterial in the theme.
#define GAME_COLOR_SLOT_FIELD(slot, member, Model) f.Field(#member, &ColorTheme::member);
    GAME_COLOR_SLOTS(GAME_COLOR_SLOT_FIELD)
#undef GAME_COLOR_SLOT_FIELD
    f.Field("ArrowColor", &ColorTheme::ArrowColor);
  });
}

}  // namespace game

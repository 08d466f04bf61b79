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
  return {{"Background", &Background},
          {"Player", &Player},
          {"PlayerInteractive", &PlayerInteractive},
          {"PlayerSecondary", &PlayerSecondary},
          {"PlayerSecondaryInteractive", &PlayerSecondaryInteractive},
          {"StaticInteractable", &StaticInteractable},
          {"Rope", &Rope},
          {"SawDangerous", &SawDangerous},
          {"StaticObject", &StaticObject},
          {"Generic", &Generic},
          {"Rail", &Rail},
          {"Saw", &Saw},
          {"BigFullDisk", &BigFullDisk},
          {"BigGear", &BigGear},
          {"Door", &Door},
          {"FullDisk", &FullDisk},
          {"GearRopeCapturer", &GearRopeCapturer},
          {"KeySawBase", &KeySawBase},
          {"KeySawPiece", &KeySawPiece},
          {"SmallGear", &SmallGear},
          {"CarBase", &CarBase},
          {"CarSecondary", &CarSecondary},
          {"CarGlass", &CarGlass},
          {"Key", &Key},
          {"LockBase", &LockBase},
          {"LockSecondary", &LockSecondary},
          {"LeverBase", &LeverBase},
          {"LeverSecondary", &LeverSecondary},
          {"TrainBase", &TrainBase},
          {"TrainSecondary", &TrainSecondary},
          {"TrainRailMetal", &TrainRailMetal},
          {"TrainRailWood", &TrainRailWood},
          {"ZipperLeft", &ZipperLeft},
          {"ZipperRight", &ZipperRight},
          {"ZipperFabric", &ZipperFabric}};
}

std::vector<std::pair<ColoredMaterialModel*, MaterialContainer::MaterialPtr*>> ColorTheme::Pairs(
    MaterialContainer& c) {
  return {{&Background, &c.Background},
          {&Player, &c.Player},
          {&PlayerInteractive, &c.PlayerInteractive},
          {&PlayerSecondary, &c.PlayerSecondary},
          {&PlayerSecondaryInteractiveMaterial, &c.PlayerSecondaryInteractive},
          {&StaticInteractable, &c.StaticInteractable},
          {&Rope, &c.Rope},
          {&SawDangerous, &c.SawDangerous},
          {&StaticObject, &c.StaticObject},
          {&Generic, &c.Generic},
          {&Rail, &c.Rail},
          {&Saw, &c.Saw},
          {&BigFullDisk, &c.BigFullDisk},
          {&BigGear, &c.BigGear},
          {&Door, &c.Door},
          {&FullDisk, &c.FullDisk},
          {&GearRopeCapturer, &c.GearRopeCapturer},
          {&KeySawBase, &c.KeySawBase},
          {&KeySawPiece, &c.KeySawPiece},
          {&SmallGear, &c.SmallGear},
          {&CarBase, &c.CarBase},
          {&CarSecondary, &c.CarSecondary},
          {&CarGlass, &c.CarGlass},
          {&Key, &c.Key},
          {&LockBase, &c.LockBase},
          {&LockSecondary, &c.LockSecondary},
          {&LeverBase, &c.LeverBase},
          {&LeverSecondary, &c.LeverSecondary},
          {&TrainBase, &c.TrainBase},
          {&TrainSecondary, &c.TrainSecondary},
          {&TrainRailMetal, &c.TrainRailMetal},
          {&TrainRailWood, &c.TrainRailWood},
          {&ZipperLeft, &c.ZipperLeft},
          {&ZipperRight, &c.ZipperRight},
          {&ZipperFabric, &c.ZipperFabric}};
}

void ColorTheme::SetColor() {
  // Applying writes live materials; with no game running there is nothing to recolour.
  if (!platform::Engine::CurrentOrNull()) return;
  SetColor(*GameSettings::MaterialContainer());
}

void ColorTheme::SetColor(MaterialContainer& container) {
  if (!platform::Engine::CurrentOrNull()) return;
  for (auto& [model, slot] : Pairs(container)) {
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
  auto pairs = Pairs(container);
  // The authoring copy covers Background to SmallGear.
  for (size_t i = 0; i < 20 && i < pairs.size(); ++i)
    if (*pairs[i].second) pairs[i].first->CopyFromActive(**pairs[i].second);
}

namespace {
constexpr const char* kThemePrefix = "ColorThemes/ColorTheme";
}  // namespace

bool ColorThemeExists(int32_t id) {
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
    if (digits.empty() || digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    const int32_t id = std::stoi(digits);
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
    using C = MaterialContainer;
    f.Field("Background", &C::Background);
    f.Field("Player", &C::Player);
    f.Field("PlayerInteractive", &C::PlayerInteractive);
    f.Field("PlayerSecondary", &C::PlayerSecondary);
    f.Field("PlayerSecondaryInteractive", &C::PlayerSecondaryInteractive);
    f.Field("StaticInteractable", &C::StaticInteractable);
    f.Field("Rope", &C::Rope);
    f.Field("SawDangerous", &C::SawDangerous);
    f.Field("StaticObject", &C::StaticObject);
    f.Field("Generic", &C::Generic);
    f.Field("Rail", &C::Rail);
    f.Field("Saw", &C::Saw);
    f.Field("BigFullDisk", &C::BigFullDisk);
    f.Field("BigGear", &C::BigGear);
    f.Field("Door", &C::Door);
    f.Field("FullDisk", &C::FullDisk);
    f.Field("GearRopeCapturer", &C::GearRopeCapturer);
    f.Field("KeySawBase", &C::KeySawBase);
    f.Field("KeySawPiece", &C::KeySawPiece);
    f.Field("SmallGear", &C::SmallGear);
    f.Field("CarBase", &C::CarBase);
    f.Field("CarSecondary", &C::CarSecondary);
    f.Field("CarGlass", &C::CarGlass);
    f.Field("Key", &C::Key);
    f.Field("LockBase", &C::LockBase);
    f.Field("LockSecondary", &C::LockSecondary);
    f.Field("LeverBase", &C::LeverBase);
    f.Field("LeverSecondary", &C::LeverSecondary);
    f.Field("TrainBase", &C::TrainBase);
    f.Field("TrainSecondary", &C::TrainSecondary);
    f.Field("TrainRailMetal", &C::TrainRailMetal);
    f.Field("TrainRailWood", &C::TrainRailWood);
    f.Field("ZipperLeft", &C::ZipperLeft);
    f.Field("ZipperRight", &C::ZipperRight);
    f.Field("ZipperFabric", &C::ZipperFabric);
  });
  TypeRegistry::RegisterAsset<ColorTheme>("ColorTheme", [](auto& f) {
    using T = ColorTheme;
    f.Field("Background", &T::Background);
    f.Field("Player", &T::Player);
    f.Field("PlayerInteractive", &T::PlayerInteractive);
    f.Field("PlayerSecondary", &T::PlayerSecondary);
    f.Field("PlayerSecondaryInteractiveMaterial", &T::PlayerSecondaryInteractiveMaterial);
    f.Field("StaticInteractable", &T::StaticInteractable);
    f.Field("Rope", &T::Rope);
    f.Field("SawDangerous", &T::SawDangerous);
    f.Field("StaticObject", &T::StaticObject);
    f.Field("Generic", &T::Generic);
    f.Field("Rail", &T::Rail);
    f.Field("Saw", &T::Saw);
    f.Field("BigFullDisk", &T::BigFullDisk);
    f.Field("BigGear", &T::BigGear);
    f.Field("Door", &T::Door);
    f.Field("FullDisk", &T::FullDisk);
    f.Field("GearRopeCapturer", &T::GearRopeCapturer);
    f.Field("KeySawBase", &T::KeySawBase);
    f.Field("KeySawPiece", &T::KeySawPiece);
    f.Field("SmallGear", &T::SmallGear);
    f.Field("CarBase", &T::CarBase);
    f.Field("CarSecondary", &T::CarSecondary);
    f.Field("CarGlass", &T::CarGlass);
    f.Field("Key", &T::Key);
    f.Field("LockBase", &T::LockBase);
    f.Field("LockSecondary", &T::LockSecondary);
    f.Field("LeverBase", &T::LeverBase);
    f.Field("LeverSecondary", &T::LeverSecondary);
    f.Field("TrainBase", &T::TrainBase);
    f.Field("TrainSecondary", &T::TrainSecondary);
    f.Field("TrainRailMetal", &T::TrainRailMetal);
    f.Field("TrainRailWood", &T::TrainRailWood);
    f.Field("ZipperLeft", &T::ZipperLeft);
    f.Field("ZipperRight", &T::ZipperRight);
    f.Field("ZipperFabric", &T::ZipperFabric);
    f.Field("ArrowColor", &T::ArrowColor);
  });
}

}  // namespace game

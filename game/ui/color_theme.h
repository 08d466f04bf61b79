#pragma once
// Colour themes: every level part of one kind shares one material (MaterialContainer, 35 slots);
// a ColorTheme holds one material model per slot and writes them all into the shared materials,
// so the level on screen and every level generated later take the new look. Themes are data
// assets at "ColorThemes/ColorTheme" + id.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/engine/math.h"
#include "platform/engine/reflect.h"
#include "platform/render/shape_renderer.h"

namespace game {

// Main colour, toon ramp colours and ramp shape.
struct ColoredMaterialModel {
  platform::Color Color{1, 1, 1, 1};
  platform::Color HighlightColor{1, 1, 1, 1};        // "_HColor"
  platform::Color ShadowColor{0.2f, 0.2f, 0.2f, 1};  // "_SColor"
  float RampThreshold = 0.5f;                        // "_RampThreshold"
  float Smoothing = 0.1f;                            // "_RampSmooth"

  virtual ~ColoredMaterialModel() = default;
  virtual void ApplyModel(platform::Material& mat) const;
  // The exact inverse of ApplyModel.
  virtual void CopyFromActive(const platform::Material& mat);
};

// Adds the main texture, its tiling and offset.
struct TexturedMaterialModel : ColoredMaterialModel {
  std::string MainTex;
  platform::Vector2 TextureTiling{1, 1};
  platform::Vector2 TextureOffset{0, 0};

  void ApplyModel(platform::Material& mat) const override;
  void CopyFromActive(const platform::Material& mat) override;
};

// Texture as above plus the specular highlight (derives from the coloured model directly).
struct TexturedSpecularColoredMaterialModel : ColoredMaterialModel {
  std::string MainTex;
  platform::Vector2 TextureTiling{1, 1};
  platform::Vector2 TextureOffset{0, 0};
  platform::Color SpecColor{1, 1, 1, 1};  // "_SpecColor"
  float Shininess = 0.2f;                 // "_Shininess"
  float Smoothness = 0.5f;                // "_SpecSmooth"

  void ApplyModel(platform::Material& mat) const override;
  void CopyFromActive(const platform::Material& mat) override;
};

// Every colour slot, in apply order: the shared material's name, the theme's member for it
// and the theme's model type. A new slot is one line here, plus its material and theme entries.
// clang-format off
#define GAME_COLOR_SLOTS(X) \
  X(Background, Background, TexturedMaterialModel) \
  X(Player, Player, TexturedSpecularColoredMaterialModel) \
  X(PlayerInteractive, PlayerInteractive, ColoredMaterialModel) \
  X(PlayerSecondary, PlayerSecondary, TexturedSpecularColoredMaterialModel) \
  X(PlayerSecondaryInteractive, PlayerSecondaryInteractiveMaterial, ColoredMaterialModel) \
  X(StaticInteractable, StaticInteractable, TexturedSpecularColoredMaterialModel) \
  X(Rope, Rope, ColoredMaterialModel) \
  X(SawDangerous, SawDangerous, TexturedSpecularColoredMaterialModel) \
  X(StaticObject, StaticObject, TexturedMaterialModel) \
  X(Generic, Generic, ColoredMaterialModel) \
  X(Rail, Rail, TexturedMaterialModel) \
  X(Saw, Saw, TexturedMaterialModel) \
  X(BigFullDisk, BigFullDisk, TexturedSpecularColoredMaterialModel) \
  X(BigGear, BigGear, TexturedSpecularColoredMaterialModel) \
  X(Door, Door, TexturedSpecularColoredMaterialModel) \
  X(FullDisk, FullDisk, TexturedSpecularColoredMaterialModel) \
  X(GearRopeCapturer, GearRopeCapturer, TexturedSpecularColoredMaterialModel) \
  X(KeySawBase, KeySawBase, TexturedSpecularColoredMaterialModel) \
  X(KeySawPiece, KeySawPiece, TexturedSpecularColoredMaterialModel) \
  X(SmallGear, SmallGear, TexturedSpecularColoredMaterialModel) \
  X(CarBase, CarBase, TexturedSpecularColoredMaterialModel) \
  X(CarSecondary, CarSecondary, TexturedSpecularColoredMaterialModel) \
  X(CarGlass, CarGlass, TexturedSpecularColoredMaterialModel) \
  X(Key, Key, TexturedSpecularColoredMaterialModel) \
  X(LockBase, LockBase, TexturedSpecularColoredMaterialModel) \
  X(LockSecondary, LockSecondary, TexturedSpecularColoredMaterialModel) \
  X(LeverBase, LeverBase, TexturedSpecularColoredMaterialModel) \
  X(LeverSecondary, LeverSecondary, TexturedSpecularColoredMaterialModel) \
  X(TrainBase, TrainBase, TexturedSpecularColoredMaterialModel) \
  X(TrainSecondary, TrainSecondary, TexturedSpecularColoredMaterialModel) \
  X(TrainRailMetal, TrainRailMetal, TexturedSpecularColoredMaterialModel) \
  X(TrainRailWood, TrainRailWood, TexturedSpecularColoredMaterialModel) \
  X(ZipperLeft, ZipperLeft, TexturedSpecularColoredMaterialModel) \
  X(ZipperRight, ZipperRight, TexturedSpecularColoredMaterialModel) \
  X(ZipperFabric, ZipperFabric, TexturedSpecularColoredMaterialModel)
// clang-format on

// The 35 shared materials ("Data/MaterialContainer"); level templates name the same resource
// paths, so they hold these very instances.
class MaterialContainer : public platform::DataAsset {
 public:
  using MaterialPtr = std::shared_ptr<platform::Material>;
#define GAME_COLOR_SLOT_MATERIAL(slot, member, Model) MaterialPtr slot;
  GAME_COLOR_SLOTS(GAME_COLOR_SLOT_MATERIAL)
#undef GAME_COLOR_SLOT_MATERIAL

  // (name, slot) in apply order.
  std::vector<std::pair<const char*, MaterialPtr*>> Slots();
};

class ColorTheme : public platform::DataAsset {
 public:
#define GAME_COLOR_SLOT_MODEL(slot, member, Model) Model member;
  GAME_COLOR_SLOTS(GAME_COLOR_SLOT_MODEL)
#undef GAME_COLOR_SLOT_MODEL
  // Colour of the gears' rotation arrows (not a material).
  platform::Color ArrowColor{1, 1, 1, 1};

  // (slot model, container material) in apply order.
  std::vector<std::pair<ColoredMaterialModel*, MaterialContainer::MaterialPtr*>> Pairs(
      MaterialContainer& container);

  // Writes every slot into the game's MaterialContainer (only while an engine runs).
  void SetColor();
  void SetColor(MaterialContainer& container);
  // Authoring aid: reads the first twenty slots (Background to SmallGear) back from the materials.
  void CopyFromActive();
  void CopyFromActive(MaterialContainer& container);
};

// Whether the theme asset "ColorThemes/ColorTheme" + id exists.
bool ColorThemeExists(int32_t id);
// GameConfig.FirstThemeId when its theme exists, else the lowest id that has one; -1 when there is
// no theme at all.
int32_t FirstColorThemeId();

// Registers the model records, MaterialContainer and ColorTheme. Idempotent.
void RegisterThemeTypes();

}  // namespace game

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

// The 35 shared materials ("Data/MaterialContainer"); level templates name the same resource
// paths, so they hold these very instances.
class MaterialContainer : public platform::DataAsset {
 public:
  using MaterialPtr = std::shared_ptr<platform::Material>;
  MaterialPtr Background, Player, PlayerInteractive, PlayerSecondary, PlayerSecondaryInteractive,
      StaticInteractable, Rope, SawDangerous, StaticObject, Generic, Rail, Saw, BigFullDisk,
      BigGear, Door, FullDisk, GearRopeCapturer, KeySawBase, KeySawPiece, SmallGear, CarBase,
      CarSecondary, CarGlass, Key, LockBase, LockSecondary, LeverBase, LeverSecondary, TrainBase,
      TrainSecondary, TrainRailMetal, TrainRailWood, ZipperLeft, ZipperRight, ZipperFabric;

  // (name, slot) in apply order.
  std::vector<std::pair<const char*, MaterialPtr*>> Slots();
};

class ColorTheme : public platform::DataAsset {
 public:
  TexturedMaterialModel Background;
  TexturedSpecularColoredMaterialModel Player;
  ColoredMaterialModel PlayerInteractive;
  TexturedSpecularColoredMaterialModel PlayerSecondary;
  ColoredMaterialModel PlayerSecondaryInteractiveMaterial;
  TexturedSpecularColoredMaterialModel StaticInteractable;
  ColoredMaterialModel Rope;
  TexturedSpecularColoredMaterialModel SawDangerous;
  TexturedMaterialModel StaticObject;
  ColoredMaterialModel Generic;
  TexturedMaterialModel Rail;
  TexturedMaterialModel Saw;
  TexturedSpecularColoredMaterialModel BigFullDisk;
  TexturedSpecularColoredMaterialModel BigGear;
  TexturedSpecularColoredMaterialModel Door;
  TexturedSpecularColoredMaterialModel FullDisk;
  TexturedSpecularColoredMaterialModel GearRopeCapturer;
  TexturedSpecularColoredMaterialModel KeySawBase;
  TexturedSpecularColoredMaterialModel KeySawPiece;
  TexturedSpecularColoredMaterialModel SmallGear;
  TexturedSpecularColoredMaterialModel CarBase;
  TexturedSpecularColoredMaterialModel CarSecondary;
  TexturedSpecularColoredMaterialModel CarGlass;
  TexturedSpecularColoredMaterialModel Key;
  TexturedSpecularColoredMaterialModel LockBase;
  TexturedSpecularColoredMaterialModel LockSecondary;
  TexturedSpecularColoredMaterialModel LeverBase;
  TexturedSpecularColoredMaterialModel LeverSecondary;
  TexturedSpecularColoredMaterialModel TrainBase;
  TexturedSpecularColoredMaterialModel TrainSecondary;
  TexturedSpecularColoredMaterialModel TrainRailMetal;
  TexturedSpecularColoredMaterialModel TrainRailWood;
  TexturedSpecularColoredMaterialModel ZipperLeft;
  TexturedSpecularColoredMaterialModel ZipperRight;
  TexturedSpecularColoredMaterialModel ZipperFabric;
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

#pragma once
// Resources: object templates and data assets are JSON files under the assets root, addressed by a
// resource path without extension ("Levels/Level_12" is <root>/Levels/Level_12.json). The file
// formats are described in assets/README.md; component and asset types must be registered with
// TypeRegistry (reflect.h) before anything that names them is loaded.
//
// Templates are parsed and checked once (structure, component types, field names and value types,
// reference ids) and cached. Instantiating builds the objects inside an awake batch, so Awake and
// OnEnable run only after every field and reference is set. Any failure is logged with the resource
// path and the field, and leaves nothing behind.
//
// Loading and the caches are guarded by a lock; instantiating belongs to the main thread, like
// everything else that touches objects.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "platform/engine/reflect.h"

namespace platform {

// A parsed object template. Immutable and shared; obtained from Resources::LoadTemplate.
class Template {
 public:
  struct Data;
  explicit Template(std::unique_ptr<Data> data);
  ~Template();
  Template(const Template&) = delete;
  Template& operator=(const Template&) = delete;

  const std::string& path() const;
  const std::string& rootName() const;
  // Objects one instance creates, nested templates included.
  size_t objectCount() const;
  const Data& data() const { return *data_; }

 private:
  std::unique_ptr<Data> data_;
};

class Resources {
 public:
  // The assets root; ASSETS_DIR unless changed. Changing it empties every cache.
  static void SetRoot(std::string dir);
  static std::string root();
  // <root>/<path>.json
  static std::string FilePath(std::string_view path);
  static bool Exists(std::string_view path);
  // Resource paths of the files directly in `folder` ("UIPageData" gives "UIPageData/Page0", ...),
  // in name order with digit runs compared as numbers (Page2 before Page10); empty when there is
  // no such folder.
  static std::vector<std::string> List(std::string_view folder);

  // The raw text of <path>.json, or nullopt (logged) when missing.
  static std::optional<std::string> LoadText(std::string_view path);
  // The parsed document, or nullopt (logged) when missing or malformed.
  static std::optional<Json> LoadJson(std::string_view path);

  // The cached template, parsed on first use; nullptr (logged) when missing or invalid.
  static std::shared_ptr<const Template> LoadTemplate(std::string_view path);

  // Builds an instance in the current scene and returns its root, or nullptr (logged). With a
  // parent, the template's root transform values are local to it; `position` (world) and
  // `rotation` (world) then replace the root's pose.
  static GameObject* Instantiate(std::string_view path, const Vector3* position = nullptr,
                                 Transform* parent = nullptr);
  static GameObject* Instantiate(std::string_view path, Vector3 position, Quaternion rotation,
                                 Transform* parent = nullptr);
  static GameObject* Instantiate(const Template& t, const Vector3* position = nullptr,
                                 Transform* parent = nullptr);
  static GameObject* Instantiate(const Template& t, Vector3 position, Quaternion rotation,
                                 Transform* parent = nullptr);

  // The shared data asset at `path` (one instance per path until the cache is emptied), or nullptr
  // (logged) when it is missing, invalid or not a T.
  template <class T>
  static std::shared_ptr<T> Load(std::string_view path) {
    static_assert(std::is_base_of_v<DataAsset, T>, "Load<T> is for data assets");
    std::shared_ptr<DataAsset> a = LoadAsset(path, typeid(T));
    if (!a) return nullptr;
    auto typed = std::dynamic_pointer_cast<T>(a);
    if (!typed) LogWrongType(*a, typeid(T));
    return typed;
  }
  // Untyped form: `fallbackType` is used when the file names no "type".
  static std::shared_ptr<DataAsset> LoadAsset(std::string_view path,
                                              std::type_index fallbackType = typeid(DataAsset));

  // The first loaded asset that is a T, in load order, or nullptr.
  template <class T>
  static std::shared_ptr<T> FindLoaded() {
    for (auto& a : LoadedAssets())
      if (auto t = std::dynamic_pointer_cast<T>(a)) return t;
    return nullptr;
  }
  static std::vector<std::shared_ptr<DataAsset>> LoadedAssets();

  // Forgets every cached template and asset (holders keep theirs).
  static void UnloadAll();
  // Forgets the cached assets that nothing outside the cache holds any more (an asset held only by
  // another such asset goes too); returns how many. The next Load reads them afresh.
  static size_t UnloadUnusedAssets();

 private:
  static void LogWrongType(const DataAsset& a, std::type_index wanted);
};

}  // namespace platform

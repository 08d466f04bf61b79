#pragma once
// The field registry: component, data-asset and record types register a name and their fields once,
// so object templates and data assets can be read from JSON.
//
// Registration is explicit: each module has a function (for example
// `platform::RegisterEngineTypes()`) that the executable and the tests call at start-up. A static
// initialiser inside a static library is dropped by the linker when nothing else references its
// object file, so self-registering globals would silently vanish. Registering the same type under
// the same name again is a no-op, so these functions may run more than once.
//
//   TypeRegistry::RegisterComponent<Rope>("Rope", [](auto& f) {
//     f.Field("RopeLenght", &Rope::RopeLenght);
//     f.Field("beginHead", &Rope::beginHead);        // Handle<RopeHead>: {"ref": "head1"}
//     f.Field("Material", &Rope::Material);          // shared_ptr<Material>: "Materials/Rope"
//   });
//
// Field value kinds: bool, integers, float, double, std::string, enums (integer, or a name when the
// enum is registered with RegisterEnum), Vector2, Vector3, Quaternion (Euler degrees), Color, Rect,
// Handle<T> and T* to a GameObject, Transform or component of the same template, shared_ptr<T> to a
// data asset by resource path (one shared instance per path), TemplateRef, std::vector,
// std::optional and std::map<std::string, _> of these, and registered records (plain structs).
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "platform/engine/math.h"
#include "platform/engine/object.h"

namespace platform {

// Objects keep their members in document order, so fields are set in the order a file lists them.
using Json = nlohmann::ordered_json;

class Template;
class Transform;

// Base of designer-set data assets (configuration, themes, materials). Loaded by resource path and
// shared: every field that names the same path holds the same instance.
class DataAsset : public Object {
 public:
  // The resource path it was loaded from; empty for an asset made in code.
  const std::string& resourcePath() const { return resourcePath_; }
  // Runs once after the fields are read, before the asset is handed out.
  virtual void OnLoad() {}

 private:
  friend class Resources;
  std::string resourcePath_;
};

// A field naming another object template by resource path. The template is loaded on first use, so
// a template may name itself.
class TemplateRef {
 public:
  TemplateRef() = default;
  explicit TemplateRef(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }
  bool empty() const { return path_.empty(); }
  // The parsed template, or nullptr (logged) when it does not load.
  std::shared_ptr<const Template> Get() const;
  // Same rules as Resources::Instantiate.
  GameObject* Instantiate(const Vector3* position = nullptr, Transform* parent = nullptr) const;
  bool operator==(const TemplateRef& o) const { return path_ == o.path_; }

 private:
  std::string path_;
};

// What a template reference resolved to: an object, or a component on it.
struct RefTarget {
  GameObject* object = nullptr;
  Component* component = nullptr;
  std::string description;  // "'id' (Type)" for error messages
};

// Resolves {"ref": id, "component": type name, "index": n} against the objects of one template.
class RefResolver {
 public:
  virtual ~RefResolver() = default;
  // While a template is parsed, references are only checked for existence and stay null.
  virtual bool validating() const = 0;
  virtual bool Resolve(const std::string& id, const std::string& componentName, int index,
                       RefTarget& out, std::string& error) = 0;
};

// State of one read: where in the document it is (for error messages) and how references resolve.
class ReadContext {
 public:
  // `location` opens every error message, e.g. "Levels/Level_3: children[2].components[1] (Rope)".
  explicit ReadContext(std::string location, RefResolver* refs = nullptr)
      : base_(std::move(location)), refs_(refs) {}

  RefResolver* refs() const { return refs_; }
  bool validating() const { return refs_ && refs_->validating(); }

  // Records the first failure with the current location; always returns false.
  bool Fail(std::string_view message);
  bool failed() const { return !error_.empty(); }
  // "<location>.<field path>: <message>".
  const std::string& error() const { return error_; }
  std::string Where() const;

  // A field name, or an index written "[3]".
  class Segment {
   public:
    Segment(ReadContext& c, std::string s) : c_(c) { c_.path_.push_back(std::move(s)); }
    ~Segment() { c_.path_.pop_back(); }
    Segment(const Segment&) = delete;
    Segment& operator=(const Segment&) = delete;

   private:
    ReadContext& c_;
  };

 private:
  std::string base_;
  RefResolver* refs_;
  std::vector<std::string> path_;
  std::string error_;
};

struct FieldInfo {
  std::string name;
  // Reads a JSON value into the field of an instance of the owning type.
  std::function<bool(void* object, const Json& value, ReadContext& ctx)> read;
  // Reads into a scratch value: checks the value without an instance.
  std::function<bool(const Json& value, ReadContext& ctx)> check;
};

enum class TypeKind { Component, Asset, Record, Enum };

// A handler without arguments that a template may name, such as a button's click.
struct ActionInfo {
  std::string name;
  std::function<void(Component*)> call;  // the component is of the owning type
};

struct TypeInfo {
  std::string name;
  TypeKind kind = TypeKind::Record;
  std::type_index type = typeid(void);
  std::vector<FieldInfo> fields;
  std::function<std::unique_ptr<Component>()> createComponent;
  std::function<std::shared_ptr<DataAsset>()> createAsset;
  void* (*fromComponent)(Component*) = nullptr;
  void* (*fromAsset)(DataAsset*) = nullptr;
  std::vector<std::pair<std::string, int64_t>> enumValues;
  std::vector<ActionInfo> actions;  // components only

  const FieldInfo* FindField(std::string_view fieldName) const;
  const ActionInfo* FindAction(std::string_view actionName) const;
  // Reads every member of a JSON object into `object`; unknown members fail.
  bool ReadFields(void* object, const Json& value, ReadContext& ctx) const;
  bool CheckFields(const Json& value, ReadContext& ctx) const;
};

template <class T>
class FieldBuilder;

class TypeRegistry {
 public:
  // `describe` is called with a FieldBuilder<T>&.
  template <class T, class F>
  static const TypeInfo* RegisterComponent(std::string name, F&& describe);
  template <class T>
  static const TypeInfo* RegisterComponent(std::string name) {
    return RegisterComponent<T>(std::move(name), [](FieldBuilder<T>&) {});
  }
  template <class T, class F>
  static const TypeInfo* RegisterAsset(std::string name, F&& describe);
  template <class T>
  static const TypeInfo* RegisterAsset(std::string name) {
    return RegisterAsset<T>(std::move(name), [](FieldBuilder<T>&) {});
  }
  template <class T, class F>
  static const TypeInfo* RegisterRecord(std::string name, F&& describe);
  // Names an enum's values so fields accept {"RopeType": "Hook"} as well as integers.
  template <class E>
  static const TypeInfo* RegisterEnum(std::string name,
                                      std::initializer_list<std::pair<const char*, E>> values);

  static const TypeInfo* Find(std::string_view name);
  static const TypeInfo* Find(std::type_index type);
  template <class T>
  static const TypeInfo* Find() {
    return Find(std::type_index(typeid(T)));
  }
  // The registered name of a type, else its demangled C++ name.
  static std::string NameOf(std::type_index type);

  // Internal: adds a finished description. Same name and type again keeps the first; a clash logs.
  static const TypeInfo* Add(std::unique_ptr<TypeInfo> info);
};

namespace detail {

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsStringMap : std::false_type {};
template <class T, class C, class A>
struct IsStringMap<std::map<std::string, T, C, A>> : std::true_type {};
template <class T>
struct HandleOf {
  static constexpr bool value = false;
};
template <class T>
struct HandleOf<Handle<T>> {
  static constexpr bool value = true;
  using type = T;
};
template <class T>
struct SharedOf {
  static constexpr bool value = false;
};
template <class T>
struct SharedOf<std::shared_ptr<T>> {
  static constexpr bool value = true;
  using type = std::remove_const_t<T>;
};
template <class>
inline constexpr bool kUnsupported = false;

bool ReadBool(bool& out, const Json& v, ReadContext& ctx);
bool ReadInteger(int64_t& out, const Json& v, ReadContext& ctx, int64_t lo, int64_t hi);
bool ReadUnsigned(uint64_t& out, const Json& v, ReadContext& ctx, uint64_t hi);
bool ReadNumber(double& out, const Json& v, ReadContext& ctx);
bool ReadString(std::string& out, const Json& v, ReadContext& ctx);
bool ReadVector2(Vector2& out, const Json& v, ReadContext& ctx);
bool ReadVector3(Vector3& out, const Json& v, ReadContext& ctx);
bool ReadQuaternion(Quaternion& out, const Json& v, ReadContext& ctx);
bool ReadColor(Color& out, const Json& v, ReadContext& ctx);
bool ReadRect(Rect& out, const Json& v, ReadContext& ctx);
bool ReadEnum(int64_t& out, std::type_index type, const Json& v, ReadContext& ctx);
bool ReadTemplateRef(TemplateRef& out, const Json& v, ReadContext& ctx);
bool ReadAssetRef(std::shared_ptr<DataAsset>& out, std::type_index wanted, const Json& v,
                  ReadContext& ctx);
bool ReadRecord(void* out, std::type_index type, const Json& v, ReadContext& ctx);
bool BeginArray(const Json& v, ReadContext& ctx);
bool BeginObject(const Json& v, ReadContext& ctx);
// Parses a reference and resolves it; `isNull` for a JSON null.
bool ReadRef(const Json& v, ReadContext& ctx, RefTarget& out, bool& isNull);
bool FailCast(ReadContext& ctx, const RefTarget& target, std::type_index wanted);
bool FailAssetType(ReadContext& ctx, const DataAsset& asset, std::type_index wanted);

template <class T>
bool ResolveObjectRef(const Json& v, ReadContext& ctx, T*& out) {
  out = nullptr;
  RefTarget target;
  bool isNull = false;
  if (!ReadRef(v, ctx, target, isNull)) return false;
  if (isNull || ctx.validating()) return true;
  GameObject* go = target.component ? target.component->gameObject() : target.object;
  if constexpr (std::is_same_v<T, GameObject>) {
    out = go;
  } else if constexpr (std::is_same_v<T, Transform>) {
    out = go ? go->transform() : nullptr;
  } else if constexpr (std::is_base_of_v<Component, T>) {
    out = target.component ? dynamic_cast<T*>(target.component)
                           : (go ? go->template GetComponent<T>() : nullptr);
  } else {
    static_assert(kUnsupported<T>, "references name a GameObject, a Transform or a component");
  }
  if (!out) return FailCast(ctx, target, typeid(T));
  return true;
}

}  // namespace detail

// Reads one JSON value into `out` by the value kinds listed at the top of this file.
template <class M>
bool ReadValue(M& out, const Json& v, ReadContext& ctx) {
  if constexpr (std::is_same_v<M, bool>) {
    return detail::ReadBool(out, v, ctx);
  } else if constexpr (std::is_enum_v<M>) {
    int64_t raw = 0;
    if (!detail::ReadEnum(raw, typeid(M), v, ctx)) return false;
    out = static_cast<M>(raw);
    return true;
  } else if constexpr (std::is_integral_v<M> && std::is_signed_v<M>) {
    int64_t raw = 0;
    if (!detail::ReadInteger(raw, v, ctx, std::numeric_limits<M>::min(),
                             std::numeric_limits<M>::max()))
      return false;
    out = static_cast<M>(raw);
    return true;
  } else if constexpr (std::is_integral_v<M>) {
    uint64_t raw = 0;
    if (!detail::ReadUnsigned(raw, v, ctx, std::numeric_limits<M>::max())) return false;
    out = static_cast<M>(raw);
    return true;
  } else if constexpr (std::is_floating_point_v<M>) {
    double raw = 0;
    if (!detail::ReadNumber(raw, v, ctx)) return false;
    out = static_cast<M>(raw);
    return true;
  } else if constexpr (std::is_same_v<M, std::string>) {
    return detail::ReadString(out, v, ctx);
  } else if constexpr (std::is_same_v<M, Vector2>) {
    return detail::ReadVector2(out, v, ctx);
  } else if constexpr (std::is_same_v<M, Vector3>) {
    return detail::ReadVector3(out, v, ctx);
  } else if constexpr (std::is_same_v<M, Quaternion>) {
    return detail::ReadQuaternion(out, v, ctx);
  } else if constexpr (std::is_same_v<M, Color>) {
    return detail::ReadColor(out, v, ctx);
  } else if constexpr (std::is_same_v<M, Rect>) {
    return detail::ReadRect(out, v, ctx);
  } else if constexpr (std::is_same_v<M, TemplateRef>) {
    return detail::ReadTemplateRef(out, v, ctx);
  } else if constexpr (detail::HandleOf<M>::value) {
    typename detail::HandleOf<M>::type* p = nullptr;
    if (!detail::ResolveObjectRef(v, ctx, p)) return false;
    out = M(p);
    return true;
  } else if constexpr (std::is_pointer_v<M>) {
    std::remove_cv_t<std::remove_pointer_t<M>>* p = nullptr;
    if (!detail::ResolveObjectRef(v, ctx, p)) return false;
    out = p;
    return true;
  } else if constexpr (detail::SharedOf<M>::value) {
    using A = typename detail::SharedOf<M>::type;
    static_assert(std::is_base_of_v<DataAsset, A>, "shared_ptr fields hold data assets");
    std::shared_ptr<DataAsset> asset;
    if (!detail::ReadAssetRef(asset, typeid(A), v, ctx)) return false;
    if (!asset) {
      out.reset();
      return true;
    }
    auto typed = std::dynamic_pointer_cast<A>(asset);
    if (!typed) return detail::FailAssetType(ctx, *asset, typeid(A));
    out = std::move(typed);
    return true;
  } else if constexpr (detail::IsOptional<M>::value) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    typename M::value_type inner{};
    if (!ReadValue(inner, v, ctx)) return false;
    out = std::move(inner);
    return true;
  } else if constexpr (detail::IsVector<M>::value) {
    if (!detail::BeginArray(v, ctx)) return false;
    M result;
    result.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
      ReadContext::Segment seg(ctx, "[" + std::to_string(i) + "]");
      typename M::value_type item{};
      if (!ReadValue(item, v[i], ctx)) return false;
      result.push_back(std::move(item));
    }
    out = std::move(result);
    return true;
  } else if constexpr (detail::IsStringMap<M>::value) {
    if (!detail::BeginObject(v, ctx)) return false;
    M result;
    for (auto it = v.begin(); it != v.end(); ++it) {
      ReadContext::Segment seg(ctx, it.key());
      typename M::mapped_type item{};
      if (!ReadValue(item, it.value(), ctx)) return false;
      result.emplace(it.key(), std::move(item));
    }
    out = std::move(result);
    return true;
  } else if constexpr (std::is_class_v<M>) {
    return detail::ReadRecord(&out, typeid(M), v, ctx);
  } else {
    static_assert(detail::kUnsupported<M>, "this field type cannot be read from JSON");
    return false;
  }
}

// Collects the fields of T; handed to the describe function of a registration.
template <class T>
class FieldBuilder {
 public:
  explicit FieldBuilder(TypeInfo& info) : info_(info) {}

  // A data member of T or of one of its bases.
  template <class C, class M>
  FieldBuilder& Field(std::string name, M C::*member) {
    static_assert(std::is_base_of_v<C, T>, "the member must belong to the registered type");
    static_assert(!std::is_function_v<M>, "use Property for setters");
    Add(FieldInfo{std::move(name),
                  [member](void* obj, const Json& v, ReadContext& ctx) {
                    return ReadValue(static_cast<T*>(obj)->*member, v, ctx);
                  },
                  &Check<M>});
    return *this;
  }

  // A value passed to a setter member function, e.g. Property("mass", &Rigidbody2D::setMass).
  template <class C, class A>
  FieldBuilder& Property(std::string name, void (C::*setter)(A)) {
    static_assert(std::is_base_of_v<C, T>, "the setter must belong to the registered type");
    using M = std::remove_cvref_t<A>;
    Add(FieldInfo{std::move(name),
                  [setter](void* obj, const Json& v, ReadContext& ctx) {
                    M value{};
                    if (!ReadValue(value, v, ctx)) return false;
                    (static_cast<T*>(obj)->*setter)(std::move(value));
                    return true;
                  },
                  &Check<M>});
    return *this;
  }

  // A value of type M passed to `apply(T&, M)`.
  template <class M, class F>
  FieldBuilder& Property(std::string name, F apply) {
    Add(FieldInfo{std::move(name),
                  [apply](void* obj, const Json& v, ReadContext& ctx) {
                    M value{};
                    if (!ReadValue(value, v, ctx)) return false;
                    apply(*static_cast<T*>(obj), std::move(value));
                    return true;
                  },
                  &Check<M>});
    return *this;
  }

  // A member function a template may name as a handler, e.g. Action("OnClose", &Panel::OnClose).
  template <class C>
  FieldBuilder& Action(std::string name, void (C::*method)()) {
    static_assert(std::is_base_of_v<C, T> && std::is_base_of_v<Component, T>,
                  "actions are member functions of a registered component");
    info_.actions.push_back({std::move(name), [method](Component* c) {
                               if (auto* t = dynamic_cast<T*>(c)) (t->*method)();
                             }});
    return *this;
  }

  // Takes over the fields and actions of an already registered base type B.
  template <class B>
  FieldBuilder& Base() {
    static_assert(std::is_base_of_v<B, T> && !std::is_same_v<B, T>);
    const TypeInfo* base = TypeRegistry::Find<B>();
    if (!base) {
      MissingBase(TypeRegistry::NameOf(typeid(B)));
      return *this;
    }
    for (const FieldInfo& f : base->fields) {
      auto read = f.read;
      Add(FieldInfo{f.name,
                    [read](void* obj, const Json& v, ReadContext& ctx) {
                      return read(static_cast<B*>(static_cast<T*>(obj)), v, ctx);
                    },
                    f.check});
    }
    for (const ActionInfo& a : base->actions) info_.actions.push_back(a);
    return *this;
  }

 private:
  template <class M>
  static bool Check(const Json& v, ReadContext& ctx) {
    M scratch{};
    return ReadValue(scratch, v, ctx);
  }
  void Add(FieldInfo f);
  void MissingBase(const std::string& baseName);
  TypeInfo& info_;
};

namespace detail {
void AddField(TypeInfo& info, FieldInfo f);
void LogMissingBase(const TypeInfo& info, const std::string& baseName);
}  // namespace detail

template <class T>
void FieldBuilder<T>::Add(FieldInfo f) {
  detail::AddField(info_, std::move(f));
}
template <class T>
void FieldBuilder<T>::MissingBase(const std::string& baseName) {
  detail::LogMissingBase(info_, baseName);
}

template <class T, class F>
const TypeInfo* TypeRegistry::RegisterComponent(std::string name, F&& describe) {
  static_assert(std::is_base_of_v<Component, T>, "components derive from platform::Component");
  static_assert(std::is_default_constructible_v<T>, "templates create components by default");
  auto info = std::make_unique<TypeInfo>();
  info->name = std::move(name);
  info->kind = TypeKind::Component;
  info->type = typeid(T);
  info->createComponent = [] { return std::unique_ptr<Component>(MakeComponent<T>()); };
  info->fromComponent = [](Component* c) -> void* { return static_cast<T*>(c); };
  FieldBuilder<T> b(*info);
  describe(b);
  return Add(std::move(info));
}

template <class T, class F>
const TypeInfo* TypeRegistry::RegisterAsset(std::string name, F&& describe) {
  static_assert(std::is_base_of_v<DataAsset, T>, "data assets derive from platform::DataAsset");
  static_assert(std::is_default_constructible_v<T>);
  auto info = std::make_unique<TypeInfo>();
  info->name = std::move(name);
  info->kind = TypeKind::Asset;
  info->type = typeid(T);
  info->createAsset = [] { return std::shared_ptr<DataAsset>(std::make_shared<T>()); };
  info->fromAsset = [](DataAsset* a) -> void* { return static_cast<T*>(a); };
  FieldBuilder<T> b(*info);
  describe(b);
  return Add(std::move(info));
}

template <class T, class F>
const TypeInfo* TypeRegistry::RegisterRecord(std::string name, F&& describe) {
  static_assert(std::is_class_v<T> && std::is_default_constructible_v<T>);
  auto info = std::make_unique<TypeInfo>();
  info->name = std::move(name);
  info->kind = TypeKind::Record;
  info->type = typeid(T);
  FieldBuilder<T> b(*info);
  describe(b);
  return Add(std::move(info));
}

template <class E>
const TypeInfo* TypeRegistry::RegisterEnum(
    std::string name, std::initializer_list<std::pair<const char*, E>> values) {
  static_assert(std::is_enum_v<E>);
  auto info = std::make_unique<TypeInfo>();
  info->name = std::move(name);
  info->kind = TypeKind::Enum;
  info->type = typeid(E);
  for (auto& [n, v] : values) info->enumValues.emplace_back(n, static_cast<int64_t>(v));
  return Add(std::move(info));
}

}  // namespace platform

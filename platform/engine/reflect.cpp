/*
 * Turns JSON into typed C++ values with the help of registered type descriptions. A process-wide
 * registry finds a TypeInfo by name or by C++ type; ReadFields matches each JSON member to a field
 * and calls that field's reader, and records nest by coming back through ReadRecord. The readers
 * share a ReadContext, which tracks the path to the current value and keeps the first error, and
 * they signal failure by returning false. Types must be registered before values of them are read.
 * A failed read can leave earlier fields already written.
 */
#include "platform/engine/reflect.h"

#include <cxxabi.h>

#include <cmath>
#include <cstdlib>
#include <mutex>

#include "platform/engine/log.h"
#include "platform/engine/resources.h"

namespace platform {

// ---- Registry

namespace {
// The mutex guards both maps. byName owns the descriptions and byType only points at them; since
// each sits behind a unique_ptr, its address stays put as the maps grow, and lookups can return it
// after unlocking. The transparent comparator lets Find search with a string_view.
struct Registry {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<TypeInfo>, std::less<>> byName;
  std::map<std::type_index, const TypeInfo*> byType;
};
Registry& Reg() {
  // Built on first use, so types can be registered during static initialisation in whatever order
  // that happens.
  static Registry r;
  return r;
}

std::string Demangle(const char* mangled) {
  int status = 0;
  char* out = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  // If demangling fails the raw name is used, so messages still name something.
  std::string s = status == 0 && out ? out : mangled;
  // The demangler allocates with malloc, so its result needs free, which also accepts null.
  std::free(out);
  return s;
}

const char* KindName(TypeKind k) {
  switch (k) {
    case TypeKind::Component:
      return "component";
    case TypeKind::Asset:
      return "data asset";
    case TypeKind::Record:
      return "record";
    case TypeKind::Enum:
      return "enum";
  }
  return "type";
}

// "a string \"abc\"", "an array", ... for "expected X, got Y" messages.
std::string Describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case Json::value_t::string: {
      std::string s = v.get<std::string>();
      if (s.size() > 40) s = s.substr(0, 40) + "...";
      return "a string \"" + s + "\"";
    }
    case Json::value_t::array:
      return "an array";
    case Json::value_t::object:
      return "an object";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return v.dump();
    default:
      return "a " + std::string(v.type_name());
  }
}

bool Expected(ReadContext& ctx, const char* what, const Json& v) {
  // Fail returns false, so a reader can report and leave in one return statement.
  return ctx.Fail(std::string("expected ") + what + ", got " + Describe(v));
}

// JSON has no comment syntax, so members whose key starts with two slashes are skipped by the
// readers.
bool IsComment(const std::string& key) {
  return key.size() >= 2 && key[0] == '/' && key[1] == '/';
}

// Reads numbers from an array of `minN`..`maxN` elements or an object with the given member names
// (members past `required` are optional).
bool ReadFloats(const Json& v, ReadContext& ctx, float* out, size_t minN, size_t maxN,
                std::initializer_list<const char*> names, size_t required, const char* what) {
  // Slots for values that are absent keep what the caller put in `out`, so callers fill in
  // defaults first.
  if (v.is_array()) {
    if (v.size() < minN || v.size() > maxN) return Expected(ctx, what, v);
    for (size_t i = 0; i < v.size(); ++i) {
      if (!v[i].is_number()) {
        // The segment puts the element's index in the error path, so it must be in scope when the
        // failure is recorded.
        ReadContext::Segment seg(ctx, "[" + std::to_string(i) + "]");
        return Expected(ctx, "a number", v[i]);
      }
      out[i] = v[i].get<float>();
    }
    return true;
  }
  if (v.is_object()) {
    // Unknown names are looked for first, so {"x": 1, "Y": 2} complains about Y instead of a
    // missing y.
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (IsComment(it.key())) continue;
      bool known = false;
      for (const char* n : names) known = known || it.key() == n;
      if (!known) {
        ReadContext::Segment seg(ctx, it.key());
        return ctx.Fail("unknown member");
      }
    }
    size_t i = 0;
    for (const char* n : names) {
      auto it = v.find(n);
      if (it == v.end()) {
        // `i` is the place in `names`, so the required names must come first in that list.
        if (i < required) return ctx.Fail(std::string("missing member '") + n + "'");
      } else if (!it->is_number()) {
        ReadContext::Segment seg(ctx, n);
        return Expected(ctx, "a number", *it);
      } else {
        out[i] = it->get<float>();
      }
      ++i;
    }
    return true;
  }
  return Expected(ctx, what, v);
}
}  // namespace

// Registering the same name and type again returns the existing entry and discards the new one. A
// name taken by another type, or a type already known under another name, is logged and gives
// null.
const TypeInfo* TypeRegistry::Add(std::unique_ptr<TypeInfo> info) {
  auto& r = Reg();
  std::string clash;
  const TypeInfo* result = nullptr;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    auto byName = r.byName.find(info->name);
    auto byType = r.byType.find(info->type);
    if (byName != r.byName.end()) {
      if (byName->second->type == info->type) return byName->second.get();
      clash =
          "'" + info->name + "' is already registered for " + Demangle(byName->second->type.name());
    } else if (byType != r.byType.end()) {
      clash =
          Demangle(info->type.name()) + " is already registered as '" + byType->second->name + "'";
    } else {
      result = info.get();
      r.byType.emplace(info->type, result);
      // Ownership moves last: the raw pointer and the byType entry are taken while `info` still
      // holds the object.
      r.byName.emplace(info->name, std::move(info));
      return result;
    }
  }
  // Logged after the lock is released, because the mutex is not recursive and logging code that
  // asked for a type would deadlock.
  Debug::LogError("TypeRegistry: " + clash);
  return nullptr;
}

const TypeInfo* TypeRegistry::Find(std::string_view name) {
  auto& r = Reg();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.byName.find(name);
  return it == r.byName.end() ? nullptr : it->second.get();
}

const TypeInfo* TypeRegistry::Find(std::type_index type) {
  auto& r = Reg();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.byType.find(type);
  return it == r.byType.end() ? nullptr : it->second;
}

std::string TypeRegistry::NameOf(std::type_index type) {
  if (const TypeInfo* t = Find(type)) return t->name;
  // These two get readable names even when nobody registered them; other unregistered types fall
  // back to the demangled C++ name.
  if (type == typeid(GameObject)) return "GameObject";
  if (type == typeid(Transform)) return "Transform";
  return Demangle(type.name());
}

const FieldInfo* TypeInfo::FindField(std::string_view fieldName) const {
  for (const FieldInfo& f : fields)
    if (f.name == fieldName) return &f;
  return nullptr;
}

const ActionInfo* TypeInfo::FindAction(std::string_view actionName) const {
  for (const ActionInfo& a : actions)
    if (a.name == actionName) return &a;
  return nullptr;
}

// Fields are written in the order the JSON object yields them, and fields it does not mention keep
// their present values. The object must really be of the type described here, since it arrives as
// a bare pointer.
bool TypeInfo::ReadFields(void* object, const Json& value, ReadContext& ctx) const {
  if (!value.is_object()) return Expected(ctx, ("the fields of " + name).c_str(), value);
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (IsComment(it.key())) continue;
    // Covers the lookup and the nested read, so both kinds of error name this member.
    ReadContext::Segment seg(ctx, it.key());
    const FieldInfo* f = FindField(it.key());
    if (!f) return ctx.Fail("no such field in " + name);
    if (!f->read(object, it.value(), ctx)) return false;
  }
  return true;
}

// The same walk as ReadFields, but it calls each field's `check`, so a value can be vetted with no
// object to write to.
bool TypeInfo::CheckFields(const Json& value, ReadContext& ctx) const {
  if (!value.is_object()) return Expected(ctx, ("the fields of " + name).c_str(), value);
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (IsComment(it.key())) continue;
    ReadContext::Segment seg(ctx, it.key());
    const FieldInfo* f = FindField(it.key());
    if (!f) return ctx.Fail("no such field in " + name);
    if (!f->check(it.value(), ctx)) return false;
  }
  return true;
}

// ---- ReadContext

std::string ReadContext::Where() const {
  std::string s = base_;
  for (const std::string& seg : path_) {
    // "[3]" and " (Type)" attach to the segment before; a base ending in ": " takes no dot.
    if (!seg.empty() && (seg[0] == '[' || seg[0] == ' ')) {
      s += seg;
    } else {
      if (!s.empty() && s.back() != ' ') s += '.';
      s += seg;
    }
  }
  return s;
}

bool ReadContext::Fail(std::string_view message) {
  // The first failure is the deepest and most precise one; later calls from outer readers must not
  // replace it.
  if (!error_.empty()) return false;
  // A base such as "a.json: " already ends in a separator, which is trimmed so that the message
  // does not get two.
  std::string where = Where();
  while (!where.empty() && (where.back() == ' ' || where.back() == ':')) where.pop_back();
  error_ = where + ": " + std::string(message);
  return false;
}

// ---- TemplateRef

std::shared_ptr<const Template> TemplateRef::Get() const {
  // An empty path is a legitimate null reference, so nothing is logged here.
  if (path_.empty()) return nullptr;
  return Resources::LoadTemplate(path_);
}

GameObject* TemplateRef::Instantiate(const Vector3* position, Transform* parent) const {
  auto t = Get();
  if (!t) {
    // Only the empty reference is reported here; a path that gave no template returns null without
    // a message from this method.
    if (path_.empty()) Debug::LogError("Resources: instantiating an empty template reference");
    return nullptr;
  }
  return Resources::Instantiate(*t, position, parent);
}

// ---- Value readers

namespace detail {

void AddField(TypeInfo& info, FieldInfo f) {
  // The first registration of a name wins; a later one is logged and dropped.
  if (info.FindField(f.name)) {
    Debug::LogError("TypeRegistry: " + info.name + " registers the field '" + f.name + "' twice");
    return;
  }
  info.fields.push_back(std::move(f));
}

// A base type has to be registered before a type that takes over its fields.
void LogMissingBase(const TypeInfo& info, const std::string& baseName) {
  Debug::LogError("TypeRegistry: " + info.name + " takes the fields of " + baseName +
                  ", which is not registered yet");
}

bool ReadBool(bool& out, const Json& v, ReadContext& ctx) {
  if (!v.is_boolean()) return Expected(ctx, "true or false", v);
  out = v.get<bool>();
  return true;
}

// Accepts whole numbers within [lo, hi], however they are stored; `out` is untouched on failure.
bool ReadInteger(int64_t& out, const Json& v, ReadContext& ctx, int64_t lo, int64_t hi) {
  int64_t value = 0;
  // Tested first because is_number_integer() is true for unsigned values as well.
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    // Must come before the cast, which would turn such a value negative.
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return ctx.Fail(v.dump() + " is out of range");
    value = static_cast<int64_t>(u);
  } else if (v.is_number_integer()) {
    value = v.get<int64_t>();
  } else if (v.is_number_float()) {
    double d = v.get<double>();
    // 3.0 and 1e3 pass as 3 and 1000, while 2.5 is refused. The limit lies below 2^63, about
    // 9.22e18, so the cast cannot overflow.
    if (!std::isfinite(d) || std::floor(d) != d || std::fabs(d) > 9.0e18)
      return Expected(ctx, "an integer", v);
    value = static_cast<int64_t>(d);
  } else {
    return Expected(ctx, "an integer", v);
  }
  if (value < lo || value > hi)
    return ctx.Fail(std::to_string(value) + " is out of range [" + std::to_string(lo) + ", " +
                    std::to_string(hi) + "]");
  out = value;
  return true;
}

bool ReadUnsigned(uint64_t& out, const Json& v, ReadContext& ctx, uint64_t hi) {
  uint64_t value = 0;
  if (v.is_number_unsigned()) {
    value = v.get<uint64_t>();
  } else if (v.is_number_integer()) {
    // Unsigned values were taken above, and a parser stores a signed integer only for a number
    // written with a minus sign.
    return ctx.Fail(v.dump() + " is out of range [0, " + std::to_string(hi) + "]");
  } else if (v.is_number_float()) {
    double d = v.get<double>();
    if (!std::isfinite(d) || std::floor(d) != d) return Expected(ctx, "an integer", v);
    // The limit lies just below 2^64, about 1.845e19, which keeps the cast defined.
    if (d < 0 || d > 1.8e19) return ctx.Fail(v.dump() + " is out of range");
    value = static_cast<uint64_t>(d);
  } else {
    return Expected(ctx, "an integer", v);
  }
  if (value > hi)
    return ctx.Fail(std::to_string(value) + " is out of range [0, " + std::to_string(hi) + "]");
  out = value;
  return true;
}

bool ReadNumber(double& out, const Json& v, ReadContext& ctx) {
  if (!v.is_number()) return Expected(ctx, "a number", v);
  out = v.get<double>();
  return true;
}

bool ReadString(std::string& out, const Json& v, ReadContext& ctx) {
  if (!v.is_string()) return Expected(ctx, "a string", v);
  out = v.get<std::string>();
  return true;
}

bool ReadVector2(Vector2& out, const Json& v, ReadContext& ctx) {
  float f[2] = {0, 0};
  if (!ReadFloats(v, ctx, f, 2, 2, {"x", "y"}, 2, "a vector [x, y]")) return false;
  out = {f[0], f[1]};
  return true;
}

bool ReadVector3(Vector3& out, const Json& v, ReadContext& ctx) {
  float f[3] = {0, 0, 0};
  // Two values are enough: [4, 5] reads as (4, 5, 0), and an object may leave out z.
  if (!ReadFloats(v, ctx, f, 2, 3, {"x", "y", "z"}, 2, "a vector [x, y, z]")) return false;
  out = {f[0], f[1], f[2]};
  return true;
}

// The JSON form picks the meaning: a number is a turn about z, an object holds raw components, and
// an array holds Euler angles.
bool ReadQuaternion(Quaternion& out, const Json& v, ReadContext& ctx) {
  if (v.is_number()) {  // a turn about z, the usual case on a 2D board
    out = Quaternion::Euler(0, 0, v.get<float>());
    return true;
  }
  if (v.is_object()) {
    float f[4] = {0, 0, 0, 1};
    if (!ReadFloats(v, ctx, f, 4, 4, {"x", "y", "z", "w"}, 4, "a quaternion")) return false;
    Quaternion q{f[0], f[1], f[2], f[3]};
    // Compares the squared length, so anything shorter than 1e-6 is refused; it has no direction
    // to normalise.
    if (q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w < 1e-12f)
      return ctx.Fail("a quaternion of zero length");
    out = q.normalized();
    return true;
  }
  float f[3] = {0, 0, 0};
  // Objects were handled above, so no member names are needed; any other kind of value fails here.
  if (!ReadFloats(v, ctx, f, 3, 3, {}, 0, "Euler angles [x, y, z] in degrees")) return false;
  out = Quaternion::Euler(f[0], f[1], f[2]);
  return true;
}

bool ReadColor(Color& out, const Json& v, ReadContext& ctx) {
  if (v.is_string()) {
    std::string s = v.get<std::string>();
    if (!Color::FromHex(s.c_str(), out))
      return Expected(ctx, "a colour \"#RRGGBB\" or \"#RRGGBBAA\"", v);
    return true;
  }
  // Alpha starts at 1, so [1, 0, 0] is an opaque red.
  float f[4] = {1, 1, 1, 1};
  if (!ReadFloats(v, ctx, f, 3, 4, {"r", "g", "b", "a"}, 3,
                  "a colour \"#RRGGBB[AA]\" or [r, g, b, a]"))
    return false;
  out = {f[0], f[1], f[2], f[3]};
  return true;
}

bool ReadRect(Rect& out, const Json& v, ReadContext& ctx) {
  float f[4] = {0, 0, 0, 0};
  if (!ReadFloats(v, ctx, f, 4, 4, {"x", "y", "width", "height"}, 4,
                  "a rect [x, y, width, height]"))
    return false;
  out = {f[0], f[1], f[2], f[3]};
  return true;
}

bool ReadEnum(int64_t& out, std::type_index type, const Json& v, ReadContext& ctx) {
  const TypeInfo* info = TypeRegistry::Find(type);
  // A type registered as something other than an enum has no value names to offer, so it is
  // treated as unregistered.
  if (info && info->kind != TypeKind::Enum) info = nullptr;
  if (v.is_string()) {
    std::string name = v.get<std::string>();
    if (!info) return Expected(ctx, "an integer (the enum has no registered names)", v);
    for (auto& [n, value] : info->enumValues)
      if (n == name) {
        out = value;
        return true;
      }
    std::string names;
    for (auto& [n, value] : info->enumValues) names += (names.empty() ? "" : ", ") + n;
    return ctx.Fail("unknown " + info->name + " '" + name + "' (one of " + names + ")");
  }
  if (v.is_number()) {
    // Numbers need only fit 32 bits; they are not compared with the registered values.
    return ReadInteger(out, v, ctx, std::numeric_limits<int32_t>::min(),
                       std::numeric_limits<int32_t>::max());
  }
  // The temporary string behind c_str() lives until the whole return expression ends, long enough
  // for Expected to copy it into the message.
  return Expected(ctx, info ? ("a " + info->name + " name or an integer").c_str() : "an integer",
                  v);
}

bool ReadTemplateRef(TemplateRef& out, const Json& v, ReadContext& ctx) {
  if (v.is_null()) {
    out = TemplateRef();
    return true;
  }
  if (!v.is_string()) return Expected(ctx, "a template resource path or null", v);
  std::string path = v.get<std::string>();
  if (path.empty()) {
    out = TemplateRef();
    return true;
  }
  // Only asks whether the path exists; LoadTemplate is left to TemplateRef::Get.
  if (!Resources::Exists(path)) return ctx.Fail("no template at '" + path + "'");
  out = TemplateRef(std::move(path));
  return true;
}

bool ReadAssetRef(std::shared_ptr<DataAsset>& out, std::type_index wanted, const Json& v,
                  ReadContext& ctx) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  if (!v.is_string()) return Expected(ctx, "a data asset resource path or null", v);
  std::string path = v.get<std::string>();
  if (path.empty()) {
    out.reset();
    return true;
  }
  // Unlike a template reference, the asset is loaded right here, and a failure leaves `out` null.
  out = Resources::LoadAsset(path, wanted);
  if (!out) return ctx.Fail("cannot load the " + TypeRegistry::NameOf(wanted) + " '" + path + "'");
  return true;
}

bool FailAssetType(ReadContext& ctx, const DataAsset& asset, std::type_index wanted) {
  return ctx.Fail("'" + asset.resourcePath() + "' is a " + TypeRegistry::NameOf(typeid(asset)) +
                  ", not a " + TypeRegistry::NameOf(wanted));
}

// `out` must point to an object of exactly `type`. The context is passed on, so errors inside
// nested records carry the full path.
bool ReadRecord(void* out, std::type_index type, const Json& v, ReadContext& ctx) {
  const TypeInfo* info = TypeRegistry::Find(type);
  if (!info || info->kind != TypeKind::Record) {
    return ctx.Fail(
        TypeRegistry::NameOf(type) +
        (info ? " is a " + std::string(KindName(info->kind)) : std::string(" is not registered")) +
        ", not a record");
  }
  return info->ReadFields(out, v, ctx);
}

bool BeginArray(const Json& v, ReadContext& ctx) {
  return v.is_array() ? true : Expected(ctx, "an array", v);
}

bool BeginObject(const Json& v, ReadContext& ctx) {
  return v.is_object() ? true : Expected(ctx, "an object", v);
}

// For null this succeeds without touching `out`, so callers must look at `isNull` before using the
// target.
bool ReadRef(const Json& v, ReadContext& ctx, RefTarget& out, bool& isNull) {
  isNull = v.is_null();
  if (isNull) return true;
  if (!v.is_object() || !v.contains("ref"))
    return Expected(ctx, "a reference {\"ref\": id} or null", v);
  std::string id, component;
  int index = 0;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& k = it.key();
    if (IsComment(k)) continue;
    ReadContext::Segment seg(ctx, k);
    if (k == "ref") {
      if (!it->is_string() || it->get<std::string>().empty())
        return Expected(ctx, "an object id", *it);
      id = it->get<std::string>();
    } else if (k == "component") {
      if (!it->is_string()) return Expected(ctx, "a component type name", *it);
      component = it->get<std::string>();
    } else if (k == "index") {
      int64_t i = 0;
      // The range refuses negative indices and caps them at 1048576, so the cast to int keeps the
      // value. Without this member the index is 0.
      if (!ReadInteger(i, *it, ctx, 0, 1 << 20)) return false;
      index = static_cast<int>(i);
    } else {
      return ctx.Fail("unknown member of a reference");
    }
  }
  // Tested after the members, so a malformed reference reports its own mistake first; null
  // references are accepted even without a resolver.
  if (!ctx.refs()) return ctx.Fail("object references are only allowed in templates");
  std::string error;
  if (!ctx.refs()->Resolve(id, component, index, out, error)) return ctx.Fail(error);
  // Kept for FailCast, which may need to name the target later: id "door" with component "Hinge"
  // gives 'door' (Hinge).
  out.description = "'" + id + "'" + (component.empty() ? "" : " (" + component + ")");
  return true;
}

bool FailCast(ReadContext& ctx, const RefTarget& target, std::type_index wanted) {
  std::string want = TypeRegistry::NameOf(wanted);
  // With a component found, typeid on the dereferenced pointer gives its actual derived type for
  // the message; otherwise the message says the object lacks the wanted type.
  if (target.component)
    return ctx.Fail(target.description + " is a " +
                    TypeRegistry::NameOf(typeid(*target.component)) + ", not a " + want);
  return ctx.Fail(target.description + " has no " + want);
}

}  // namespace detail
}  // namespace platform

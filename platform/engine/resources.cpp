/*
 * Turns JSON files under the assets root into cached templates and data assets, and builds live
 * object trees from the templates. Loading a template parses its document into a Node tree, loads
 * nested templates recursively, indexes ids and trial-reads the field values, so that bad content
 * fails before objects are made. Instantiating walks that tree twice: Builder first creates
 * objects and components and records ids in Scopes, then writes the field values once references
 * can be resolved. The caches, the root folder and the stack of paths being loaded sit in one
 * State behind a recursive mutex; functions with Locked in their name expect the caller to hold
 * it. Building itself runs outside that lock.
 */
#include "platform/engine/resources.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/engine/engine.h"
#include "platform/engine/log.h"

namespace platform {

// ---- Parsed template

namespace {

// An unset optional means the document did not mention the property, so ApplyProps leaves the
// object's present value alone. Nested instances and overrides depend on this to change one
// property without resetting the others.
struct ObjectProps {
  std::optional<std::string> name, tag;
  std::optional<int> layer;
  std::optional<bool> active;
  std::optional<Vector3> position, scale;
  std::optional<Quaternion> rotation;
};

struct FieldSpec {
  const FieldInfo* field = nullptr;
  Json value;
  std::string where;  // location of the owning component, for messages
};

struct ComponentSpec {
  const TypeInfo* type = nullptr;
  std::string id;
  std::optional<bool> enabled;
  std::vector<FieldSpec> fields;
};

// Changes to one object or component inside a nested template instance.
struct OverrideSpec {
  std::string target;  // id path inside the nested template; empty = its root
  const TypeInfo* type = nullptr;
  // Counts only components of the named type on the target object, so 1 picks the second one of
  // that type.
  int index = 0;
  ObjectProps props;
  std::optional<bool> enabled;
  std::vector<FieldSpec> fields;
  std::string where;
};

// When nested is set, the object comes from the other template; the components and children listed
// here are then added to that instance's root, after props and overrides have been applied.
struct Node {
  std::string id;
  ObjectProps props;
  std::shared_ptr<const Template> nested;  // set when this node is an instance of another template
  std::vector<ComponentSpec> components;
  std::vector<Node> children;
  std::vector<OverrideSpec> overrides;
};

// For an object id, node is that object. For a component id, node is the object that owns the
// component and component is true, which stops FindId from descending through it.
struct IdEntry {
  const Node* node = nullptr;
  bool component = false;
};

// Keys that start with two slashes are notes for human readers; the parsers skip them, whatever
// their value is.
bool IsComment(const std::string& key) {
  return key.size() >= 2 && key[0] == '/' && key[1] == '/';
}

// Gives "crate" for "props/crate", and the whole string when there is no slash.
std::string LastSegment(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

// The ids map points at nodes inside root, so the tree must not be copied, moved or resized once
// ids are collected. Holding Data through a unique_ptr keeps those addresses fixed while ownership
// passes to Template.
struct Template::Data {
  std::string path;
  std::string rootName;
  Node root;
  std::map<std::string, IdEntry, std::less<>> ids;
  size_t objectCount = 0;
};

Template::Template(std::unique_ptr<Data> data) : data_(std::move(data)) {}
// Defined here because destroying the unique_ptr needs Data to be a complete type.
Template::~Template() = default;
const std::string& Template::path() const {
  return data_->path;
}
const std::string& Template::rootName() const {
  return data_->rootName;
}
size_t Template::objectCount() const {
  return data_->objectCount;
}

// ---- Cache state

namespace {

// Shared by all loading functions. The mutex is recursive because loading can re-enter Resources
// on the same thread, for example when an asset's OnLoad loads something else; a plain mutex would
// deadlock there.
struct State {
  std::recursive_mutex mutex;
  std::string root = ASSETS_DIR;
  // The transparent std::less<> comparator lets a string_view be looked up without building a
  // std::string first.
  std::map<std::string, std::shared_ptr<const Template>, std::less<>> templates;
  std::map<std::string, std::shared_ptr<DataAsset>, std::less<>> assets;
  // Holds a second reference to each cached asset, in the order loads finished. UnloadUnusedAssets
  // relies on the count of exactly two cache references, so both containers must be changed
  // together.
  std::vector<std::shared_ptr<DataAsset>> assetOrder;
  std::vector<std::string> loading;  // paths being loaded, outermost first
};
// A function-local static is built on first use, so calls made during static initialisation of
// other sources still find a ready State.
State& S() {
  static State s;
  return s;
}

// Accepts only relative, slash-separated paths without empty, "." or ".." segments. This also
// gives each resource one spelling, which matters because the caches are keyed by the path text.
bool CheckPath(std::string_view path, std::string& error) {
  auto bad = [&](const char* why) {
    error = std::string(path) + ": " + why;
    return false;
  };
  if (path.empty()) return bad("empty resource path");
  if (path.front() == '/') return bad("a resource path is relative to the assets root");
  if (path.find('\\') != std::string_view::npos) return bad("a resource path uses '/'");
  size_t start = 0;
  // The bound is inclusive so that a trailing slash is caught: for "a/", start becomes 2, equal to
  // the size, and the last segment is empty and rejected. For "a", start also becomes 2, but the
  // size is 1 and the loop ends.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view seg = path.substr(start, end - start);
    if (seg.empty() || seg == "." || seg == "..") return bad("malformed resource path");
    start = end + 1;
  }
  return true;
}

// Maps "props/crate" to the root followed by "/props/crate.json". It does not check the path, so
// callers that open the file run CheckPath first.
std::string FilePathLocked(std::string_view path) {
  return S().root + "/" + std::string(path) + ".json";
}

// Fills error and leaves text untouched on failure. Logging is left to the caller, so a nested
// load can report its failure in context.
bool ReadText(std::string_view path, std::string& text, std::string& error) {
  if (!CheckPath(path, error)) return false;
  std::string file = FilePathLocked(path);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    error = std::string(path) + ": resource not found (no " + file + ")";
    return false;
  }
  std::ifstream in(file, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  // A stream that failed to open is neither good nor at end of file, so it is reported here. An
  // empty file passes: inserting nothing sets the fail bit on ss, not on in, and the text is
  // simply empty.
  if (!in.good() && !in.eof()) {
    error = std::string(path) + ": cannot read " + file;
    return false;
  }
  text = ss.str();
  return true;
}

bool ReadDocument(std::string_view path, Json& doc, std::string& error) {
  std::string text;
  if (!ReadText(path, text, error)) return false;
  // The throwing form of parse is used because its exception text carries the line and column that
  // go into the error message.
  try {
    doc = Json::parse(text);
  } catch (const Json::parse_error& e) {
    std::string what = e.what();
    // Drop nlohmann's "[json.exception.parse_error.101] " prefix; keep line and column.
    if (size_t close = what.find("] ");
        what.rfind("[json.exception", 0) == 0 && close != std::string::npos)
      what = what.substr(close + 2);
    error = std::string(path) + ": malformed JSON: " + what;
    return false;
  }
  return true;
}

// A cycle among templates or assets: the path is already being loaded further out.
bool CheckCycle(std::string_view path, std::string& error) {
  // Templates and assets share one stack, held outermost first. With a loading b and b asking for
  // a, the search finds a at the front and the message reads "a: refers to itself (a -> b -> a)".
  auto& loading = S().loading;
  auto it = std::find(loading.begin(), loading.end(), path);
  if (it == loading.end()) return true;
  std::string chain;
  for (; it != loading.end(); ++it) chain += *it + " -> ";
  error = std::string(path) + ": refers to itself (" + chain + std::string(path) + ")";
  return false;
}

// Keeps a path on the loading stack for one scope and removes it on early return or exception.
// Create it only after CheckCycle has passed, or the path would find itself and count as a cycle.
struct LoadingMark {
  explicit LoadingMark(std::string_view p) { S().loading.emplace_back(p); }
  ~LoadingMark() { S().loading.pop_back(); }
};

// Finds an id path ("a" or "rope/link3") among a template's ids.
bool FindId(const Template::Data& d, std::string_view id, const IdEntry*& out, std::string& error,
            std::string_view fullId = {}) {
  // The outermost call supplies no fullId, so id is taken as the full path. It is passed down
  // unchanged, which lets an error deep in the recursion quote the whole path while id shrinks.
  if (fullId.empty()) fullId = id;
  std::string in =
      fullId.find('/') == std::string_view::npos ? "" : " (in '" + std::string(fullId) + "')";
  size_t slash = id.find('/');
  // Without a slash the length is npos, and substr then returns the whole id.
  std::string_view head = id.substr(0, slash);
  auto it = d.ids.find(head);
  if (it == d.ids.end()) {
    error = "no object with id '" + std::string(head) + "'" + in;
    return false;
  }
  if (slash == std::string_view::npos) {
    out = &it->second;
    return true;
  }
  if (it->second.component || !it->second.node->nested) {
    error = "'" + std::string(head) + "' is not a template instance" + in;
    return false;
  }
  // For "rope/link3", this call has matched "rope" in the present template, and the recursion
  // looks up "link3" in the ids of the template that "rope" is an instance of.
  return FindId(it->second.node->nested->data(), id.substr(slash + 1), out, error, fullId);
}

// An empty name means the reference is to the object itself. "Transform" is let through without a
// registry lookup, matching its special handling in PickComponent and FindComponentNamed.
bool CheckComponentName(const std::string& name, std::string& error) {
  if (name.empty() || name == "Transform") return true;
  const TypeInfo* t = TypeRegistry::Find(name);
  if (t && t->kind == TypeKind::Component) return true;
  error = "unknown component type '" + name + "'";
  return false;
}

// While a template is parsed, references must name an existing id.
class ParseResolver : public RefResolver {
 public:
  explicit ParseResolver(const Template::Data& d) : d_(d) {}
  bool validating() const override { return true; }
  // Leaves out untouched, since no live objects exist at this stage. Only the id and the component
  // type name are checked; whether the object really has that component, and at which index, is
  // settled by PickComponent during instantiation.
  bool Resolve(const std::string& id, const std::string& componentName, int /*index*/,
               RefTarget& /*out*/, std::string& error) override {
    const IdEntry* e = nullptr;
    return FindId(d_, id, e, error) && CheckComponentName(componentName, error);
  }

 private:
  const Template::Data& d_;
};

// Declared ahead because loading and parsing are mutually recursive: ParseNode loads the nested
// template, which creates another TemplateParser.
std::shared_ptr<const Template> LoadTemplateLocked(std::string_view path, std::string& error);

class TemplateParser {
 public:
  // The context prefix is taken from d.path, so the path must be filled in before the parser is
  // constructed.
  TemplateParser(Template::Data& d) : d_(d), ctx_(d.path + ": ") {}

  const std::string& error() const { return ctx_.error(); }

  // The order matters. Ids are collected only when the tree is complete, because the index stores
  // node addresses that a growing vector would invalidate, and Validate needs the full index to
  // accept references to nodes that come later in the document.
  bool Parse(const Json& doc) {
    if (!ParseNode(doc, d_.root, true)) return false;
    // The root's own name wins, then the name of the template it is based on, then the last path
    // segment, such as "crate" for "props/crate".
    d_.rootName = d_.root.props.name.value_or(d_.root.nested ? d_.root.nested->rootName()
                                                             : LastSegment(d_.path));
    // Only a plain root gets the derived name stored. A nested root has already been named by its
    // own template when it is built, so its property can stay unset.
    if (!d_.root.nested && !d_.root.props.name) d_.root.props.name = d_.rootName;
    d_.objectCount = Count(d_.root);
    if (!CollectIds(d_.root)) return false;
    return Validate(d_.root);
  }

 private:
  using Seg = ReadContext::Segment;

  // Handles the keys that nodes and overrides have in common. An unknown key is not an error here:
  // it returns true with handled false, and the caller goes on to try its own keys.
  bool ParseProps(const std::string& key, const Json& v, ObjectProps& p, bool& handled) {
    handled = true;
    Seg seg(ctx_, key);
    if (key == "name") {
      std::string s;
      if (!ReadValue(s, v, ctx_)) return false;
      p.name = std::move(s);
    } else if (key == "tag") {
      std::string s;
      if (!ReadValue(s, v, ctx_)) return false;
      p.tag = std::move(s);
    } else if (key == "layer") {
      if (v.is_string()) {
        // Layer names are turned into numbers once, at load time, and a negative result means the
        // name is unknown.
        int l = LayerMask::NameToLayer(v.get<std::string>());
        if (l < 0) return ctx_.Fail("unknown layer '" + v.get<std::string>() + "'");
        p.layer = l;
      } else {
        int l = 0;
        if (!v.is_number()) return ctx_.Fail("expected a layer name or number, got " + v.dump());
        if (!ReadValue(l, v, ctx_)) return false;
        if (l < 0 || l >= LayerMask::kMaxLayers)
          return ctx_.Fail("layer " + v.dump() + " is out of range [0, 31]");
        p.layer = l;
      }
    } else if (key == "active") {
      bool b = true;
      if (!ReadValue(b, v, ctx_)) return false;
      p.active = b;
    } else if (key == "transform") {
      if (!v.is_object()) return ctx_.Fail("expected an object with position, rotation, scale");
      // Members that are absent stay unset, so a transform giving only a position keeps the
      // rotation and scale the object already has.
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (IsComment(it.key())) continue;
        Seg s2(ctx_, it.key());
        if (it.key() == "position") {
          Vector3 x;
          if (!ReadValue(x, *it, ctx_)) return false;
          p.position = x;
        } else if (it.key() == "rotation") {
          Quaternion q;
          if (!ReadValue(q, *it, ctx_)) return false;
          p.rotation = q;
        } else if (it.key() == "scale") {
          Vector3 x;
          if (!ReadValue(x, *it, ctx_)) return false;
          p.scale = x;
        } else {
          return ctx_.Fail("unknown transform member (position, rotation, scale)");
        }
      }
    } else {
      handled = false;
    }
    return true;
  }

  bool ParseNode(const Json& j, Node& n, bool isRoot) {
    if (!j.is_object()) return ctx_.Fail("expected an object, got " + j.dump().substr(0, 40));
    // The template key is read before the others, whatever their order in the document, because
    // overrides are accepted and checked only against a loaded nested template.
    if (auto t = j.find("template"); t != j.end()) {
      Seg seg(ctx_, "template");
      if (!t->is_string() || t->get<std::string>().empty())
        return ctx_.Fail("expected a template resource path");
      std::string nestedError;
      n.nested = LoadTemplateLocked(t->get<std::string>(), nestedError);
      if (!n.nested) {
        // The outer error says only that the nested template does not load, so the detailed cause
        // is logged here. With c failing inside b inside a, the log shows c's cause first, then
        // b's failure, and LoadTemplate finally logs a's.
        if (!nestedError.empty()) Debug::LogError(nestedError);
        return ctx_.Fail("template '" + t->get<std::string>() + "' does not load");
      }
    }
    for (auto it = j.begin(); it != j.end(); ++it) {
      const std::string& key = it.key();
      if (IsComment(key) || key == "template") continue;
      bool handled = false;
      if (!ParseProps(key, *it, n.props, handled)) return false;
      if (handled) continue;
      Seg seg(ctx_, key);
      if (key == "id") {
        if (!ParseId(*it, n.id)) return false;
      } else if (key == "components") {
        if (!it->is_array()) return ctx_.Fail("expected an array of components");
        n.components.resize(it->size());
        for (size_t i = 0; i < it->size(); ++i)
          if (!ParseComponent((*it)[i], i, n.components[i])) return false;
      } else if (key == "children") {
        if (!it->is_array()) return ctx_.Fail("expected an array of objects");
        // Sized up front so that each child is parsed in its final place, with no reallocation
        // while references to the elements are in use.
        n.children.resize(it->size());
        for (size_t i = 0; i < it->size(); ++i) {
          Seg s2(ctx_, "[" + std::to_string(i) + "]");
          if (!ParseNode((*it)[i], n.children[i], false)) return false;
        }
      } else if (key == "overrides" && n.nested) {
        if (!it->is_array()) return ctx_.Fail("expected an array of overrides");
        n.overrides.resize(it->size());
        for (size_t i = 0; i < it->size(); ++i) {
          Seg s2(ctx_, "[" + std::to_string(i) + "]");
          if (!ParseOverride((*it)[i], *n.nested, n.overrides[i])) return false;
        }
      } else {
        return ctx_.Fail(key == "overrides" ? "overrides belong to a node with \"template\""
                                            : "unknown key");
      }
    }
    // A nested instance keeps its name unset so that it inherits the one from its template, and a
    // root is named by Parse instead. Only plain children fall back to the default.
    if (!n.nested && !isRoot && !n.props.name) n.props.name = "GameObject";
    return true;
  }

  bool ParseId(const Json& v, std::string& out) {
    if (!v.is_string() || v.get<std::string>().empty()) return ctx_.Fail("expected a non-empty id");
    out = v.get<std::string>();
    // The slash separates levels in an id path, so an id containing one could not be told apart
    // from a path into a nested instance.
    if (out.find('/') != std::string::npos) return ctx_.Fail("an id may not contain '/'");
    return true;
  }

  // Stores the matched field with its raw JSON value. Values are not converted yet, since
  // references may name ids that have not been collected; CheckSpecs and later ApplyFields read
  // them.
  bool ParseFields(const Json& v, const TypeInfo& type, std::vector<FieldSpec>& out) {
    if (!v.is_object()) return ctx_.Fail("expected an object of fields");
    std::string where = ctx_.Where();
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (IsComment(it.key())) continue;
      const FieldInfo* f = type.FindField(it.key());
      if (!f) {
        Seg seg(ctx_, it.key());
        return ctx_.Fail("no such field in " + type.name);
      }
      out.push_back(FieldSpec{f, *it, where});
    }
    return true;
  }

  bool FindComponentType(const Json& v, const TypeInfo*& out) {
    if (!v.is_string()) return ctx_.Fail("expected a component type name");
    out = TypeRegistry::Find(v.get<std::string>());
    if (!out || out->kind != TypeKind::Component)
      return ctx_.Fail("unknown component type '" + v.get<std::string>() + "'");
    return true;
  }

  bool ParseComponent(const Json& j, size_t i, ComponentSpec& c) {
    std::string index = "[" + std::to_string(i) + "]";
    if (!j.is_object() || !j.contains("type")) {
      Seg seg(ctx_, index);
      return ctx_.Fail("expected an object with a \"type\"");
    }
    // The type is resolved before the other keys because ParseFields needs it to look up field
    // names, and it lets later errors show the component type next to the index.
    const Json& type = j["type"];
    {
      Seg seg(ctx_, index);
      Seg s2(ctx_, "type");
      if (!FindComponentType(type, c.type)) return false;
    }
    Seg seg(ctx_, index);
    Seg typed(ctx_, " (" + c.type->name + ")");
    for (auto it = j.begin(); it != j.end(); ++it) {
      const std::string& key = it.key();
      if (IsComment(key) || key == "type") continue;
      if (key == "fields") {
        if (!ParseFields(*it, *c.type, c.fields)) return false;
        continue;
      }
      Seg s2(ctx_, key);
      if (key == "id") {
        if (!ParseId(*it, c.id)) return false;
      } else if (key == "enabled") {
        bool b = true;
        if (!ReadValue(b, *it, ctx_)) return false;
        c.enabled = b;
      } else {
        return ctx_.Fail("unknown key (type, id, enabled, fields)");
      }
    }
    return true;
  }

  // Checks the target against the nested template straight away, so a misspelled id fails the load
  // of the template that contains the override. Without a component, an override may change only
  // object properties.
  bool ParseOverride(const Json& j, const Template& nested, OverrideSpec& o) {
    if (!j.is_object()) return ctx_.Fail("expected an object");
    if (auto t = j.find("target"); t != j.end()) {
      Seg seg(ctx_, "target");
      if (!t->is_string() || t->get<std::string>().empty())
        return ctx_.Fail("expected an id inside the template");
      o.target = t->get<std::string>();
      const IdEntry* e = nullptr;
      std::string error;
      if (!FindId(nested.data(), o.target, e, error))
        return ctx_.Fail(error + " in " + nested.path());
    }
    if (auto t = j.find("component"); t != j.end()) {
      Seg seg(ctx_, "component");
      if (!FindComponentType(*t, o.type)) return false;
    }
    // The component segment must stay open until the function returns, yet exists only when a type
    // was given; the optional provides both.
    std::optional<Seg> typed;
    if (o.type) typed.emplace(ctx_, " (" + o.type->name + ")");
    o.where = ctx_.Where();
    for (auto it = j.begin(); it != j.end(); ++it) {
      const std::string& key = it.key();
      if (IsComment(key) || key == "target" || key == "component") continue;
      bool handled = false;
      if (!ParseProps(key, *it, o.props, handled)) return false;
      if (handled) continue;
      if (key == "fields" && o.type) {
        if (!ParseFields(*it, *o.type, o.fields)) return false;
        continue;
      }
      Seg seg(ctx_, key);
      if (key == "index" && o.type) {
        if (!ReadValue(o.index, *it, ctx_)) return false;
        if (o.index < 0) return ctx_.Fail("expected an index of 0 or more");
      } else if (key == "enabled" && o.type) {
        bool b = true;
        if (!ReadValue(b, *it, ctx_)) return false;
        o.enabled = b;
      } else if (key == "fields" || key == "index" || key == "enabled") {
        return ctx_.Fail("needs a \"component\"");
      } else {
        return ctx_.Fail("unknown key");
      }
    }
    return true;
  }

  // A nested node contributes the whole count of its template instead of 1, because that
  // template's root stands in for the node. An instance of a 4-object template with 2 plain
  // children counts 4 + 2 = 6.
  static size_t Count(const Node& n) {
    size_t c = n.nested ? n.nested->objectCount() : 1;
    for (const Node& ch : n.children) c += Count(ch);
    return c;
  }

  // Objects and components share one id space, so a component may not reuse an object's id. An
  // empty id means none was given and is not indexed.
  bool AddId(const std::string& id, IdEntry e) {
    if (id.empty()) return true;
    if (!d_.ids.emplace(id, e).second) return ctx_.Fail("the id '" + id + "' is used twice");
    return true;
  }

  // Ids inside nested templates are left out; they are reached through the instance's id. Two
  // instances of the same template therefore do not clash, provided their own ids differ.
  bool CollectIds(const Node& n) {
    if (!AddId(n.id, {&n, false})) return false;
    for (const ComponentSpec& c : n.components)
      if (!AddId(c.id, {&n, true})) return false;
    for (const Node& ch : n.children)
      if (!CollectIds(ch)) return false;
    return true;
  }

  // Every field value is read once into a scratch value, so wrong types, unknown enum names,
  // missing assets and dangling references fail here rather than half way through an instance.
  bool CheckSpecs(const std::vector<FieldSpec>& fields, RefResolver& r) {
    for (const FieldSpec& f : fields) {
      // Each value gets a fresh context carrying the location saved by ParseFields, since the
      // parser's own segments have closed by now. That is why failures land in error_ and not in
      // ctx_.
      ReadContext c(f.where, &r);
      ReadContext::Segment seg(c, f.field->name);
      if (!f.field->check(f.value, c)) {
        error_ = c.error();
        return false;
      }
    }
    return true;
  }

  // Override values are checked against the ids of this template, not the nested one, which
  // matches the outer scope ApplyOverride gives them. Nested templates are not walked, because
  // they were validated by their own load.
  bool Validate(const Node& n) {
    ParseResolver r(d_);
    for (const ComponentSpec& c : n.components)
      if (!CheckSpecs(c.fields, r)) return false;
    for (const OverrideSpec& o : n.overrides)
      if (!CheckSpecs(o.fields, r)) return false;
    for (const Node& ch : n.children)
      if (!Validate(ch)) return false;
    return true;
  }

 public:
  std::string TakeError() { return error_.empty() ? ctx_.error() : error_; }

 private:
  Template::Data& d_;
  ReadContext ctx_;
  std::string error_;
};

// Returns the cached template, or loads and caches it. A failed load is not cached, so the next
// request reads the file again.
std::shared_ptr<const Template> LoadTemplateLocked(std::string_view path, std::string& error) {
  auto& s = S();
  if (auto it = s.templates.find(path); it != s.templates.end()) return it->second;
  if (!CheckCycle(path, error)) return nullptr;
  Json doc;
  if (!ReadDocument(path, doc, error)) return nullptr;
  auto data = std::make_unique<Template::Data>();
  data->path = std::string(path);
  bool ok;
  TemplateParser parser(*data);
  {
    // The mark spans parsing and validation, so both nested templates and assets requested while
    // checking fields are seen by CheckCycle.
    LoadingMark mark(path);
    ok = parser.Parse(doc);
  }
  if (!ok) {
    error = parser.TakeError();
    return nullptr;
  }
  auto t = std::make_shared<const Template>(std::move(data));
  s.templates.emplace(std::string(path), t);
  return t;
}

// ---- Instantiation

struct Scope {
  std::map<std::string, RefTarget, std::less<>> ids;
  std::map<std::string, Scope*, std::less<>> nested;
};

Component* FindComponentNamed(GameObject* go, const std::string& name, int index) {
  if (name == "Transform") return index == 0 ? go->transform() : nullptr;
  int k = 0;
  for (auto& c : go->components()) {
    if (c->IsPendingDestroy()) continue;
    const TypeInfo* t = TypeRegistry::Find(typeid(*c));
    // The counter advances only on a match with the exact registered type. For components A, B, A
    // and index 1, the first A compares 0 with 1 and moves k to 1, B is skipped, and the second A
    // matches.
    if (t && t->name == name && k++ == index) return c.get();
  }
  return nullptr;
}

// Follows the same path rules as FindId, but through Scopes, and returns live objects.
bool ResolveIn(Scope& scope, std::string_view id, RefTarget& out, std::string& error) {
  size_t slash = id.find('/');
  std::string_view head = id.substr(0, slash);
  if (slash == std::string_view::npos) {
    auto it = scope.ids.find(head);
    if (it == scope.ids.end()) {
      error = "no object with id '" + std::string(id) + "'";
      return false;
    }
    out = it->second;
    return true;
  }
  auto it = scope.nested.find(head);
  if (it == scope.nested.end()) {
    error = "'" + std::string(head) + "' is not a template instance";
    return false;
  }
  return ResolveIn(*it->second, id.substr(slash + 1), out, error);
}

// Narrows a resolved id to the component asked for. An empty name accepts the target as it is. If
// the id already named a component, its type must match; otherwise the component is searched for
// on the object.
bool PickComponent(RefTarget& t, const std::string& id, const std::string& name, int index,
                   std::string& error) {
  if (name.empty()) {
    if (index != 0) {
      error = "an index needs a \"component\"";
      return false;
    }
    return true;
  }
  if (t.component) {
    const TypeInfo* ti = TypeRegistry::Find(typeid(*t.component));
    if ((ti && ti->name == name) || (name == "Transform" && t.component == t.object->transform()))
      return true;
    error = "'" + id + "' is a " + TypeRegistry::NameOf(typeid(*t.component)) + ", not a " + name;
    return false;
  }
  t.component = FindComponentNamed(t.object, name, index);
  if (!t.component) {
    error = "'" + id + "' has no " + name + (index ? " #" + std::to_string(index) : "");
    return false;
  }
  return true;
}

class ScopeResolver : public RefResolver {
 public:
  explicit ScopeResolver(Scope& s) : s_(s) {}
  bool validating() const override { return false; }
  bool Resolve(const std::string& id, const std::string& componentName, int index, RefTarget& out,
               std::string& error) override {
    return ResolveIn(s_, id, out, error) && PickComponent(out, id, componentName, index, error);
  }

 private:
  Scope& s_;
};

// Builds one instance. Call Build, then ApplyFields if nothing failed. The pending entries point
// into the template and the scopes, so the template must outlive the Builder.
class Builder {
 public:
  Builder() = default;

  GameObject* root() const { return root_; }
  // Failure is judged by a non-empty message, so text passed to Fail must not be empty. Fail keeps
  // the first message, and later errors do not hide the original cause.
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  void Fail(std::string e) {
    if (error_.empty()) error_ = std::move(e);
  }

  Scope& NewScope() {
    // Scopes are allocated one by one so that references to them stay valid when the vector grows
    // during recursion.
    scopes_.push_back(std::make_unique<Scope>());
    return *scopes_.back();
  }

  // Creates the object for n with its components and children, and only queues field values. On
  // failure it returns what exists so far; InstantiateImpl destroys the partial tree from root().
  GameObject* Build(const Node& n, Transform* parent, Scope& scope) {
    GameObject* go = nullptr;
    if (n.nested) {
      Scope& inner = NewScope();
      // The nested root gets its own template's properties first, and this node's are applied over
      // them, so the instance's settings win.
      go = Build(n.nested->data().root, parent, inner);
      if (failed()) return go;
      ApplyProps(go, n.props);
      if (!n.id.empty()) {
        scope.ids[n.id] = RefTarget{go, nullptr, {}};
        scope.nested[n.id] = &inner;
      }
      for (const OverrideSpec& o : n.overrides)
        if (!ApplyOverride(o, go, inner, scope, n.nested->path())) return go;
    } else {
      go = GameObject::Create(n.props.name.value_or("GameObject"));
      // Parents are created before their children, so the first object ever created is the root of
      // the whole instance, even when the template's root is itself nested.
      if (!root_) root_ = go;
      // Parenting comes before ApplyProps, which sets local position, rotation and scale relative
      // to this parent.
      if (parent) go->transform()->SetParent(parent, false);
      ApplyProps(go, n.props);
      if (!n.id.empty()) scope.ids[n.id] = RefTarget{go, nullptr, {}};
    }
    for (const ComponentSpec& c : n.components) {
      Component* added = go->AddComponent(c.type->createComponent());
      if (c.enabled && !*c.enabled) added->setEnabled(false);
      if (!c.id.empty()) scope.ids[c.id] = RefTarget{go, added, {}};
      // The scope is stored with the fields so that ids in the values are looked up in the
      // template instance that wrote them.
      if (!c.fields.empty()) pending_.push_back({added, c.type, &c.fields, &scope});
    }
    for (const Node& ch : n.children) {
      Build(ch, go->transform(), scope);
      if (failed()) break;
    }
    return go;
  }

  // Fields are set after every object exists, so references may point forward; overrides come
  // after the nested template's own values.
  bool ApplyFields() {
    for (const Pending& p : pending_) {
      ScopeResolver r(*p.scope);
      // Fields are read into the object through the pointer its TypeInfo supplies, which pairs
      // with the FieldInfo entries of that same type.
      void* obj = p.type->fromComponent(p.component);
      for (const FieldSpec& f : *p.fields) {
        ReadContext c(f.where, &r);
        ReadContext::Segment seg(c, f.field->name);
        if (!f.field->read(obj, f.value, c)) {
          Fail(c.error());
          return false;
        }
      }
    }
    return true;
  }

 private:
  struct Pending {
    Component* component;
    const TypeInfo* type;
    const std::vector<FieldSpec>* fields;
    Scope* scope;
  };

  static void ApplyProps(GameObject* go, const ObjectProps& p) {
    if (p.name) {
      go->setName(*p.name);
      // Components already on the object carry the name too, so renaming a nested instance must
      // update each of them.
      for (auto& c : go->components()) c->setName(*p.name);
    }
    if (p.tag) go->setTag(*p.tag);
    if (p.layer) go->setLayer(*p.layer);
    Transform* t = go->transform();
    if (p.position) t->setLocalPosition(*p.position);
    if (p.rotation) t->setLocalRotation(*p.rotation);
    if (p.scale) t->setLocalScale(*p.scale);
    // The active state is changed last, after the name, tag, layer and transform are in place.
    if (p.active) go->SetActive(*p.active);
  }

  bool ApplyOverride(const OverrideSpec& o, GameObject* nestedRoot, Scope& inner, Scope& outer,
                     const std::string& nestedPath) {
    // With no target the override applies to the nested root. When the target is a component id,
    // t.object is still its owner, so object properties go to that owner.
    RefTarget t{nestedRoot, nullptr, {}};
    std::string error;
    if (!o.target.empty() && !ResolveIn(inner, o.target, t, error)) {
      Fail(o.where + ": " + error + " in " + nestedPath);
      return false;
    }
    ApplyProps(t.object, o.props);
    if (!o.type) return true;
    std::string id = o.target.empty() ? nestedPath : o.target;
    if (!PickComponent(t, id, o.type->name, o.index, error)) {
      Fail(o.where + ": " + error);
      return false;
    }
    if (o.enabled) t.component->setEnabled(*o.enabled);
    // Queued after the nested template's own fields. If the template sets a field to 3 and the
    // override gives 5, both are written in that order and 5 remains. References in the override
    // resolve in the outer scope.
    if (!o.fields.empty()) pending_.push_back({t.component, o.type, &o.fields, &outer});
    return true;
  }

  GameObject* root_ = nullptr;
  std::string error_;
  std::vector<std::unique_ptr<Scope>> scopes_;
  std::vector<Pending> pending_;
};

// Returns the new root, or null after logging. A null position or rotation keeps what the template
// set.
GameObject* InstantiateImpl(const Template& t, const Vector3* position, const Quaternion* rotation,
                            Transform* parent) {
  Engine* engine = Engine::CurrentOrNull();
  if (!engine) {
    Debug::LogError(t.path() + ": cannot instantiate without a running engine");
    return nullptr;
  }
  if (parent && (parent->IsPendingDestroy() || parent->gameObject()->IsPendingDestroy())) {
    Debug::LogError(t.path() + ": the parent is being destroyed");
    return nullptr;
  }
  Builder b;
  // Creation, field writes and placement all happen inside the batch. Exceptions are caught below
  // so that EndAwakeBatch is reached after a throw as well.
  engine->BeginAwakeBatch();
  try {
    b.Build(t.data().root, parent, b.NewScope());
    if (!b.failed()) b.ApplyFields();
    if (!b.failed()) {
      // Placement comes after the fields and uses setPosition and setRotation, not the local
      // setters that ApplyProps uses for template values.
      if (position) b.root()->transform()->setPosition(*position);
      if (rotation) b.root()->transform()->setRotation(*rotation);
    }
  } catch (const std::exception& e) {
    b.Fail(t.path() + ": instantiating threw: " + e.what());
  } catch (...) {
    b.Fail(t.path() + ": instantiating threw");
  }
  GameObject* result = b.root();
  if (b.failed()) {
    Debug::LogError(b.error());
    // A half-built tree is removed before the batch ends, so callers get either a complete
    // instance or null.
    if (result) Object::DestroyImmediate(result);
    result = nullptr;
  }
  engine->EndAwakeBatch();
  return result;
}

}  // namespace

// ---- Resources

void Resources::SetRoot(std::string dir) {
  // Clears the caches because the same relative path may name a different file under the new root.
  // Trailing slashes are trimmed, but a lone "/" is kept.
  std::lock_guard<std::recursive_mutex> lock(S().mutex);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  S().root = std::move(dir);
  S().templates.clear();
  S().assets.clear();
  S().assetOrder.clear();
}

std::string Resources::root() {
  std::lock_guard<std::recursive_mutex> lock(S().mutex);
  return S().root;
}

std::string Resources::FilePath(std::string_view path) {
  std::lock_guard<std::recursive_mutex> lock(S().mutex);
  return FilePathLocked(path);
}

// A malformed path simply gives false, without logging, so this can be used as a probe.
bool Resources::Exists(std::string_view path) {
  std::string error;
  if (!CheckPath(path, error)) return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(FilePath(path), ec);
}

namespace {
// Name order with digit runs compared by value.
bool NaturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit(static_cast<unsigned char>(a[i])) &&
        std::isdigit(static_cast<unsigned char>(b[j]))) {
      // Digit runs are compared by length after leading zeros are removed, then as text, so long
      // runs cannot overflow an integer. For "level2" and "level10" the runs are "2" and "10", and
      // the shorter comes first.
      size_t ie = i, je = j;
      while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
      while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
      std::string_view da(a.data() + i, ie - i), db(b.data() + j, je - j);
      while (da.size() > 1 && da.front() == '0') da.remove_prefix(1);
      while (db.size() > 1 && db.front() == '0') db.remove_prefix(1);
      if (da.size() != db.size()) return da.size() < db.size();
      if (da != db) return da < db;
      i = ie;
      j = je;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  // One string is used up here, so the one with nothing left sorts first. Names such as "a1" and
  // "a01" compare as equal, with neither less than the other.
  return a.size() - i < b.size() - j;
}
}  // namespace

// Lists the JSON files directly inside folder, without descending. The results carry the folder
// prefix and no extension, so they can be passed to the load functions. A folder that cannot be
// opened gives an empty list without a log entry.
std::vector<std::string> Resources::List(std::string_view folder) {
  std::vector<std::string> names;
  std::string error;
  if (!CheckPath(folder, error)) {
    Debug::LogError(error);
    return names;
  }
  std::string dir;
  {
    // The lock covers only the copy of the root, so the directory walk does not hold up other
    // threads.
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    dir = S().root + "/" + std::string(folder);
  }
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto& p = it->path();
    if (p.extension() == ".json" && it->is_regular_file(ec)) names.push_back(p.stem().string());
  }
  std::sort(names.begin(), names.end(), NaturalLess);
  for (auto& n : names) n = std::string(folder) + "/" + n;
  return names;
}

std::optional<std::string> Resources::LoadText(std::string_view path) {
  std::lock_guard<std::recursive_mutex> lock(S().mutex);
  std::string text, error;
  if (!ReadText(path, text, error)) {
    Debug::LogError(error);
    return std::nullopt;
  }
  return text;
}

std::optional<Json> Resources::LoadJson(std::string_view path) {
  std::lock_guard<std::recursive_mutex> lock(S().mutex);
  Json doc;
  std::string error;
  if (!ReadDocument(path, doc, error)) {
    Debug::LogError(error);
    return std::nullopt;
  }
  return doc;
}

std::shared_ptr<const Template> Resources::LoadTemplate(std::string_view path) {
  std::lock_guard<std::recursive_mutex> lock(S().mutex);
  std::string error;
  auto t = LoadTemplateLocked(path, error);
  if (!t) Debug::LogError(error);
  return t;
}

GameObject* Resources::Instantiate(std::string_view path, const Vector3* position,
                                   Transform* parent) {
  // The local shared_ptr keeps the template alive during the build, even if the caches are cleared
  // meanwhile. The build's queued fields point into it.
  auto t = LoadTemplate(path);
  return t ? InstantiateImpl(*t, position, nullptr, parent) : nullptr;
}

GameObject* Resources::Instantiate(std::string_view path, Vector3 position, Quaternion rotation,
                                   Transform* parent) {
  auto t = LoadTemplate(path);
  return t ? InstantiateImpl(*t, &position, &rotation, parent) : nullptr;
}

GameObject* Resources::Instantiate(const Template& t, const Vector3* position, Transform* parent) {
  return InstantiateImpl(t, position, nullptr, parent);
}

GameObject* Resources::Instantiate(const Template& t, Vector3 position, Quaternion rotation,
                                   Transform* parent) {
  return InstantiateImpl(t, &position, &rotation, parent);
}

// Returns the cached asset or loads it. The fallback type is used only when the document names no
// type of its own; a cached asset is returned without looking at it.
std::shared_ptr<DataAsset> Resources::LoadAsset(std::string_view path,
                                                std::type_index fallbackType) {
  auto& s = S();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  if (auto it = s.assets.find(path); it != s.assets.end()) return it->second;
  std::string error;
  auto fail = [&](std::string e) -> std::shared_ptr<DataAsset> {
    Debug::LogError(e);
    return nullptr;
  };
  if (!CheckCycle(path, error)) return fail(error);
  Json doc;
  if (!ReadDocument(path, doc, error)) return fail(error);
  std::string p(path);
  if (!doc.is_object()) return fail(p + ": expected an object with \"type\" and \"fields\"");
  const TypeInfo* info = nullptr;
  const Json* fields = nullptr;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (IsComment(it.key())) continue;
    if (it.key() == "type") {
      if (!it->is_string()) return fail(p + ": type: expected a data asset type name");
      info = TypeRegistry::Find(it->get<std::string>());
      if (!info || info->kind != TypeKind::Asset)
        return fail(p + ": type: unknown data asset type '" + it->get<std::string>() + "'");
    } else if (it.key() == "fields") {
      // Only remembered for now, because the type that interprets the fields may come later in the
      // iteration. The pointer stays valid as long as doc does.
      fields = &*it;
    } else {
      return fail(p + ": " + it.key() + ": unknown key (a data asset has \"type\" and \"fields\")");
    }
  }
  if (!info) {
    info = TypeRegistry::Find(fallbackType);
    if (!info || info->kind != TypeKind::Asset)
      return fail(p + ": names no \"type\" and " + TypeRegistry::NameOf(fallbackType) +
                  " is not a registered data asset type");
  }
  std::shared_ptr<DataAsset> asset = info->createAsset();
  asset->resourcePath_ = p;
  asset->setName(LastSegment(path));
  if (fields) {
    // The mark covers just the field reads, where an asset can request others. It is gone before
    // OnLoad runs.
    LoadingMark mark(path);
    ReadContext ctx(p + ": fields");
    if (!info->ReadFields(info->fromAsset(asset.get()), *fields, ctx)) return fail(ctx.error());
  }
  // Cached before OnLoad, so a request for the same path from inside OnLoad gets this asset back
  // and does not start another load. Assets loaded while reading the fields were appended earlier
  // and so precede this one in the order.
  s.assets.emplace(p, asset);
  s.assetOrder.push_back(asset);
  try {
    asset->OnLoad();
  } catch (const std::exception& e) {
    Debug::LogException(p + ": OnLoad threw: " + e.what());
  }
  return asset;
}

// Returns a copy, so later loads do not change it. While the caller keeps it, its references make
// UnloadUnusedAssets treat those assets as in use.
std::vector<std::shared_ptr<DataAsset>> Resources::LoadedAssets() {
  std::lock_guard<std::recursive_mutex> lock(S().mutex);
  return S().assetOrder;
}

// Only the cache's references are dropped. Assets and templates held elsewhere live on, but the
// next load of the same path creates a new object.
void Resources::UnloadAll() {
  std::lock_guard<std::recursive_mutex> lock(S().mutex);
  S().templates.clear();
  S().assets.clear();
  S().assetOrder.clear();
}

size_t Resources::UnloadUnusedAssets() {
  std::lock_guard<std::recursive_mutex> lock(S().mutex);
  auto& st = S();
  size_t dropped = 0;
  // The map and the load order each hold one reference; dropping one asset may free what it held.
  for (bool again = true; again;) {
    again = false;
    for (auto it = st.assets.begin(); it != st.assets.end();) {
      if (it->second.use_count() > 2) {
        ++it;
        continue;
      }
      // The raw pointer is taken before the map entry goes. The load order still holds the asset
      // at that point, and erasing it there releases the last reference.
      DataAsset* a = it->second.get();
      it = st.assets.erase(it);
      std::erase_if(st.assetOrder,
                    [a](const std::shared_ptr<DataAsset>& p) { return p.get() == a; });
      ++dropped;
      again = true;
    }
  }
  return dropped;
}

void Resources::LogWrongType(const DataAsset& a, std::type_index wanted) {
  Debug::LogError(a.resourcePath() + ": is a " + TypeRegistry::NameOf(typeid(a)) + ", not a " +
                  TypeRegistry::NameOf(wanted));
}

}  // namespace platform

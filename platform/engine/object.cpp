/*
 * Gives objects their identity and liveness, composes transforms through the parent chain, and
 * keeps activation in step with the hierarchy. Transforms store only local values; world values
 * are worked out by walking up the parents, and a setter stamps a new version from a shared
 * counter. Destruction, component registration and activation changes are handed to the current
 * Engine. Creating objects and attaching components need an engine to exist, while Destroy and
 * setEnabled tolerate its absence.
 */
#include "platform/engine/object.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "platform/engine/engine.h"
#include "platform/engine/log.h"

namespace platform {

namespace {
// Atomic, so objects constructed on different threads still get distinct ids; the first gets 1.
std::atomic<int> g_nextInstanceId{1};
uint64_t g_transformVersion = 0;
// Component::tag() returns a reference, so its fallback needs storage that outlives the call.
const std::string kUntagged = "Untagged";
}  // namespace

namespace detail {
void LogHandlerException(const char* what) {
  Debug::LogException(std::string("event handler threw: ") + what);
}
// The cast is valid only for a pointer made from an ObjectLife, as OwnerLife does. An owner counts
// as dead as soon as it is pending destruction, earlier than Handle::IsAlive reports it.
bool OwnerAlive(const std::shared_ptr<void>& ownerLife) {
  auto* life = static_cast<ObjectLife*>(ownerLife.get());
  return life && life->object && !life->object->IsPendingDestroy();
}
std::shared_ptr<void> OwnerLife(Component* owner) {
  return owner->life();
}
void AttachToOwner(Component* owner, std::weak_ptr<SlotState> slot) {
  owner->OwnSubscription(std::move(slot));
}
}  // namespace detail

Object::Object() : instanceId_(g_nextInstanceId++), life_(std::make_shared<ObjectLife>()) {
  life_->object = this;
}

Object::~Object() {
  // Handles may outlive the object but share this record, so clearing it turns them null. This
  // base destructor runs last, after the derived parts are gone.
  life_->object = nullptr;
}

void Object::setName(std::string n) {
  name_ = std::move(n);
}

void Object::Destroy(Object* obj, float delay) {
  if (!obj || obj->pendingDestroy_) return;
  // Without a current engine the request is dropped and the object stays as it was.
  if (Engine* e = Engine::CurrentOrNull()) e->DestroyLater(obj, delay);
}

void Object::DestroyImmediate(Object* obj) {
  if (!obj || obj->pendingDestroy_) return;
  if (Engine* e = Engine::CurrentOrNull()) e->DestroyNow(obj);
}

// ---- Component

Component::~Component() = default;

Transform* Component::transform() const {
  return gameObject_ ? gameObject_->transform() : nullptr;
}

const std::string& Component::tag() const {
  return gameObject_ ? gameObject_->tag() : kUntagged;
}

bool Component::CompareTag(const std::string& t) const {
  return tag() == t;
}

void Component::setEnabled(bool e) {
  if (enabled_ == e) return;
  // Set before the engine is told, so code run by the notification reads the new state.
  enabled_ = e;
  if (Engine* eng = Engine::CurrentOrNull()) eng->ComponentEnabledChanged(this, e);
}

void Component::OwnSubscription(std::weak_ptr<detail::SlotState> slot) {
  ownedSlots_.push_back(std::move(slot));
}

bool Component::isActiveAndEnabled() const {
  return enabled_ && gameObject_ && gameObject_->activeInHierarchy();
}

// ---- Transform

void Transform::setLocalPosition(Vector3 p) {
  localPosition_ = p;
  Touch();
}
void Transform::setLocalRotation(Quaternion q) {
  // Kept at unit length so that repeated Rotate calls do not build up drift.
  localRotation_ = q.normalized();
  Touch();
}
void Transform::setLocalScale(Vector3 s) {
  localScale_ = s;
  Touch();
}

Vector3 Transform::TransformPoint(Vector3 p) const {
  // Scale, then rotate, then move. With position x 1, scale 2 and no rotation, x 3 becomes 7; a
  // plain parent at x 10 then makes it 17.
  Vector3 local = localPosition_ + localRotation_ * Vector3::Scale(localScale_, p);
  return parent_ ? parent_->TransformPoint(local) : local;
}

Vector3 Transform::InverseTransformPoint(Vector3 w) const {
  // Undoes the steps in reverse, outermost parent first: 17 becomes 7, then 6, then 3.
  Vector3 inParent = parent_ ? parent_->InverseTransformPoint(w) : w;
  Vector3 r = localRotation_.inverse() * (inParent - localPosition_);
  // An axis scaled to almost nothing has no inverse; it yields 0 instead of an infinite
  // coordinate.
  auto inv = [](float s) { return std::fabs(s) > 1e-9f ? 1.f / s : 0.f; };
  return {r.x * inv(localScale_.x), r.y * inv(localScale_.y), r.z * inv(localScale_.z)};
}

Vector3 Transform::position() const {
  // The local position is already a point in the parent's space, so this transform's own rotation
  // and scale play no part.
  return parent_ ? parent_->TransformPoint(localPosition_) : localPosition_;
}

void Transform::setPosition(Vector3 p) {
  localPosition_ = parent_ ? parent_->InverseTransformPoint(p) : p;
  Touch();
}

Quaternion Transform::rotation() const {
  return parent_ ? (parent_->rotation() * localRotation_).normalized() : localRotation_;
}

void Transform::setRotation(Quaternion q) {
  localRotation_ = (parent_ ? parent_->rotation().inverse() * q : q).normalized();
  Touch();
}

Vector3 Transform::lossyScale() const {
  return parent_ ? Vector3::Scale(parent_->lossyScale(), localScale_) : localScale_;
}

void Transform::SetParent(Transform* p, bool worldPositionStays) {
  if (p == parent_) return;
  // Also catches p being this transform itself. A cycle would make every walk up the parents
  // endless.
  for (Transform* a = p; a; a = a->parent_)
    if (a == this) {
      Debug::LogError("SetParent: an object cannot become a child of its own descendant");
      return;
    }
  bool wasActive = gameObject()->activeInHierarchy();
  // World values are composed through parent_, so they must be read before it changes.
  Vector3 wp = position();
  Quaternion wr = rotation();
  Vector3 ws = lossyScale();
  if (parent_) std::erase(parent_->children_, this);
  parent_ = p;
  if (p) p->children_.push_back(this);
  if (worldPositionStays) {
    localPosition_ = p ? p->InverseTransformPoint(wp) : wp;
    localRotation_ = (p ? p->rotation().inverse() * wr : wr).normalized();
    Vector3 ps = p ? p->lossyScale() : Vector3{1, 1, 1};
    // A world scale of 6 under a parent scale of 2 gives a local 3; under a near-zero parent scale
    // the world value is kept as it is.
    auto div = [](float a, float b) { return std::fabs(b) > 1e-9f ? a / b : a; };
    localScale_ = {div(ws.x, ps.x), div(ws.y, ps.y), div(ws.z, ps.z)};
  }
  Touch();
  // Recomputed from the new ancestors, because the cached flag still describes the old place.
  bool nowActive = gameObject()->ComputeActiveInHierarchy();
  if (wasActive != nowActive) Engine::Current().OnHierarchyActiveChanged(gameObject(), nowActive);
}

Transform* Transform::Find(const std::string& childName) const {
  for (Transform* c : children_)
    if (c->gameObject()->name() == childName) return c;
  return nullptr;
}

Transform* Transform::root() {
  Transform* t = this;
  while (t->parent_) t = t->parent_;
  return t;
}

int Transform::GetSiblingIndex() const {
  if (!parent_) return 0;
  auto& s = parent_->children_;
  return static_cast<int>(std::find(s.begin(), s.end(), this) - s.begin());
}

void Transform::SetSiblingIndex(int i) {
  if (!parent_) return;
  auto& s = parent_->children_;
  std::erase(s, this);
  // Clamped after the removal, so the upper bound is the last place: with three children, asking
  // for 9 gives 2.
  i = std::clamp(i, 0, static_cast<int>(s.size()));
  s.insert(s.begin() + i, this);
}

Vector3 Transform::localEulerAngles() const {
  return localRotation_.eulerAngles();
}
void Transform::setLocalEulerAngles(Vector3 e) {
  setLocalRotation(Quaternion::Euler(e));
}
Vector3 Transform::eulerAngles() const {
  return rotation().eulerAngles();
}
void Transform::setEulerAngles(Vector3 e) {
  setRotation(Quaternion::Euler(e));
}
Vector3 Transform::TransformDirection(Vector3 d) const {
  return rotation() * d;
}
Vector3 Transform::right() const {
  return rotation() * Vector3{1, 0, 0};
}
Vector3 Transform::up() const {
  return rotation() * Vector3{0, 1, 0};
}
Vector3 Transform::forward() const {
  return rotation() * Vector3{0, 0, 1};
}
void Transform::Translate(Vector3 d) {
  setPosition(position() + d);
}
void Transform::Rotate(Vector3 eulerDegrees) {
  // Multiplying on the right turns about the local axes; on the left it would turn about the
  // parent's.
  setLocalRotation(localRotation_ * Quaternion::Euler(eulerDegrees));
}
Transform* Transform::GetChild(int i) const {
  // A negative index converts to a huge unsigned value, so at() throws for it too.
  return children_.at(i);
}
uint64_t Transform::version() const {
  return parent_ ? VersionWithAncestors() : version_;
}

uint64_t Transform::VersionWithAncestors() const {
  uint64_t v = version_;
  // A child stamped 5 under a parent stamped 8 reads 8. Detaching it stamps it 9, so it never
  // falls back to 5.
  for (Transform* a = parent_; a; a = a->parent_) v = std::max(v, a->version_);
  return v;
}

// Versions come from one increasing counter so a reparent never makes a transform look older.
void Transform::Touch() {
  version_ = ++g_transformVersion;
}
}  // namespace platform

namespace platform {

// ---- GameObject

GameObject* GameObject::Create(const std::string& name) {
  return Engine::Current().NewGameObject(name);
}

GameObject* GameObject::Find(const std::string& name) {
  for (auto& go : Engine::Current().objects())
    if (!go->IsPendingDestroy() && go->activeInHierarchy() && go->name() == name) return go.get();
  return nullptr;
}

GameObject* GameObject::FindWithTag(const std::string& tag) {
  for (auto& go : Engine::Current().objects())
    if (!go->IsPendingDestroy() && go->activeInHierarchy() && go->tag() == tag) return go.get();
  return nullptr;
}

bool GameObject::ComputeActiveInHierarchy() const {
  // Reads each ancestor's own flag, not the cached result, so it is right even before the caches
  // are updated.
  for (const Transform* t = transform_; t; t = t->parent())
    if (!t->gameObject()->activeSelf_) return false;
  return true;
}

void GameObject::SetActive(bool active) {
  if (activeSelf_ == active) return;
  bool was = activeInHierarchy_;
  activeSelf_ = active;
  bool now = ComputeActiveInHierarchy();
  // Under an inactive ancestor both values are false, so only the own flag changes and the engine
  // is not told.
  if (was != now) Engine::Current().OnHierarchyActiveChanged(this, now);
}

void GameObject::setTag(std::string t) {
  tag_ = std::move(t);
}
bool GameObject::CompareTag(const std::string& t) const {
  return tag_ == t;
}
void GameObject::setLayer(int l) {
  if (l != layer_) ++layerChanges_;
  layer_ = l;
}
Component* GameObject::AddComponent(std::unique_ptr<Component> c) {
  return Attach(std::move(c));
}

Component* GameObject::Attach(std::unique_ptr<Component> c) {
  Component* raw = c.get();
  // Owner and list entry are set before activation, because Awake may call gameObject() or look
  // this component up.
  raw->gameObject_ = this;
  components_.push_back(std::move(c));
  Engine& e = Engine::Current();
  e.Register(raw);
  e.ActivateComponent(raw);
  return raw;
}

void DontDestroyOnLoad(Object* obj) {
  GameObject* go = dynamic_cast<GameObject*>(obj);
  if (!go)
    if (auto* c = dynamic_cast<Component*>(obj)) go = c->gameObject();
  if (!go) return;
  // Scene survival is marked per tree, so a child's request moves up to its root.
  go = go->transform()->root()->gameObject();
  go->dontDestroyOnLoad_ = true;
}

}  // namespace platform

/*
 * Works out UI rectangles from the parent's size and keeps the anchored position and the
 * Transform's local position in agreement. Sizes come down from the root canvas through
 * ParentRect. Setters that keep the position first read CurrentAnchored, which takes over an
 * outside move, then change their field and call Write, which records what it wrote for the next
 * comparison. Screen queries sync the chain of parents before they use the Transform. Inside a
 * LayoutScope rects come from a shared cache and that sync is skipped, so layout must come first
 * and sizes must then stay put.
 */
#include "platform/ui/rect_transform.h"

#include <cmath>
#include <unordered_map>
#include <vector>

#include "platform/ui/canvas.h"

namespace platform {

namespace {
Vector2 Mul(Vector2 a, Vector2 b) {
  return {a.x * b.x, a.y * b.y};
}
Vector2 XY(Vector3 v) {
  return {v.x, v.y};
}

struct LayoutPass {
  // Counts nested scopes; the cache is used only while this is above 0.
  int depth = 0;
  std::unordered_map<const RectTransform*, Rect> rects;
};
LayoutPass& Pass() {
  static LayoutPass p;
  return p;
}
}  // namespace

RectTransform::LayoutScope::LayoutScope() {
  ++Pass().depth;
}

RectTransform::LayoutScope::~LayoutScope() {
  // Only the outermost scope clears the cache, so an inner one ending keeps the rects for the rest
  // of the pass.
  if (--Pass().depth == 0) Pass().rects.clear();
}

RectTransform* RectTransform::Of(GameObject* go) {
  if (!go) return nullptr;
  if (auto* rt = go->GetComponent<RectTransform>()) return rt;
  return go->AddComponent<RectTransform>();
}

Canvas* RectTransform::canvas() const {
  return gameObject()->GetComponentInParent<Canvas>();
}

bool RectTransform::DrivenByCanvas() const {
  Canvas* c = gameObject()->GetComponent<Canvas>();
  // A nested canvas is not driven; it is laid out by its anchors like any other rect.
  return c && c->isRootCanvas();
}

Rect RectTransform::ParentRect() const {
  Transform* p = transform()->parent();
  // Without a parent rect everything is zero, so the anchors have no effect and the size is
  // sizeDelta_ alone.
  if (!p) return {};
  RectTransform* prt = p->gameObject()->GetComponent<RectTransform>();
  return prt ? prt->rect() : Rect{};
}

Rect RectTransform::rect() const {
  LayoutPass& pass = Pass();
  if (pass.depth > 0) {
    if (auto it = pass.rects.find(this); it != pass.rects.end()) return it->second;
  }
  // This recurses through the parents' rect(), which may add entries to the cache, so the own
  // entry is stored only afterwards.
  Rect r = ComputeRect();
  if (pass.depth > 0) pass.rects[this] = r;
  return r;
}

Rect RectTransform::ComputeRect() const {
  if (DrivenByCanvas()) {
    Vector2 s = gameObject()->GetComponent<Canvas>()->canvasSize();
    // Centred on the origin whatever the pivot: a 1080 x 1920 canvas gives {-540, -960, 1080,
    // 1920}.
    return {-0.5f * s.x, -0.5f * s.y, s.x, s.y};
  }
  Rect pr = ParentRect();
  // With a parent 1000 wide, anchors 0.25 and 0.75 and a size delta of -20, the span is 500 and
  // the width 480; pivot 0.5 then puts x at -240.
  Vector2 span{pr.width * (anchorMax_.x - anchorMin_.x), pr.height * (anchorMax_.y - anchorMin_.y)};
  Vector2 size = span + sizeDelta_;
  return {-pivot_.x * size.x, -pivot_.y * size.y, size.x, size.y};
}

Vector2 RectTransform::AnchorReference() const {
  Rect pr = ParentRect();
  Vector2 origin{pr.x, pr.y}, extent{pr.width, pr.height};
  Vector2 lo = origin + Mul(extent, anchorMin_);
  Vector2 hi = origin + Mul(extent, anchorMax_);
  // The pivot picks the point between the two anchors. For anchors at -250 and 250, pivot 0.5
  // gives 0 and pivot 0 gives -250.
  return lo + Mul(hi - lo, pivot_);
}

Vector2 RectTransform::CurrentAnchored() const {
  if (DrivenByCanvas()) return anchored_;
  Vector2 lp = XY(transform()->localPosition());
  // Never laid out: a new rect starts at anchored position 0, unless its Transform was already
  // placed (an instantiation at a world position), which is then kept.
  if (!synced_) return lp == Vector2{} ? anchored_ : lp - AnchorReference();
  if (transform()->parent() != writtenParent_) {
    // Reparented: unchanged local values mean the layout was kept; a changed local position means
    // the world position was kept, so the layout follows it.
    return lp == written_ ? anchored_ : lp - AnchorReference();
  }
  // Measured from the reference of the last write, so a parent resized since then is not mistaken
  // for a move. Reference 100 and anchored 20 wrote 120; a Transform now at 150 means anchored 50.
  return lp == written_ ? anchored_ : lp - writtenRef_;
}

void RectTransform::Write() {
  if (DrivenByCanvas()) return;
  Vector2 ref = AnchorReference();
  Vector2 want = ref + anchored_;
  Vector3 lp = transform()->localPosition();
  if (lp.x != want.x || lp.y != want.y) transform()->setLocalPosition({want.x, want.y, lp.z});
  // Recorded even when the position was already right, since the reference or the parent may have
  // changed.
  synced_ = true;
  written_ = want;
  writtenRef_ = ref;
  writtenParent_ = transform()->parent();
}

void RectTransform::Sync() {
  if (DrivenByCanvas()) {
    gameObject()->GetComponent<Canvas>()->UpdateRootTransform();
    return;
  }
  // Must come before Write, which would otherwise overwrite an outside move with the old position.
  anchored_ = CurrentAnchored();
  Write();
}

Vector2 RectTransform::anchoredPosition() const {
  return CurrentAnchored();
}

void RectTransform::setAnchoredPosition(Vector2 p) {
  // The old position is replaced outright, so an outside move not yet taken over is dropped.
  anchored_ = p;
  Write();
}

Vector3 RectTransform::anchoredPosition3D() const {
  Vector2 a = CurrentAnchored();
  return {a.x, a.y, transform()->localPosition().z};
}

void RectTransform::setAnchoredPosition3D(Vector3 p) {
  anchored_ = {p.x, p.y};
  Write();
  Vector3 lp = transform()->localPosition();
  // Write leaves z alone, so depth is set separately.
  if (lp.z != p.z) transform()->setLocalPosition({lp.x, lp.y, p.z});
}

void RectTransform::setAnchorMin(Vector2 v) {
  // Read before the anchor changes, because CurrentAnchored may depend on the anchors and pivot
  // through AnchorReference. The setters below keep the same order.
  anchored_ = CurrentAnchored();
  anchorMin_ = v;
  Write();
}

void RectTransform::setAnchorMax(Vector2 v) {
  anchored_ = CurrentAnchored();
  anchorMax_ = v;
  Write();
}

void RectTransform::setPivot(Vector2 v) {
  anchored_ = CurrentAnchored();
  pivot_ = v;
  Write();
}

void RectTransform::setSizeDelta(Vector2 s) {
  anchored_ = CurrentAnchored();
  sizeDelta_ = s;
  Write();
}

Vector2 RectTransform::offsetMin() const {
  return CurrentAnchored() - Mul(sizeDelta_, pivot_);
}

void RectTransform::setOffsetMin(Vector2 v) {
  // Moves the lower-left corner and leaves the upper-right where it is. With size delta 100, pivot
  // 0.5 and anchored 0, going from -50 to -30 makes anchored 10 and size delta 80, so offsetMax
  // stays 50.
  Vector2 d = v - offsetMin();
  anchored_ = CurrentAnchored() + Mul(d, Vector2{1, 1} - pivot_);
  sizeDelta_ -= d;
  Write();
}

Vector2 RectTransform::offsetMax() const {
  return CurrentAnchored() + Mul(sizeDelta_, Vector2{1, 1} - pivot_);
}

void RectTransform::setOffsetMax(Vector2 v) {
  // The mirror case: going from 50 to 70 with the same start gives anchored 10 and size delta 120,
  // so offsetMin stays -50.
  Vector2 d = v - offsetMax();
  anchored_ = CurrentAnchored() + Mul(d, pivot_);
  sizeDelta_ += d;
  Write();
}

void RectTransform::SetSizeWithCurrentAnchors(Axis axis, float size) {
  Rect pr = ParentRect();
  anchored_ = CurrentAnchored();
  // Takes off what the anchors already span: for size 300 over a span of 500 the delta is -200.
  if (axis == Axis::Horizontal)
    sizeDelta_.x = size - pr.width * (anchorMax_.x - anchorMin_.x);
  else
    sizeDelta_.y = size - pr.height * (anchorMax_.y - anchorMin_.y);
  Write();
}

namespace {
// Layout reads go through the Transform chain, so bring the chain up to date first; this keeps
// answers right between a setter and the next layout pass.
void SyncChain(const RectTransform* rt) {
  if (Pass().depth > 0) return;  // the pass has laid everything out already
  std::vector<RectTransform*> chain;
  for (Transform* t = rt->transform(); t; t = t->parent())
    if (auto* r = t->gameObject()->GetComponent<RectTransform>()) chain.push_back(r);
  // Collected from child to root, so the reverse walk updates the root canvas before its
  // descendants.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) (*it)->Sync();
}
}  // namespace

std::array<Vector3, 4> RectTransform::GetWorldCorners() const {
  SyncChain(this);
  Rect r = rect();
  Transform* t = transform();
  return {t->TransformPoint({r.x, r.y, 0}), t->TransformPoint({r.x, r.y + r.height, 0}),
          t->TransformPoint({r.x + r.width, r.y + r.height, 0}),
          t->TransformPoint({r.x + r.width, r.y, 0})};
}

Rect RectTransform::screenRect() const {
  auto c = GetWorldCorners();
  float x0 = c[0].x, x1 = c[0].x, y0 = c[0].y, y1 = c[0].y;
  // Rotation can make any corner the extreme one, so all four are compared.
  for (auto& p : c) {
    x0 = std::min(x0, p.x);
    x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y);
    y1 = std::max(y1, p.y);
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

Rect RectTransform::canvasRect() const {
  Rect s = screenRect();
  Canvas* c = canvas();
  Canvas* root = c ? c->rootCanvas() : nullptr;
  if (!root) return s;
  float k = root->scaleFactor();
  auto rc = root->GetComponent<RectTransform>()->GetWorldCorners();
  // Pixels from the root's bottom-left corner divided by its scale: x 300 with the corner at 100
  // and scale 2 gives 100.
  return {(s.x - rc[0].x) / k, (s.y - rc[0].y) / k, s.width / k, s.height / k};
}

bool RectTransform::ScreenPointToLocal(Vector2 screen, Vector2& local) const {
  SyncChain(this);
  Transform* t = transform();
  Vector3 o = t->TransformPoint({0, 0, 0});
  Vector3 ex = t->TransformPoint({1, 0, 0}) - o;
  Vector3 ey = t->TransformPoint({0, 1, 0}) - o;
  // Signed pixel area of one local unit square; near zero the plane cannot be inverted.
  float det = ex.x * ey.y - ex.y * ey.x;
  if (std::fabs(det) < 1e-9f) return false;
  Vector2 d{screen.x - o.x, screen.y - o.y};
  // Solves d = ex * x + ey * y. With ex = (2, 0), ey = (0, 2) and d = (10, 6), det is 4 and the
  // result (5, 3).
  local = {(d.x * ey.y - d.y * ey.x) / det, (ex.x * d.y - ex.y * d.x) / det};
  return true;
}

bool RectTransform::ContainsScreenPoint(Vector2 screen) const {
  Vector2 local;
  if (!ScreenPointToLocal(screen, local)) return false;
  Rect r = rect();
  // Tested in local units, so rotation and scale are respected; points on an edge count as inside.
  return local.x >= r.x && local.x <= r.x + r.width && local.y >= r.y && local.y <= r.y + r.height;
}

}  // namespace platform

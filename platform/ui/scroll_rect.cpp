/*
 * Scrolls a content rect under a viewport, measuring positions and distances in the viewport's
 * local units. The drag handlers, the glide and the normalized setters work out a distance, and
 * MoveBy turns it into a change of the content's anchored position. LateUpdate then clamps,
 * derives the velocity from how far the content was seen to move, and raises onValueChanged. The
 * handlers and LateUpdate share dragging_ and velocity_: a drag builds up the velocity that the
 * glide spends after the release.
 */
#include "platform/ui/scroll_rect.h"

#include <cmath>

#include "platform/engine/engine.h"
#include "platform/ui/rect_transform.h"

namespace platform {

namespace {
float& Along(Vector2& v, int axis) {
  return axis == 0 ? v.x : v.y;
}
float Along(const Rect& r, int axis) {
  return axis == 0 ? r.x : r.y;
}
float Extent(const Rect& r, int axis) {
  return axis == 0 ? r.width : r.height;
}
}  // namespace

RectTransform* ScrollRect::View() {
  if (RectTransform* v = viewport.Get()) return v;
  return RectTransform::Of(gameObject());
}

bool ScrollRect::ContentBounds(Rect& out) {
  RectTransform* c = content.Get();
  RectTransform* v = View();
  if (!c || !v) return false;
  auto corners = c->GetWorldCorners();
  Vector2 lo, hi;
  if (!v->ScreenPointToLocal({corners[0].x, corners[0].y}, lo) ||
      !v->ScreenPointToLocal({corners[2].x, corners[2].y}, hi))
    return false;
  // Two opposite corners are enough; min and fabs keep the size non-negative when a scale mirrors
  // the content.
  out = {std::min(lo.x, hi.x), std::min(lo.y, hi.y), std::fabs(hi.x - lo.x),
         std::fabs(hi.y - lo.y)};
  return true;
}

// With a viewport at 0 of width 100 and content at -50 of width 300, 200 units are hidden and the
// result is (0 + 50) / 200 = 0.25. Content that fits has nothing hidden and gives 0, which also
// avoids the division by zero.
float ScrollRect::Normalized(int axis) {
  Rect cb;
  if (!ContentBounds(cb)) return 0;
  Rect vb = View()->rect();
  float hidden = Extent(cb, axis) - Extent(vb, axis);
  if (hidden <= 0) return 0;
  return (Along(vb, axis) - Along(cb, axis)) / hidden;
}

// The inverse of Normalized: 0.25 with 200 hidden units wants the content's edge at -50. Values
// outside 0..1 are accepted here; on a scrolled axis the next LateUpdate pulls the content back.
void ScrollRect::SetNormalized(int axis, float value) {
  Rect cb;
  if (!ContentBounds(cb)) return;
  Rect vb = View()->rect();
  float hidden = std::max(0.f, Extent(cb, axis) - Extent(vb, axis));
  float want = Along(vb, axis) - value * hidden;
  Vector2 d;
  Along(d, axis) = want - Along(cb, axis);
  MoveBy(d);
}

float ScrollRect::horizontalNormalizedPosition() {
  return Normalized(0);
}
void ScrollRect::setHorizontalNormalizedPosition(float value) {
  SetNormalized(0, value);
}
float ScrollRect::verticalNormalizedPosition() {
  return Normalized(1);
}
void ScrollRect::setVerticalNormalizedPosition(float value) {
  SetNormalized(1, value);
}

void ScrollRect::MoveBy(Vector2 d) {
  RectTransform* c = content.Get();
  RectTransform* v = View();
  if (!c || !v || (d.x == 0 && d.y == 0)) return;
  // Viewport units to the units of the content's parent, where its anchored position lives.
  Transform* parent = c->transform()->parent();
  RectTransform* prt = parent ? parent->gameObject()->GetComponent<RectTransform>() : nullptr;
  Vector2 step = d;
  if (prt) {
    // Mapping both the origin and the delta and subtracting cancels the translation, so just scale
    // and rotation act on the distance.
    Vector3 a = v->transform()->TransformPoint({0, 0, 0});
    Vector3 b = v->transform()->TransformPoint({d.x, d.y, 0});
    Vector2 la, lb;
    if (!prt->ScreenPointToLocal({a.x, a.y}, la) || !prt->ScreenPointToLocal({b.x, b.y}, lb))
      return;
    step = lb - la;
  }
  c->setAnchoredPosition(c->anchoredPosition() + step);
}

Vector2 ScrollRect::Clamp() {
  Rect cb;
  if (!ContentBounds(cb)) return {};
  Rect vb = View()->rect();
  Vector2 fix;
  // For a viewport spanning 0..100 and content 300 long, a start at 20 gives -20, and a start at
  // -250 ends at 50 and gives +50.
  for (int axis = 0; axis < 2; ++axis) {
    float lo = Along(cb, axis), size = Extent(cb, axis);
    float vlo = Along(vb, axis), vsize = Extent(vb, axis);
    if (size <= vsize)
      Along(fix, axis) = vlo - lo;  // too small to scroll: rests at the start
    else if (lo > vlo)
      Along(fix, axis) = vlo - lo;
    else if (lo + size < vlo + vsize)
      Along(fix, axis) = vlo + vsize - (lo + size);
  }
  // An axis that is switched off is left where it was placed, even outside the span.
  if (!horizontal) fix.x = 0;
  if (!vertical) fix.y = 0;
  MoveBy(fix);
  return fix;
}

void ScrollRect::OnBeginDrag(const PointerEventData& e) {
  Rect cb;
  // From where the finger went down, so the content stays under it past the drag threshold.
  if (!ContentBounds(cb) || !View()->ScreenPointToLocal(e.pressPosition, pointerStart_)) return;
  dragging_ = true;
  velocity_ = {};
  contentStart_ = {cb.x, cb.y};
}

void ScrollRect::OnDrag(const PointerEventData& e) {
  if (!dragging_) return;
  Vector2 now;
  Rect cb;
  if (!View()->ScreenPointToLocal(e.position, now) || !ContentBounds(cb)) return;
  // Measured from the start of the drag, not summed per event: a finger that went 50 past the end
  // must come back those 50 before the content moves again.
  Vector2 want = contentStart_ + (now - pointerStart_);
  Vector2 d{horizontal ? want.x - cb.x : 0, vertical ? want.y - cb.y : 0};
  MoveBy(d);
  Clamp();
}

void ScrollRect::OnEndDrag(const PointerEventData&) {
  // The velocity stays, since the glide in LateUpdate starts from it.
  dragging_ = false;
}

void ScrollRect::OnDisable() {
  dragging_ = false;
  velocity_ = {};
  // The first LateUpdate after enabling again then has no old position to compare with and raises
  // no event.
  haveLast_ = false;
}

void ScrollRect::LateUpdate() {
  const float dt = Time::unscaledDeltaTime();
  if (!dragging_ && inertia && dt > 0 && (velocity_.x != 0 || velocity_.y != 0)) {
    // A power of dt makes the decay independent of the frame rate: at 0.135, a speed of 1000 is
    // 135 after one second, however many frames that took.
    velocity_ = velocity_ * std::pow(decelerationRate, dt);
    if (velocity_.magnitude() < 1) velocity_ = {};
    MoveBy({horizontal ? velocity_.x * dt : 0, vertical ? velocity_.y * dt : 0});
  } else if (!dragging_ && !inertia) {
    velocity_ = {};
  }
  // A glide stops at the end it runs into.
  Vector2 fix = Clamp();
  if (fix.x != 0) velocity_.x = 0;
  if (fix.y != 0) velocity_.y = 0;

  Rect cb;
  if (!ContentBounds(cb)) return;
  Vector2 min{cb.x, cb.y};
  if (haveLast_ && dragging_ && dt > 0) {
    Vector2 seen = (min - lastMin_) / dt;
    // Smoothing: a 0.02 s frame moves the velocity a fifth of the way to the measured one, and
    // from 0.1 s on it is taken over whole. A finger held still before the release thus lets the
    // velocity fade.
    velocity_ = velocity_ + (seen - velocity_) * std::min(1.f, dt * 10);
  }
  if (haveLast_ && !(min == lastMin_))
    onValueChanged.Invoke({horizontalNormalizedPosition(), verticalNormalizedPosition()});
  lastMin_ = min;
  haveLast_ = true;
}

}  // namespace platform

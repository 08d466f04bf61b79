/*
 * Flattens the canvas hierarchies into one back-to-front list of graphics and uses it both for
 * drawing and, read backwards, for finding what a pointer hits. Visit carries alpha, raycast
 * blocking and clipping down the tree, and BuildList sorts the canvases. ProcessPointer turns the
 * frame's input events into hover, press, drag and click calls, keeping the gesture between frames
 * in one static PointerState. Layout has to be updated before the list is built, because clip
 * rects come from the current screen rects; RaycastAll and Draw both do so.
 */
#include "platform/ui/ui_system.h"

#include <algorithm>
#include <optional>

#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/input/input.h"
#include "platform/render/painter.h"
#include "platform/render/renderer.h"
#include "platform/ui/button.h"
#include "platform/ui/canvas.h"
#include "platform/ui/graphic.h"
#include "platform/ui/rect_transform.h"

namespace platform {

namespace {

// Above any other overlay a module might add, like the canvases of the engine it emulates.
constexpr int kOverlayOrder = 100;

// A graphic with its inherited state already combined. The pointer is raw, so the list is built
// anew for each raycast and draw and not kept across frames.
struct UiItem {
  Graphic* graphic;
  float alpha;
  bool raycastable;
  std::optional<Rect> clip;
};

// What the hierarchy above an object contributes to it.
struct Context {
  float alpha = 1;
  bool blocks = true;
  // Off until an enabled GraphicRaycaster is met on the way down, so graphics under none of them
  // cannot be hit.
  bool raycaster = false;
  std::optional<Rect> clip;
};

// A canvas that is sorted as a unit, with the state inherited at the point where the walk reached
// it.
struct Batch {
  Canvas* canvas;
  Context context;
  std::vector<UiItem> items;
};

std::optional<Rect> Intersect(const std::optional<Rect>& a, Rect b) {
  if (!a) return b;
  float x0 = std::max(a->x, b.x), y0 = std::max(a->y, b.y);
  float x1 = std::min(a->x + a->width, b.x + b.width),
        y1 = std::min(a->y + a->height, b.y + b.height);
  // Rects that do not overlap give a zero size, not an empty optional, which would mean no
  // clipping. Spans 0..100 and 80..150 give 80..100.
  return Rect{x0, y0, std::max(0.f, x1 - x0), std::max(0.f, y1 - y0)};
}

bool ClipContains(const std::optional<Rect>& clip, Vector2 p) {
  return !clip || (p.x >= clip->x && p.x <= clip->x + clip->width && p.y >= clip->y &&
                   p.y <= clip->y + clip->height);
}

// Parents are listed before their children and earlier siblings before later ones, so later ones
// draw on top. The context is passed by value, which keeps changes in one branch from reaching its
// siblings. batchRoot marks the batch's own canvas; without it a canvas with overrideSorting would
// queue itself again without end.
void Visit(Transform* t, Context ctx, bool batchRoot, Batch& batch, std::vector<Batch>& batches) {
  GameObject* go = t->gameObject();
  if (go->IsPendingDestroy() || !go->activeSelf()) return;
  if (!batchRoot) {
    if (auto* c = go->GetComponent<Canvas>()) {
      if (!c->enabled()) return;
      if (c->overrideSorting) {
        // Queued with the context from above, before this object's own group and mask are applied.
        // They are applied once, when the canvas is walked as a batch root: a 0.5 group under a
        // 0.5 parent gives 0.25, not 0.125.
        batches.push_back({c, ctx, {}});
        return;
      }
    }
  } else if (!batch.canvas->enabled()) {
    return;
  }
  if (auto* g = go->GetComponent<CanvasGroup>(); g && g->enabled()) {
    if (g->ignoreParentGroups) {
      ctx.alpha = g->alpha();
      ctx.blocks = g->blocksRaycasts;
    } else {
      ctx.alpha *= g->alpha();
      ctx.blocks = ctx.blocks && g->blocksRaycasts;
    }
  }
  // The nearest raycaster decides: a disabled one switches hits off for its subtree even under an
  // enabled one.
  if (auto* rc = go->GetComponent<GraphicRaycaster>()) ctx.raycaster = rc->enabled();
  // Narrowed before the graphics are collected, so a mask also clips graphics on its own object.
  if (auto* m = go->GetComponent<RectMask2D>(); m && m->enabled())
    if (auto* rt = go->GetComponent<RectTransform>())
      ctx.clip = Intersect(ctx.clip, rt->screenRect());
  for (Graphic* g : go->GetComponents<Graphic>())
    if (g->enabled())
      batch.items.push_back(
          {g, ctx.alpha, ctx.blocks && ctx.raycaster && g->raycastTarget, ctx.clip});
  // Copy: children may not change during the walk, but a handle-free copy costs little.
  std::vector<Transform*> children = t->children();
  for (Transform* ch : children) Visit(ch, ctx, false, batch, batches);
}

// Every visible graphic in draw order (back to front).
std::vector<UiItem> BuildList() {
  std::vector<UiItem> out;
  Engine* e = Engine::CurrentOrNull();
  if (!e) return out;
  std::vector<Batch> batches;
  for (Canvas* c : e->FindObjectsOfType<Canvas>())
    if (c->isRootCanvas()) batches.push_back({c, {}, {}});
  // Nested canvases with their own sorting are appended while walking; index, not iterator.
  for (size_t i = 0; i < batches.size(); ++i) {
    // Copied into a local batch because Visit may append to batches, and a reallocation would
    // invalidate a reference into it.
    Canvas* c = batches[i].canvas;
    Context ctx = batches[i].context;
    Batch b{c, ctx, {}};
    Visit(c->transform(), ctx, true, b, batches);
    batches[i].items = std::move(b.items);
  }
  // Stable, so canvases of equal order keep the order they were found in: nested ones with their
  // own sorting come after the roots and draw above them.
  std::stable_sort(batches.begin(), batches.end(), [](const Batch& a, const Batch& b) {
    return a.canvas->sortingOrder < b.canvas->sortingOrder;
  });
  for (auto& b : batches)
    for (auto& it : b.items) out.push_back(it);
  return out;
}

// Climbs from the hit graphic to the nearest active handler, so a hit on a child image reaches the
// button above it. With several handlers on one object, the first in component order is chosen.
Component* HandlerOn(GameObject* go) {
  for (Transform* t = go ? go->transform() : nullptr; t; t = t->parent()) {
    for (auto& c : t->gameObject()->components()) {
      if (c->IsPendingDestroy() || !c->isActiveAndEnabled()) continue;
      if (dynamic_cast<IPointerHandler*>(c.get())) return c.get();
    }
  }
  return nullptr;
}

// The nearest object at or above `go` with an enabled drag handler.
GameObject* DragTargetOn(GameObject* go) {
  // A separate search from HandlerOn, so a press on a button inside a scroll view can go to the
  // button while a drag goes to the view.
  for (Transform* t = go ? go->transform() : nullptr; t; t = t->parent()) {
    for (auto& c : t->gameObject()->components()) {
      if (c->IsPendingDestroy() || !c->isActiveAndEnabled()) continue;
      if (dynamic_cast<IDragHandler*>(c.get())) return t->gameObject();
    }
  }
  return nullptr;
}

// Handles, not pointers, since a callback may destroy the object before the next event.
struct PointerState {
  Handle<Component> press;
  Handle<Component> hover;
  Handle<GameObject> drag;  // chosen at the press
  bool dragging = false;
  Vector2 pressPosition;
  Vector2 lastPosition;
};

PointerState& P() {
  static PointerState s;
  return s;
}

// A target that is gone is ignored. One disabled since the press still gets its release, and an
// exception is logged so that the remaining events are still dispatched.
template <class F>
void Send(const Handle<Component>& target, F&& f) {
  Component* c = target.Get();
  if (!c) return;
  auto* h = dynamic_cast<IPointerHandler*>(c);
  if (!h) return;
  try {
    f(*h);
  } catch (const std::exception& e) {
    Debug::LogException("UI pointer handler of " + c->name() + " threw: " + e.what());
  }
}

// Every drag handler on the object, in component order.
template <class F>
void SendDrag(const Handle<GameObject>& target, F&& f) {
  GameObject* go = target.Get();
  if (!go) return;
  // Collected first, because a callback may change the component list. Each handler is checked
  // again before its call, so one disabled mid-drag gets no OnEndDrag; ScrollRect resets its drag
  // in OnDisable for this case.
  std::vector<Handle<Component>> handlers;
  for (auto& c : go->components())
    if (!c->IsPendingDestroy() && c->isActiveAndEnabled() && dynamic_cast<IDragHandler*>(c.get()))
      handlers.emplace_back(c.get());
  for (auto& h : handlers) {
    Component* c = h.Get();
    if (!c || !c->isActiveAndEnabled()) continue;
    try {
      f(*dynamic_cast<IDragHandler*>(c));
    } catch (const std::exception& e) {
      Debug::LogException("UI drag handler of " + c->name() + " threw: " + e.what());
    }
  }
}

}  // namespace

void UISystem::Install() {
  static bool hooked = false;
  if (!hooked) {
    hooked = true;
    Input::SetPostUpdateHook([] { UISystem::ProcessPointer(); });
    EventSystem::SetPointerOverHook([](Vector2 p) { return UISystem::IsPointerOverUI(p); });
    Renderer::SetOverlay("ui", kOverlayOrder, [](Painter& p) { UISystem::Draw(p); });
  }
  // Outside the guard: the hooks last for the process, but a new engine needs its own Input.
  if (Engine* e = Engine::CurrentOrNull()) Input::Install(*e);
}

void UISystem::UpdateLayout() {
  Engine* e = Engine::CurrentOrNull();
  if (!e) return;
  RectTransform::LayoutScope scope;
  // Root canvases first, since the rects synced afterwards are laid out beneath them.
  for (Canvas* c : e->FindObjectsOfType<Canvas>())
    if (c->isRootCanvas()) c->UpdateRootTransform();
  for (RectTransform* rt : e->FindObjectsOfType<RectTransform>()) rt->Sync();
}

std::vector<Graphic*> UISystem::RaycastAll(Vector2 screen) {
  RectTransform::LayoutScope scope;
  UpdateLayout();
  auto items = BuildList();
  std::vector<Graphic*> hits;
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    if (!it->raycastable || !ClipContains(it->clip, screen)) continue;
    if (it->graphic->IsRaycastLocationValid(screen)) hits.push_back(it->graphic);
  }
  return hits;
}

bool UISystem::IsPointerOverUI(Vector2 screen) {
  return !RaycastAll(screen).empty();
}

void UISystem::ProcessPointer() {
  const auto& events = Input::eventsThisFrame();
  if (events.empty()) return;
  auto& s = P();
  for (const PointerEvent& e : events) {
    // Repeated for each event, so a panel hidden by the handler of one event no longer catches the
    // next.
    auto hits = RaycastAll(e.position);
    Handle<Component> under = hits.empty() ? nullptr : HandlerOn(hits.front()->gameObject());
    PointerEventData data{e.position, s.pressPosition, e.position - s.lastPosition};
    s.lastPosition = e.position;
    if (!(under == s.hover)) {
      Send(s.hover, [&](IPointerHandler& h) { h.OnPointerExited(data); });
      s.hover = under;
      Send(s.hover, [&](IPointerHandler& h) { h.OnPointerEntered(data); });
    }
    switch (e.action) {
      case PointerAction::Down:
        s.pressPosition = data.pressPosition = e.position;
        s.press = under;
        s.drag = hits.empty() ? nullptr : DragTargetOn(hits.front()->gameObject());
        s.dragging = false;
        Send(s.press, [&](IPointerHandler& h) { h.OnPointerPressed(data); });
        break;
      case PointerAction::Move:
        // Compared with the press position, not the last event, so slow movement adds up until it
        // crosses the threshold.
        if (!s.dragging && s.drag.IsAlive() &&
            (e.position - s.pressPosition).magnitude() >= IDragHandler::kDragThreshold) {
          s.dragging = true;
          SendDrag(s.drag, [&](IDragHandler& h) { h.OnBeginDrag(data); });
          // The drag owns the gesture now: a press below it ends without a click.
          if (Component* pc = s.press.Get(); pc && pc->gameObject() != s.drag.Get()) {
            Handle<Component> pressed = s.press;
            // Cleared before the callback, so the later Up finds no press and sends no click. A
            // press handler on the drag target itself keeps its press.
            s.press = nullptr;
            Send(pressed, [&](IPointerHandler& h) { h.OnPointerReleased(data); });
          }
        }
        Send(s.press, [&](IPointerHandler& h) { h.OnPointerDragged(data); });
        // The move that starts the drag also gets OnDrag, so the distance covered up to the
        // threshold is not lost.
        if (s.dragging) SendDrag(s.drag, [&](IDragHandler& h) { h.OnDrag(data); });
        break;
      case PointerAction::Up: {
        if (s.dragging) SendDrag(s.drag, [&](IDragHandler& h) { h.OnEndDrag(data); });
        s.dragging = false;
        s.drag = nullptr;
        Handle<Component> pressed = s.press;
        s.press = nullptr;
        Send(pressed, [&](IPointerHandler& h) { h.OnPointerReleased(data); });
        // The release comes first and may destroy the target. Pressing one button and lifting over
        // another gives a release but no click.
        if (pressed.IsAlive() && pressed == under)
          Send(pressed, [&](IPointerHandler& h) { h.OnPointerClicked(data); });
        // A lifted finger is nowhere; a mouse stays where it is.
        if (e.source != PointerSource::Mouse) {
          Send(s.hover, [&](IPointerHandler& h) { h.OnPointerExited(data); });
          s.hover = nullptr;
        }
        break;
      }
    }
  }
}

void UISystem::Draw(Painter& painter) {
  RectTransform::LayoutScope scope;
  UpdateLayout();
  for (const UiItem& it : BuildList()) {
    if (it.clip) {
      // Nothing of a graphic inside an empty clip can show.
      if (it.clip->width <= 0 || it.clip->height <= 0) continue;
      painter.SetClip(&*it.clip);
    } else {
      painter.SetClip(nullptr);
    }
    try {
      it.graphic->DrawGraphic(painter, it.alpha);
    } catch (const std::exception& e) {
      Debug::LogException("drawing " + it.graphic->name() + " threw: " + e.what());
    }
  }
  // Leaves no clip behind for whatever the painter draws next.
  painter.SetClip(nullptr);
}

// Null too once a drag on another object has taken over the gesture.
GameObject* UISystem::pressedObject() {
  Component* c = P().press.Get();
  return c ? c->gameObject() : nullptr;
}

}  // namespace platform

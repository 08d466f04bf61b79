/*
 * Makes a horizontal scroll rect settle on whole pages and marks the current page in a row of
 * dots. ArrangePages lays the pages out, sets PageCount and rebuilds the dots, so a change of
 * pages has to be followed by it. During a drag Update picks the neighbouring page, OnEndDrag
 * makes it the target, and Update then eases towards it until Snap ends the move. Positions are
 * normalized, from 0 at the first page to 1 at the last.
 */
#include "game/ui/ui_paged_scroll.h"

#include <algorithm>
#include <cmath>

#include "platform/engine/engine.h"
#include "platform/engine/log.h"

namespace game {

using platform::Handle;
using platform::RectTransform;

void UIPagedScroll::Awake() {
  _scroll = GetComponent<platform::ScrollRect>();
  if (!_scroll) platform::Debug::LogError("UIPagedScroll: no ScrollRect on " + name());
  MakeDots();
}

float UIPagedScroll::Position() {
  platform::ScrollRect* s = _scroll.Get();
  return s ? s->horizontalNormalizedPosition() : 0.f;
}

void UIPagedScroll::SetPosition(float p) {
  if (platform::ScrollRect* s = _scroll.Get()) s->setHorizontalNormalizedPosition(p);
}

// Neighbouring pages lie 1 / (PageCount - 1) apart: index 1 of 5 pages is at 0.25. A single page
// has no such gap and would divide by zero.
float UIPagedScroll::PagePosition(int index) const {
  if (PageCount < 2) return 0;
  return static_cast<float>(index) / static_cast<float>(PageCount - 1);
}

void UIPagedScroll::MakeDots() {
  _pageDots.clear();
  RectTransform* container = DotContainer.Get();
  if (!container) return;
  // Keep the first dot, which the container holds in the scene; the rest are made afresh.
  std::vector<platform::Transform*> children = container->transform()->children();
  // Destroyed immediately because the dots are collected from the container again below, where old
  // ones would still be found.
  for (size_t i = 1; i < children.size(); ++i)
    platform::Object::DestroyImmediate(children[i]->gameObject());
  const int wanted = std::max(1, PageCount);
  for (int i = 1; i < wanted; ++i) {
    platform::GameObject* dot = DotTemplate.Instantiate(nullptr, container->transform());
    if (!dot) break;
    RectTransform::Of(dot)->setAnchoredPosition({0, 0});
    dot->transform()->setLocalScale({1, 1, 1});
  }
  for (platform::Image* img : container->GetComponentsInChildren<platform::Image>(true))
    if (img->transform()->parent() == container->transform()) _pageDots.emplace_back(img);
  // No layout group here: the dots sit in a centred row, each its own width and half again apart.
  const float n = static_cast<float>(_pageDots.size());
  for (size_t i = 0; i < _pageDots.size(); ++i) {
    RectTransform* rt = RectTransform::Of(_pageDots[i]->gameObject());
    const float step = rt->sizeDelta().x * 1.5f;
    // Three dots 20 wide have a step of 30 and sit at -30, 0 and 30.
    rt->setAnchoredPosition({(static_cast<float>(i) - 0.5f * (n - 1)) * step, 0});
    if (auto* b = _pageDots[i]->GetComponent<platform::Button>()) {
      Handle<UIPagedScroll> self(this);
      const int page = static_cast<int>(i);
      b->onClick.Subscribe(b, [self, page] {
        if (auto* s = self.Get()) s->ScrollTo(page);
      });
    }
  }
  UpdateDots();
}

void UIPagedScroll::UpdateDots() {
  for (size_t i = 0; i < _pageDots.size(); ++i)
    if (platform::Image* dot = _pageDots[i].Get())
      dot->sprite = static_cast<int>(i) == _currentIndex ? ActiveDotSprite : DeactiveDotSprite;
}

void UIPagedScroll::Update() {
  const float dt = platform::Time::deltaTime();
  if (_isSnapping) {
    float p = Position();
    // Covers a share of the remaining distance each frame. The clamp makes a long frame land on
    // the target instead of shooting past it.
    SetPosition(p + (_targetPosition - p) * std::clamp(SnapSpeed * dt, 0.f, 1.f));
    // Easing by shares only creeps up on the target, so Snap finishes once it is close. The limit
    // shrinks as pages are added because they then lie closer together.
    if (std::fabs(Position() - _targetPosition) < SnapTolerance / static_cast<float>(PageCount))
      Snap();
  }
  if (!_hasScrolledPage && PageCount > 1) {
    const float diff = Position() - _beginDragPos;
    // A page turns once the drag has covered 1 / ScrollSens of the gap between pages: with 5 pages
    // and a ScrollSens of 4, that is 0.25 / 4 = 0.0625. _hasScrolledPage then blocks further turns
    // until the next drag begins.
    if (std::fabs(diff) > 1.f / static_cast<float>(PageCount - 1) / ScrollSens) {
      if (diff < 0)
        _currentIndex = std::max(0, _currentIndex - 1);
      else
        _currentIndex = std::min(PageCount - 1, _currentIndex + 1);
      _hasScrolledPage = true;
      UpdateDots();
    }
  }
}

void UIPagedScroll::OnBeginDrag(const platform::PointerEventData&) {
  _hasScrolledPage = false;
  // A drag may begin between pages during a snap, so the nearest page is taken: 0.4 with 5 pages
  // gives 1.6, hence index 2.
  _currentIndex = static_cast<int>(std::lround(Position() * static_cast<float>(PageCount - 1)));
  _currentIndex = std::clamp(_currentIndex, 0, std::max(0, PageCount - 1));
  _beginDragPos = Position();
  _isSnapping = false;
}

void UIPagedScroll::OnEndDrag(const platform::PointerEventData&) {
  // Leftover scroll movement would work against the easing that starts here.
  if (platform::ScrollRect* s = _scroll.Get()) s->StopMovement();
  _targetIndex = _currentIndex;
  _targetPosition = PagePosition(_currentIndex);
  _isSnapping = true;
}

void UIPagedScroll::Snap() {
  _isSnapping = false;
  _currentIndex = _targetIndex;
  // Closes the last bit of distance that the tolerance allowed, so the page sits exactly in place.
  SetPosition(_targetPosition);
  UpdateDots();
}

// An index out of range goes to the nearest end page. The dots change when Snap runs, not at the
// call.
void UIPagedScroll::ScrollTo(int pageIndex) {
  pageIndex = std::clamp(pageIndex, 0, std::max(0, PageCount - 1));
  if (platform::ScrollRect* s = _scroll.Get()) s->StopMovement();
  _targetIndex = _currentIndex = pageIndex;
  _targetPosition = PagePosition(pageIndex);
  _isSnapping = true;
}

void UIPagedScroll::ArrangePages() {
  RectTransform* content = ContentContainer.Get();
  platform::ScrollRect* scroll = _scroll.Get();
  RectTransform* view =
      scroll && scroll->viewport ? scroll->viewport.Get() : RectTransform::Of(gameObject());
  int count = 0;
  if (content && view) {
    const platform::Rect vr = view->rect();
    for (platform::Transform* t : content->transform()->children()) {
      // Pages queued for destruction are still children here; counting them would leave empty
      // pages in the row.
      if (t->gameObject()->IsPendingDestroy()) continue;
      RectTransform* page = RectTransform::Of(t->gameObject());
      page->setAnchorMin({0, 0.5f});
      page->setAnchorMax({0, 0.5f});
      page->setPivot({0, 0.5f});
      page->setSizeDelta({vr.width, vr.height});
      // Anchor and pivot lie on the left edge, so page i simply starts at i view widths.
      page->setAnchoredPosition({static_cast<float>(count) * vr.width, 0});
      ++count;
    }
    content->setAnchorMin({0, 0});
    content->setAnchorMax({0, 1});
    content->setPivot({0, 0.5f});
    content->setSizeDelta({static_cast<float>(std::max(count, 1)) * vr.width, 0});
    content->setAnchoredPosition({0, 0});
  }
  // At least 1 even without pages, which keeps the division by PageCount in Update defined.
  PageCount = std::max(1, count);
  _isSnapping = false;
  _hasScrolledPage = false;
  _beginDragPos = 0;
  _currentIndex = _targetIndex = 0;
  _targetPosition = 0;
  if (scroll) scroll->StopMovement();
  SetPosition(0);
  // Comes last because it reads the new PageCount and marks the dot of the reset _currentIndex.
  MakeDots();
}

}  // namespace game

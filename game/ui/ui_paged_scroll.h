#pragma once
// Horizontal paging on a scroll view: the page shown follows a drag of more than
// 1 / (PageCount - 1) / ScrollSens of the scroll range (half a page with ScrollSens 2), at most one
// page per drag; at the release the view glides to that page and snaps onto it. Page dots under
// DotContainer show the page; tapping a dot scrolls to its page.
//
// "Position" below is the scroll view's normalized horizontal position: 0 on the first page, 1 on
// the last.
#include <memory>
#include <vector>

#include "platform/engine/object.h"
#include "platform/engine/reflect.h"
#include "platform/ui/button.h"
#include "platform/ui/graphic.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/scroll_rect.h"

namespace game {

class UIPagedScroll : public platform::Component, public platform::IDragHandler {
 public:
  platform::TemplateRef DotTemplate;
  // Holds the first dot; the others are made from DotTemplate.
  platform::Handle<platform::RectTransform> DotContainer;
  platform::Handle<platform::RectTransform> ContentContainer;
  std::shared_ptr<platform::Sprite> ActiveDotSprite;
  std::shared_ptr<platform::Sprite> DeactiveDotSprite;
  int PageCount = 1;
  float SnapSpeed = 10;
  float SnapTolerance = 0.02f;
  float ScrollSens = 2;

  platform::Handle<platform::ScrollRect> _scroll;
  bool _isSnapping = false;
  float _targetPosition = 0;
  int _targetIndex = 0;
  int _currentIndex = 0;
  bool _hasScrolledPage = false;
  float _beginDragPos = 0;
  std::vector<platform::Handle<platform::Image>> _pageDots;

  void Awake() override;
  void Update() override;
  void OnBeginDrag(const platform::PointerEventData& eventData) override;
  void OnEndDrag(const platform::PointerEventData& eventData) override;
  void ScrollTo(int pageIndex);
  void UpdateDots();

  // The screen's pages changed: lays the children of ContentContainer side by side, one viewport
  // wide each, takes their number as PageCount, remakes the dots and shows the first page.
  void ArrangePages();

 private:
  float Position();
  void SetPosition(float p);
  void Snap();
  void MakeDots();
  // Normalized position of a page; 0 when there is nothing to page through.
  float PagePosition(int index) const;
};

}  // namespace game

#include "vstgui/cview.h"

namespace VSTGUI {

CView::CView(const CRect& size) : size(size) {}

// A copy is a new object: fresh reference count, not in any parent.
CView::CView(const CView& other)
    : CReferenceCounter(),
      size(other.size),
      background(other.background),
      mouseEnabled(other.mouseEnabled),
      visible(other.visible) {
    if (background) background->remember();
}

CView::~CView() {
    if (background) background->forget();
}

void CView::draw(CDrawContext* context) {
    if (background) background->draw(context, size);
    setDirty(false);
}

CMouseEventResult CView::onMouseDown(CPoint&, const CButtonState&) { return kMouseEventNotHandled; }
CMouseEventResult CView::onMouseUp(CPoint&, const CButtonState&) { return kMouseEventNotHandled; }
CMouseEventResult CView::onMouseMoved(CPoint&, const CButtonState&) { return kMouseEventNotHandled; }
bool CView::onWheel(const CPoint&, const float&, const CButtonState&) { return false; }
int32_t CView::onKeyDown(VstKeyCode&) { return -1; }
int32_t CView::onKeyUp(VstKeyCode&) { return -1; }

bool CView::attached(CView* newParent) {
    if (attachedFlag) return false;
    parent = newParent;
    frame = newParent ? newParent->getFrame() : nullptr;
    attachedFlag = true;
    setDirty(true);
    return true;
}

bool CView::removed(CView*) {
    if (!attachedFlag) return false;
    parent = nullptr;
    frame = nullptr;
    attachedFlag = false;
    return true;
}

bool CView::hitTest(const CPoint& where, const CButtonState&) const { return size.pointInside(where); }

void CView::setVisible(bool state) {
    if (visible == state) return;
    visible = state;
    setDirty(true);
}

void CView::setBackground(CBitmap* bitmap) {
    if (bitmap) bitmap->remember();
    if (background) background->forget();
    background = bitmap;
    setDirty(true);
}

void CView::setViewSize(const CRect& rect, bool invalidate) {
    size = rect;
    if (invalidate) setDirty(true);
}

}  // namespace VSTGUI

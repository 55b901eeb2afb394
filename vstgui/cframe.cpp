#include <algorithm>

#include "vstgui/cview.h"

namespace VSTGUI {

CFrame::CFrame(const CRect& size, void* parentWindow, VSTGUIEditorInterface* editor)
    : CView(size),
      editor(editor),
      picture(new COffscreenContext(this, size.getWidth(), size.getHeight(), kBlackCColor)) {
    frame = this;
    if (parentWindow) window = createPlatformWindow(this, parentWindow, size);
}

CFrame::~CFrame() {
    window.reset();
    removeAll();
    picture->forget();
}

bool CFrame::addView(CView* view) {
    if (!view || isChild(view)) return false;
    views.push_back(view);
    view->attached(this);
    view->setDirty(true);
    return true;
}

bool CFrame::removeView(CView* view) {
    auto found = std::find(views.begin(), views.end(), view);
    if (found == views.end()) return false;
    if (focusView == view) setFocusView(nullptr);
    if (mouseCapture == view) {
        CPoint nowhere(-1, -1);
        releaseMouseCapture(nowhere);
    }
    views.erase(found);
    view->removed(this);
    view->forget();
    setDirty(true);
    return true;
}

void CFrame::removeAll() {
    setFocusView(nullptr);
    CPoint nowhere(-1, -1);
    releaseMouseCapture(nowhere);
    // Later views are taken out first, as they were put on top last.
    while (!views.empty()) {
        CView* view = views.back();
        views.pop_back();
        view->removed(this);
        view->forget();
    }
}

bool CFrame::isChild(const CView* view) const { return std::find(views.begin(), views.end(), view) != views.end(); }

CView* CFrame::getView(int32_t index) const {
    return index >= 0 && index < getNbViews() ? views[static_cast<size_t>(index)] : nullptr;
}

void CFrame::beginEdit(int32_t tag) {
    if (editor) editor->beginEdit(tag);
}

void CFrame::endEdit(int32_t tag) {
    if (editor) editor->endEdit(tag);
}

int32_t CFrame::getKnobMode() const { return editor ? editor->getKnobMode() : kCircularMode; }

void CFrame::drawAll(CDrawContext* context) {
    for (CView* view : views)
        if (view->isVisible()) view->draw(context);
}

void CFrame::draw(CDrawContext* context) {
    drawAll(context);
    setDirty(false);
}

bool CFrame::isDirty() const {
    if (CView::isDirty()) return true;
    return std::any_of(views.begin(), views.end(), [](const CView* view) { return view->isDirty(); });
}

void CFrame::redrawRect(const CRect& rect) {
    CRect area = rect;
    area.bound(CRect(0, 0, size.getWidth(), size.getHeight()));
    if (area.isEmpty()) return;
    picture->setClipRect(area);
    picture->setFillColor(kBlackCColor);
    picture->fillRect(area);
    // Every view over the area draws again, in order, so overlapping and
    // partly transparent views keep their stacking.
    for (CView* view : views) {
        if (!view->isVisible() || !view->getViewSize().rectOverlap(area)) continue;
        view->draw(picture);
        view->setDirty(false);
    }
    picture->resetClipRect();
    if (window) window->present(*picture, area);
}

void CFrame::redraw() {
    redrawRect(CRect(0, 0, size.getWidth(), size.getHeight()));
    setDirty(false);
}

void CFrame::idle() {
    DispatchScope scope(*this);
    if (window) window->pumpEvents();
    drawDirtyViews();
}

void CFrame::drawDirtyViews() {
    if (CView::isDirty()) {
        redraw();
        return;
    }
    CRect area;
    for (CView* view : views)
        if (view->isDirty()) area.unite(view->getViewSize());
    redrawRect(area);
}

void CFrame::onExpose(const CRect& rect) {
    if (window) window->present(*picture, rect);
}

CView* CFrame::getViewAt(const CPoint& where) const {
    for (auto it = views.rbegin(); it != views.rend(); ++it) {
        CView* view = *it;
        if (view->isVisible() && view->getMouseEnabled() && view->hitTest(where)) return view;
    }
    return nullptr;
}

void CFrame::setFocusView(CView* view) {
    if (view == focusView) return;
    CView* old = focusView;
    focusView = view;
    if (old) old->looseFocus();
    if (focusView) {
        focusView->takeFocus();
        if (window) window->grabKeyboardFocus();
    }
}

void CFrame::releaseMouseCapture(CPoint& where) {
    CView* view = mouseCapture;
    const bool wantsUp = captureWantsEvents;
    mouseCapture = nullptr;
    captureWantsEvents = false;
    // A control in the middle of a drag gets its button-up, so that the host
    // hears the end of every gesture it heard begin.
    if (view && wantsUp) view->onMouseUp(where, CButtonState(kLButton));
}

CMouseEventResult CFrame::onMouseDown(CPoint& where, const CButtonState& buttons) {
    DispatchScope scope(*this);
    // A second press before the first one's release (a release lost to a
    // grab elsewhere) ends the first drag.
    releaseMouseCapture(where);
    CView* view = getViewAt(where);
    // A click anywhere but on the focused view ends its editing.
    if (focusView && focusView != view) setFocusView(nullptr);
    if (!view) return kMouseEventNotHandled;
    CMouseEventResult result = view->onMouseDown(where, buttons);
    // The view holds the mouse until the button goes up, whether or not it
    // wants the moves: the wheel goes nowhere meanwhile.
    if (result != kMouseEventNotHandled) mouseCapture = view;
    captureWantsEvents = result == kMouseEventHandled;
    return result;
}

CMouseEventResult CFrame::onMouseMoved(CPoint& where, const CButtonState& buttons) {
    DispatchScope scope(*this);
    if (!mouseCapture || !captureWantsEvents) return kMouseEventNotHandled;
    return mouseCapture->onMouseMoved(where, buttons);
}

CMouseEventResult CFrame::onMouseUp(CPoint& where, const CButtonState& buttons) {
    DispatchScope scope(*this);
    CView* view = mouseCapture;
    mouseCapture = nullptr;
    if (!view || !captureWantsEvents) return kMouseEventNotHandled;
    return view->onMouseUp(where, buttons);
}

bool CFrame::onWheel(const CPoint& where, const float& distance, const CButtonState& buttons) {
    DispatchScope scope(*this);
    if (mouseCapture) return false;
    CView* view = getViewAt(where);
    return view && view->onWheel(where, distance, buttons);
}

int32_t CFrame::onKeyDown(VstKeyCode& key) {
    DispatchScope scope(*this);
    return focusView ? focusView->onKeyDown(key) : -1;
}

int32_t CFrame::onKeyUp(VstKeyCode& key) {
    DispatchScope scope(*this);
    return focusView ? focusView->onKeyUp(key) : -1;
}

void CFrame::onFocusLost() {
    DispatchScope scope(*this);
    setFocusView(nullptr);
}

}  // namespace VSTGUI

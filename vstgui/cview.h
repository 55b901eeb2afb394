// Views and the frame that holds them.
#pragma once

#include <memory>
#include <vector>

#include "vstgui/cdrawcontext.h"

namespace VSTGUI {

class CFrame;
class CView;

/// What a frame needs from the editor that made it. [user-interface thread]
class VSTGUIEditorInterface {
public:
    virtual ~VSTGUIEditorInterface() = default;
    /// A user gesture on the control with this tag starts or ends; the tag
    /// goes to the host as the parameter index.
    virtual void beginEdit(int32_t tag) = 0;
    virtual void endEdit(int32_t tag) = 0;
    /// 0 circular, 1 relative circular, 2 linear.
    virtual int32_t getKnobMode() const = 0;
};

enum KnobMode : int32_t { kCircularMode = 0, kRelativCircularMode = 1, kLinearMode = 2 };

/// A rectangle of the frame that draws itself and may take mouse, wheel and
/// key input. A plain view with a background bitmap is a picture.
class CView : public CReferenceCounter {
public:
    explicit CView(const CRect& size);
    CView(const CView& other);
    CView& operator=(const CView&) = delete;
    ~CView() override;

    virtual void draw(CDrawContext* context);

    virtual CMouseEventResult onMouseDown(CPoint& where, const CButtonState& buttons);
    virtual CMouseEventResult onMouseUp(CPoint& where, const CButtonState& buttons);
    virtual CMouseEventResult onMouseMoved(CPoint& where, const CButtonState& buttons);
    /// distance is in whole notches, positive away from the user.
    virtual bool onWheel(const CPoint& where, const float& distance, const CButtonState& buttons);
    /// 1 when the key was used, -1 when not.
    virtual int32_t onKeyDown(VstKeyCode& key);
    virtual int32_t onKeyUp(VstKeyCode& key);
    virtual void takeFocus() {}
    virtual void looseFocus() {}

    /// The view is placed in parent; false when it is in one already.
    virtual bool attached(CView* parent);
    /// The view is taken out of parent; false when it is in none.
    virtual bool removed(CView* parent);
    bool isAttached() const { return attachedFlag; }

    virtual bool isDirty() const { return dirty; }
    virtual void setDirty(bool state = true) { dirty = state; }
    /// Asks for a redraw at the next idle.
    void invalid() { setDirty(true); }

    virtual bool hitTest(const CPoint& where, const CButtonState& buttons = {}) const;
    void setMouseEnabled(bool state) { mouseEnabled = state; }
    bool getMouseEnabled() const { return mouseEnabled; }
    void setVisible(bool state);
    bool isVisible() const { return visible; }

    /// The view keeps its own reference to the bitmap; nullptr for none.
    virtual void setBackground(CBitmap* bitmap);
    CBitmap* getBackground() const { return background; }

    const CRect& getViewSize() const { return size; }
    CRect& getViewSize(CRect& rect) const { return rect = size; }
    virtual void setViewSize(const CRect& rect, bool invalidate = true);
    CCoord getWidth() const { return size.getWidth(); }
    CCoord getHeight() const { return size.getHeight(); }

    CFrame* getFrame() const { return frame; }
    CView* getParentView() const { return parent; }

protected:
    CRect size;
    CBitmap* background = nullptr;
    CFrame* frame = nullptr;
    CView* parent = nullptr;

private:
    bool dirty = true;
    bool attachedFlag = false;
    bool mouseEnabled = true;
    bool visible = true;
};

/// The window's side of a frame; the window backend implements it.
class PlatformWindow {
public:
    virtual ~PlatformWindow() = default;
    /// Handles the window system's pending events. [user-interface thread]
    virtual void pumpEvents() = 0;
    /// Shows rect of the frame's finished picture in the window.
    virtual void present(const COffscreenContext& picture, const CRect& rect) = 0;
    /// Gives the window the keyboard focus (a text field starts editing).
    virtual void grabKeyboardFocus() = 0;
    /// The id of the window, for the window system.
    virtual uintptr_t getNativeHandle() const = 0;
};

/// Makes the window of frame as a child of parent; null when that fails.
std::unique_ptr<PlatformWindow> createPlatformWindow(CFrame* frame, void* parent, const CRect& size);

/// The editor's surface. It owns the views added to it, draws them in the
/// order added (later ones on top) and routes input to them. Made with a
/// parent window handle it is a child window of it; made with none it draws
/// only into its own off-screen picture.
class CFrame : public CView {
public:
    /// parent: the X11 window id of the host's window, or nullptr for no window.
    CFrame(const CRect& size, void* parent, VSTGUIEditorInterface* editor);
    ~CFrame() override;
    CFrame(const CFrame&) = delete;

    /// Takes over the caller's reference to view.
    bool addView(CView* view);
    /// Takes view out and drops the frame's reference.
    bool removeView(CView* view);
    void removeAll();
    bool isChild(const CView* view) const;
    int32_t getNbViews() const { return static_cast<int32_t>(views.size()); }
    CView* getView(int32_t index) const;

    /// [user-interface thread] Handles pending window events, then redraws
    /// the dirty views and shows them. The editor calls it from its idle.
    void idle();
    /// Redraws the dirty views and shows them, without handling events.
    void drawDirtyViews();
    /// True while the frame is handing an event or an idle pass to its views:
    /// the frame must not be destroyed until that returns.
    bool isDispatching() const { return dispatchDepth > 0; }
    /// Redraws every view into the frame's picture (and the window).
    void redraw();
    /// Draws every view in order into context, without touching dirty marks.
    void drawAll(CDrawContext* context);
    /// The picture that idle and redraw keep up to date.
    const COffscreenContext& getPicture() const { return *picture; }
    bool hasWindow() const { return window != nullptr; }
    PlatformWindow* getPlatformWindow() const { return window.get(); }

    VSTGUIEditorInterface* getEditor() const { return editor; }
    void beginEdit(int32_t tag);
    void endEdit(int32_t tag);
    int32_t getKnobMode() const;

    // Input, in frame coordinates; the window backend and tests call these.
    CMouseEventResult onMouseDown(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult onMouseUp(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult onMouseMoved(CPoint& where, const CButtonState& buttons) override;
    bool onWheel(const CPoint& where, const float& distance, const CButtonState& buttons) override;
    int32_t onKeyDown(VstKeyCode& key) override;
    int32_t onKeyUp(VstKeyCode& key) override;
    /// The window lost the keyboard focus.
    void onFocusLost();
    /// The window system asks to show rect again.
    void onExpose(const CRect& rect);

    /// The view that gets the keys; null for none.
    void setFocusView(CView* view);
    CView* getFocusView() const { return focusView; }
    /// The view under where that takes the mouse; the last added wins.
    CView* getViewAt(const CPoint& where) const;
    /// The view that got the last mouse-down and still holds the mouse.
    CView* getMouseCaptureView() const { return mouseCapture; }

    void draw(CDrawContext* context) override;
    bool isDirty() const override;

private:
    void redrawRect(const CRect& rect);
    void releaseMouseCapture(CPoint& where);

    /// Counts the frame's entry points on the stack.
    class DispatchScope {
    public:
        explicit DispatchScope(CFrame& frame) : frame(frame) { ++frame.dispatchDepth; }
        ~DispatchScope() { --frame.dispatchDepth; }
        DispatchScope(const DispatchScope&) = delete;
        DispatchScope& operator=(const DispatchScope&) = delete;

    private:
        CFrame& frame;
    };

    std::vector<CView*> views;
    VSTGUIEditorInterface* editor;
    COffscreenContext* picture;
    std::unique_ptr<PlatformWindow> window;
    CView* focusView = nullptr;
    CView* mouseCapture = nullptr;
    bool captureWantsEvents = false;
    int32_t dispatchDepth = 0;
};

}  // namespace VSTGUI

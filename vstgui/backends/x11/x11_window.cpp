// The frame's window on X11: a child of the host's window, on a display
// connection of its own. It starts no thread; the frame's idle pumps its events.
#include <bit>
#include <vector>

#include "vstgui/cview.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace VSTGUI {

namespace {

int32_t modifiersOf(unsigned int state) {
    int32_t result = 0;
    if (state & ShiftMask) result |= kShift;
    if (state & ControlMask) result |= kControl;
    if (state & Mod1Mask) result |= kAlt;
    return result;
}

int32_t heldButtonsOf(unsigned int state) {
    int32_t result = 0;
    if (state & Button1Mask) result |= kLButton;
    if (state & Button2Mask) result |= kMButton;
    if (state & Button3Mask) result |= kRButton;
    return result;
}

int32_t buttonOf(unsigned int button) {
    switch (button) {
        case Button1:
            return kLButton;
        case Button2:
            return kMButton;
        case Button3:
            return kRButton;
        default:
            return 0;
    }
}

VstKeyCode keyOf(XKeyEvent& event) {
    char text[8] = {};
    KeySym symbol = NoSymbol;
    const int length = XLookupString(&event, text, sizeof text, &symbol, nullptr);
    VstKeyCode key;
    if (event.state & ShiftMask) key.modifier |= MODIFIER_SHIFT;
    if (event.state & ControlMask) key.modifier |= MODIFIER_CONTROL;
    if (event.state & Mod1Mask) key.modifier |= MODIFIER_ALTERNATE;
    switch (symbol) {
        case XK_BackSpace:
            key.virt = VKEY_BACK;
            break;
        case XK_Tab:
            key.virt = VKEY_TAB;
            break;
        case XK_Return:
            key.virt = VKEY_RETURN;
            break;
        case XK_KP_Enter:
            key.virt = VKEY_ENTER;
            break;
        case XK_Escape:
            key.virt = VKEY_ESCAPE;
            break;
        case XK_Delete:
        case XK_KP_Delete:
            key.virt = VKEY_DELETE;
            break;
        case XK_Left:
        case XK_KP_Left:
            key.virt = VKEY_LEFT;
            break;
        case XK_Right:
        case XK_KP_Right:
            key.virt = VKEY_RIGHT;
            break;
        case XK_Up:
            key.virt = VKEY_UP;
            break;
        case XK_Down:
            key.virt = VKEY_DOWN;
            break;
        case XK_Home:
            key.virt = VKEY_HOME;
            break;
        case XK_End:
            key.virt = VKEY_END;
            break;
        case XK_space:
            key.virt = VKEY_SPACE;
            key.character = ' ';
            break;
        default:
            if (length == 1) key.character = static_cast<unsigned char>(text[0]);
            break;
    }
    return key;
}

/// Xlib reports protocol errors through one process-wide handler, and its
/// default handler ends the process: a bad or vanished parent window would
/// take the host down. While a trap stands, errors on the trapped connection
/// are only recorded; errors on any other connection (the host's own) go on
/// to the handler that was installed before. The outermost trap restores that
/// handler when it goes, after a round trip has brought in every error of the
/// requests made under it.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display) : display(display), outer(innermost) {
        if (!outer) outsideHandler = XSetErrorHandler(&ErrorTrap::handle);
        innermost = this;
    }
    ~ErrorTrap() {
        XSync(display, False);
        innermost = outer;
        if (!outer) XSetErrorHandler(outsideHandler);
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    /// Waits for the server to answer everything sent so far; false when
    /// any request under this trap failed.
    bool sync() {
        XSync(display, False);
        return !failed;
    }

private:
    static int handle(Display* display, XErrorEvent* error) {
        for (ErrorTrap* trap = innermost; trap; trap = trap->outer) {
            if (trap->display == display) {
                trap->failed = true;
                return 0;
            }
        }
        return outsideHandler ? outsideHandler(display, error) : 0;
    }

    Display* display;
    ErrorTrap* outer;
    bool failed = false;
    static thread_local inline ErrorTrap* innermost = nullptr;
    static inline XErrorHandler outsideHandler = nullptr;
};

class X11Window final : public PlatformWindow {
public:
    /// The window as a child of parent, on a connection of its own; null when
    /// parent is not a window of that display or the window cannot be made.
    static std::unique_ptr<X11Window> create(CFrame* frame, Display* display, Window parent, const CRect& size) {
        std::unique_ptr<X11Window> made(new X11Window(frame, display));
        ErrorTrap trap(display);
        XWindowAttributes parentAttributes;
        if (!XGetWindowAttributes(display, parent, &parentAttributes) || !trap.sync()) return nullptr;
        made->build(parent, size);
        if (!trap.sync()) return nullptr;
        return made;
    }

    ~X11Window() override {
        {
            ErrorTrap trap(display);
            if (gc) XFreeGC(display, gc);
            if (window) XDestroyWindow(display, window);
            trap.sync();
        }
        XCloseDisplay(display);
    }

    void pumpEvents() override {
        ErrorTrap trap(display);
        // A round trip first: every event the server has produced so far is
        // then in our queue and handled now, not one idle call later.
        if (!trap.sync()) lost = true;
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            handle(event);
        }
    }

    void present(const COffscreenContext& picture, const CRect& rect) override {
        // A window the server has destroyed with its parent takes no pictures.
        if (lost) return;
        ErrorTrap trap(display);
        const int x = static_cast<int>(rect.left), y = static_cast<int>(rect.top);
        const auto width = static_cast<unsigned>(rect.getWidth()), height = static_cast<unsigned>(rect.getHeight());
        if (width == 0 || height == 0) return;
        const int pictureWidth = picture.getWidth(), pictureHeight = picture.getHeight();
        if (directCopy) {
            char* data = reinterpret_cast<char*>(const_cast<uint32_t*>(picture.getPixels()));
            XImage* image = XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0, data,
                                         static_cast<unsigned>(pictureWidth), static_cast<unsigned>(pictureHeight), 32,
                                         picture.getStride());
            if (!image) return;
            XPutImage(display, window, gc, image, x, y, x, y, width, height);
            image->data = nullptr;  // the picture's own buffer
            XDestroyImage(image);
        } else {
            presentConverted(picture, x, y, width, height);
        }
        // When idle returns the picture is on screen, not still on its way.
        if (!trap.sync()) lost = true;
    }

    void grabKeyboardFocus() override {
        if (lost) return;
        ErrorTrap trap(display);
        // Setting the focus on a window that is not shown is an X error.
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable)
            XSetInputFocus(display, window, RevertToParent, CurrentTime);
        // Keys typed right after the click must already find the focus here.
        trap.sync();
    }

    uintptr_t getNativeHandle() const override { return window; }

private:
    X11Window(CFrame* frame, Display* display) : frame(frame), display(display) {}

    void build(Window parent, const CRect& size) {
        const auto width = static_cast<unsigned>(size.getWidth()), height = static_cast<unsigned>(size.getHeight());
        const int screen = DefaultScreen(display);
        window = XCreateSimpleWindow(display, parent, static_cast<int>(size.left), static_cast<int>(size.top), width,
                                     height, 0, BlackPixel(display, screen), BlackPixel(display, screen));
        XSelectInput(display, window,
                     ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                         KeyReleaseMask | FocusChangeMask | StructureNotifyMask);
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, window, &attributes)) return;
        visual = attributes.visual;
        depth = attributes.depth;
        // Our pictures are 0xAARRGGBB words; most displays take them as they are.
        directCopy = (depth == 24 || depth == 32) && visual->red_mask == 0xff0000 && visual->green_mask == 0x00ff00 &&
                     visual->blue_mask == 0x0000ff && std::endian::native == std::endian::little;
        gc = XCreateGC(display, window, 0, nullptr);
        XMapWindow(display, window);
    }

    void presentConverted(const COffscreenContext& picture, int x, int y, unsigned width, unsigned height) {
        XImage* image =
            XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr, width, height, 32, 0);
        if (!image) return;
        std::vector<char> buffer(static_cast<size_t>(image->bytes_per_line) * height);
        image->data = buffer.data();
        auto channel = [](uint32_t value, unsigned long mask) {
            if (mask == 0) return 0ul;
            const int shift = std::countr_zero(mask);
            const unsigned long top = mask >> shift;
            return ((static_cast<unsigned long>(value) * top + 127) / 255) << shift;
        };
        for (unsigned row = 0; row < height; ++row) {
            for (unsigned column = 0; column < width; ++column) {
                const CColor c = picture.getPixel(x + static_cast<int>(column), y + static_cast<int>(row));
                XPutPixel(image, static_cast<int>(column), static_cast<int>(row),
                          channel(c.red, visual->red_mask) | channel(c.green, visual->green_mask) |
                              channel(c.blue, visual->blue_mask));
            }
        }
        XPutImage(display, window, gc, image, 0, 0, x, y, width, height);
        image->data = nullptr;
        XDestroyImage(image);
    }

    void handle(XEvent& event) {
        switch (event.type) {
            case Expose: {
                const XExposeEvent& e = event.xexpose;
                frame->onExpose(CRect(e.x, e.y, e.x + e.width, e.y + e.height));
                break;
            }
            case ButtonPress: {
                const XButtonEvent& e = event.xbutton;
                CPoint where(e.x, e.y);
                if (e.button == Button4 || e.button == Button5) {
                    // One event per notch.
                    frame->onWheel(where, e.button == Button4 ? 1.0f : -1.0f,
                                   CButtonState(heldButtonsOf(e.state) | modifiersOf(e.state)));
                } else if (const int32_t button = buttonOf(e.button)) {
                    frame->onMouseDown(where, CButtonState(button | modifiersOf(e.state)));
                }
                break;
            }
            case ButtonRelease: {
                const XButtonEvent& e = event.xbutton;
                CPoint where(e.x, e.y);
                if (const int32_t button = buttonOf(e.button))
                    frame->onMouseUp(where, CButtonState(button | modifiersOf(e.state)));
                break;
            }
            case MotionNotify: {
                // Only the latest position of a burst matters.
                while (XCheckTypedWindowEvent(display, window, MotionNotify, &event)) {
                }
                const XMotionEvent& e = event.xmotion;
                CPoint where(e.x, e.y);
                frame->onMouseMoved(where, CButtonState(heldButtonsOf(e.state) | modifiersOf(e.state)));
                break;
            }
            case KeyPress: {
                VstKeyCode key = keyOf(event.xkey);
                frame->onKeyDown(key);
                break;
            }
            case KeyRelease: {
                VstKeyCode key = keyOf(event.xkey);
                frame->onKeyUp(key);
                break;
            }
            case DestroyNotify:
                if (event.xdestroywindow.window == window) lost = true;
                break;
            case FocusOut:
                // Grabs and pointer moves also report focus changes; only a real
                // move of the focus elsewhere ends editing.
                if (event.xfocus.mode == NotifyNormal && event.xfocus.detail != NotifyPointer &&
                    event.xfocus.detail != NotifyInferior)
                    frame->onFocusLost();
                break;
            default:
                break;
        }
    }

    CFrame* frame;
    Display* display;
    Window window = 0;
    GC gc = nullptr;
    Visual* visual = nullptr;
    int depth = 0;
    bool directCopy = false;
    bool lost = false;  // the server no longer has our window
};

}  // namespace

std::unique_ptr<PlatformWindow> createPlatformWindow(CFrame* frame, void* parent, const CRect& size) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return nullptr;
    return X11Window::create(frame, display, static_cast<Window>(reinterpret_cast<uintptr_t>(parent)), size);
}

}  // namespace VSTGUI

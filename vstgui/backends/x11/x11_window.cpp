// The frame's window on X11: a child of the host's window, on the display
// connection the process shares among its frames. It starts no thread; the
// frame's idle pumps its events.
#include <bit>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "vstgui/backends/x11/x11_connection.h"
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

/// Enough colour to show the panel: TrueColor with at least five bits per
/// channel. Palette and 8-bit visuals would show it as a few flat colours.
bool usableVisual(const Visual* visual) {
    if (!visual || visual->c_class != TrueColor) return false;
    for (unsigned long mask : {visual->red_mask, visual->green_mask, visual->blue_mask})
        if (std::popcount(mask) < 5) return false;
    return true;
}

/// The visual and depth for a window on screen when the parent's own will not
/// do: a usable TrueColor one, 24 bits preferred; depth 0 for none.
std::pair<Visual*, int> findVisual(Display* display, int screen) {
    XVisualInfo wanted{};
    wanted.screen = screen;
    wanted.c_class = TrueColor;
    int count = 0;
    XVisualInfo* found = XGetVisualInfo(display, VisualScreenMask | VisualClassMask, &wanted, &count);
    std::pair<Visual*, int> best{nullptr, 0};
    for (int i = 0; i < count; ++i) {
        const XVisualInfo& info = found[i];
        if (!usableVisual(info.visual)) continue;
        const auto rank = [](int depth) { return depth == 24 ? 1000 : depth; };
        if (rank(info.depth) > rank(best.second)) best = {info.visual, info.depth};
    }
    if (found) XFree(found);
    return best;
}

using x11::Connection;
using x11::ErrorTrap;
using x11::Inbox;

class X11Window final : public PlatformWindow {
public:
    /// The window as a child of parent, on the shared connection; null when
    /// there is no display, parent is not a window of it, the screen has no
    /// visual that can show the panel, or the window cannot be made.
    static std::unique_ptr<X11Window> create(CFrame* frame, Window parent, const CRect& size) {
        std::shared_ptr<Connection> connection = Connection::acquire();
        if (!connection) return nullptr;
        std::unique_ptr<X11Window> made(new X11Window(frame, std::move(connection)));
        ErrorTrap trap(*made->connection);
        if (!trap.live()) return nullptr;
        XWindowAttributes parentAttributes;
        if (!XGetWindowAttributes(made->display, parent, &parentAttributes) || !trap.sync()) return nullptr;
        if (!made->build(parent, parentAttributes, size) || !trap.sync()) return nullptr;
        return made;
    }

    ~X11Window() override {
        {
            ErrorTrap trap(*connection);
            if (window) connection->detach(window);
            if (gc) {
                // After a lost server this frees only the client's memory.
                if (connection->mayFree())
                    XFreeGC(display, gc);
                else
                    Connection::abandon(gc);
            }
            if (trap.live()) {
                if (window) XDestroyWindow(display, window);
                if (colormap) XFreeColormap(display, colormap);
            }
        }
        // The last window on a connection closes it.
        connection.reset();
    }

    void pumpEvents() override {
        Inbox batch;
        {
            ErrorTrap trap(*connection);
            if (!trap.live()) return;
            // A round trip first: every event the server has produced so far
            // is then read and handled now, not one idle call later.
            if (!trap.sync()) gone = true;
            connection->distributeEvents();
            batch.swap(inbox);
        }
        // The frame's views run without the connection held: they may call
        // the host, and the host may idle another frame on another thread.
        for (size_t i = 0; i < batch.size(); ++i) {
            // Only the latest position of a burst matters.
            if (batch[i].type == MotionNotify && i + 1 < batch.size() && batch[i + 1].type == MotionNotify) continue;
            handle(batch[i]);
        }
    }

    void present(const COffscreenContext& picture, const CRect& rect) override {
        // A window the server has destroyed with its parent takes no pictures.
        if (gone) return;
        const int x = static_cast<int>(rect.left), y = static_cast<int>(rect.top);
        const auto width = static_cast<unsigned>(rect.getWidth()), height = static_cast<unsigned>(rect.getHeight());
        if (width == 0 || height == 0) return;
        ErrorTrap trap(*connection);
        if (!trap.live()) return;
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
        if (!trap.sync()) gone = true;
    }

    void grabKeyboardFocus() override {
        if (gone) return;
        ErrorTrap trap(*connection);
        if (!trap.live()) return;
        // Setting the focus on a window that is not shown is an X error.
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable)
            XSetInputFocus(display, window, RevertToParent, CurrentTime);
        // Keys typed right after the click must already find the focus here.
        trap.sync();
    }

    uintptr_t getNativeHandle() const override { return window; }

private:
    X11Window(CFrame* frame, std::shared_ptr<Connection> connection)
        : frame(frame), connection(std::move(connection)), display(this->connection->display()) {}

    /// Under the caller's trap. False when no visual of the parent's screen
    /// can show the panel.
    bool build(Window parent, const XWindowAttributes& parentAttributes, const CRect& size) {
        const auto width = static_cast<unsigned>(size.getWidth()), height = static_cast<unsigned>(size.getHeight());
        const int x = static_cast<int>(size.left), y = static_cast<int>(size.top);
        const long events = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                            KeyReleaseMask | FocusChangeMask | StructureNotifyMask;
        if (usableVisual(parentAttributes.visual)) {
            visual = parentAttributes.visual;
            depth = parentAttributes.depth;
            window = XCreateSimpleWindow(display, parent, x, y, width, height, 0, 0, 0);
        } else {
            // A window of another visual than its parent's needs a colour map
            // and a border pixel of its own.
            std::tie(visual, depth) = findVisual(display, XScreenNumberOfScreen(parentAttributes.screen));
            if (!visual) return false;
            colormap = XCreateColormap(display, parentAttributes.root, visual, AllocNone);
            XSetWindowAttributes attributes{};
            attributes.colormap = colormap;
            window = XCreateWindow(display, parent, x, y, width, height, 0, depth, InputOutput, visual,
                                   CWColormap | CWBorderPixel | CWBackPixel, &attributes);
        }
        connection->attach(window, &inbox);
        XSelectInput(display, window, events);
        // Our pictures are 0xAARRGGBB words; most displays take them as they are.
        directCopy = (depth == 24 || depth == 32) && visual->red_mask == 0xff0000 && visual->green_mask == 0x00ff00 &&
                     visual->blue_mask == 0x0000ff && std::endian::native == std::endian::little;
        gc = XCreateGC(display, window, 0, nullptr);
        XMapWindow(display, window);
        return true;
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
                const XMotionEvent& e = event.xmotion;
                CPoint where(e.x, e.y);
                frame->onMouseMoved(where, CButtonState(heldButtonsOf(e.state) | modifiersOf(e.state)));
                break;
            }
            case KeyPress:
            case KeyRelease: {
                VstKeyCode key;
                {
                    // The key map lives in the connection.
                    ErrorTrap trap(*connection);
                    if (!trap.live()) break;
                    key = keyOf(event.xkey);
                }
                if (event.type == KeyPress)
                    frame->onKeyDown(key);
                else
                    frame->onKeyUp(key);
                break;
            }
            case DestroyNotify:
                if (event.xdestroywindow.window == window) gone = true;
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
    std::shared_ptr<Connection> connection;
    Display* display;
    Window window = 0;
    GC gc = nullptr;
    Colormap colormap = 0;  // only for a visual other than the parent's
    Visual* visual = nullptr;
    int depth = 0;
    bool directCopy = false;
    bool gone = false;  // the server no longer has our window
    Inbox inbox;        // under the connection's mutex
};

}  // namespace

std::unique_ptr<PlatformWindow> createPlatformWindow(CFrame* frame, void* parent, const CRect& size) {
    return X11Window::create(frame, static_cast<Window>(reinterpret_cast<uintptr_t>(parent)), size);
}

}  // namespace VSTGUI

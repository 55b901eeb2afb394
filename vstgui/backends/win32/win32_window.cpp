// The frame's window on Windows: a child window of the host's window that
// shows the frame's finished picture. Painting (WM_PAINT, WM_PRINTCLIENT)
// copies from the picture and never redraws views; input goes to the frame.
// While any of these windows exists, a mouse hook on its thread drops the
// wheel messages addressed to the parent window it was made in, which some
// hosts would otherwise scroll away under the panel.
#include <windows.h>
#include <windowsx.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "vstgui/cview.h"

namespace VSTGUI {

namespace {

int32_t modifiers() {
    int32_t result = 0;
    if (GetKeyState(VK_SHIFT) < 0) result |= kShift;
    if (GetKeyState(VK_CONTROL) < 0) result |= kControl;
    if (GetKeyState(VK_MENU) < 0) result |= kAlt;
    return result;
}

int32_t heldButtons(WPARAM keys) {
    int32_t result = 0;
    if (keys & MK_LBUTTON) result |= kLButton;
    if (keys & MK_MBUTTON) result |= kMButton;
    if (keys & MK_RBUTTON) result |= kRButton;
    return result;
}

/// The virtual key of a key message as the VST interface numbers it; 0 for a
/// key that comes as a character instead.
unsigned char virtualKeyOf(WPARAM key) {
    switch (key) {
        case VK_BACK:
            return VKEY_BACK;
        case VK_TAB:
            return VKEY_TAB;
        case VK_RETURN:
            return VKEY_RETURN;
        case VK_ESCAPE:
            return VKEY_ESCAPE;
        case VK_DELETE:
            return VKEY_DELETE;
        case VK_LEFT:
            return VKEY_LEFT;
        case VK_RIGHT:
            return VKEY_RIGHT;
        case VK_UP:
            return VKEY_UP;
        case VK_DOWN:
            return VKEY_DOWN;
        case VK_HOME:
            return VKEY_HOME;
        case VK_END:
            return VKEY_END;
        case VK_SPACE:
            return VKEY_SPACE;
        default:
            return 0;
    }
}

VstKeyCode keyCode(unsigned char virt, int character) {
    VstKeyCode key;
    key.virt = virt;
    key.character = character;
    if (GetKeyState(VK_SHIFT) < 0) key.modifier |= MODIFIER_SHIFT;
    if (GetKeyState(VK_CONTROL) < 0) key.modifier |= MODIFIER_CONTROL;
    if (GetKeyState(VK_MENU) < 0) key.modifier |= MODIFIER_ALTERNATE;
    return key;
}

HINSTANCE thisModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&thisModule), &module);
    return module;
}

/// The windows of this module, the parents they were made in, and the wheel
/// hook while there are any. [user-interface thread]
struct Registry {
    std::vector<HWND> parents;
    HHOOK wheelHook = nullptr;
    ATOM windowClass = 0;
    std::wstring className;
};
Registry& registry() {
    static Registry windows;
    return windows;
}

LRESULT CALLBACK wheelFilter(int code, WPARAM message, LPARAM data) {
    if (code == HC_ACTION && (message == WM_MOUSEWHEEL || message == WM_MOUSEHWHEEL)) {
        const auto* mouse = reinterpret_cast<const MOUSEHOOKSTRUCT*>(data);
        const auto& parents = registry().parents;
        if (std::find(parents.begin(), parents.end(), mouse->hwnd) != parents.end()) return 1;
    }
    return CallNextHookEx(nullptr, code, message, data);
}

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

class Win32Window final : public PlatformWindow {
public:
    static std::unique_ptr<Win32Window> create(CFrame* frame, HWND parent, const CRect& size) {
        if (!IsWindow(parent) || !registerClass()) return nullptr;
        std::unique_ptr<Win32Window> made(new Win32Window(frame, parent));
        made->window =
            CreateWindowExW(0, registry().className.c_str(), L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS,
                            static_cast<int>(size.left), static_cast<int>(size.top), static_cast<int>(size.getWidth()),
                            static_cast<int>(size.getHeight()), parent, nullptr, thisModule(), made.get());
        if (!made->window) return nullptr;
        Registry& windows = registry();
        windows.parents.push_back(parent);
        if (!windows.wheelHook)
            windows.wheelHook = SetWindowsHookExW(WH_MOUSE, &wheelFilter, nullptr, GetCurrentThreadId());
        return made;
    }

    ~Win32Window() override {
        releaseStaging();
        if (window) {
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            DestroyWindow(window);
        }
        Registry& windows = registry();
        auto found = std::find(windows.parents.begin(), windows.parents.end(), parent);
        if (found != windows.parents.end()) windows.parents.erase(found);
        if (windows.parents.empty()) {
            if (windows.wheelHook) UnhookWindowsHookEx(windows.wheelHook);
            windows.wheelHook = nullptr;
            // The class goes with the last window: the module may be unloaded next.
            if (windows.windowClass) UnregisterClassW(windows.className.c_str(), thisModule());
            windows.windowClass = 0;
        }
    }

    void pumpEvents() override {
        MSG message;
        while (window && PeekMessageW(&message, window, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }

    void present(const COffscreenContext& picture, const CRect& rect) override {
        if (!window) return;
        HDC dc = paintTarget ? paintTarget : GetDC(window);
        if (!dc) return;
        blit(dc, picture, rect);
        if (!paintTarget) ReleaseDC(window, dc);
    }

    void grabKeyboardFocus() override {
        if (window) SetFocus(window);
    }

    uintptr_t getNativeHandle() const override { return reinterpret_cast<uintptr_t>(window); }

    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam) {
        switch (message) {
            case WM_PAINT: {
                PAINTSTRUCT paint;
                HDC dc = BeginPaint(window, &paint);
                if (dc)
                    exposeInto(dc,
                               CRect(paint.rcPaint.left, paint.rcPaint.top, paint.rcPaint.right, paint.rcPaint.bottom));
                EndPaint(window, &paint);
                return 0;
            }
            case WM_PRINTCLIENT: {
                RECT client;
                GetClientRect(window, &client);
                exposeInto(reinterpret_cast<HDC>(wParam), CRect(0, 0, client.right, client.bottom));
                return 0;
            }
            case WM_ERASEBKGND:
                return 1;  // the picture covers every pixel
            case WM_LBUTTONDOWN:
            case WM_MBUTTONDOWN:
            case WM_RBUTTONDOWN: {
                SetCapture(window);
                CPoint where(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
                frame->onMouseDown(where, CButtonState(buttonOf(message) | modifiers()));
                return 0;
            }
            case WM_LBUTTONUP:
            case WM_MBUTTONUP:
            case WM_RBUTTONUP: {
                if (!(wParam & (MK_LBUTTON | MK_MBUTTON | MK_RBUTTON))) ReleaseCapture();
                CPoint where(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
                frame->onMouseUp(where, CButtonState(buttonOf(message) | modifiers()));
                return 0;
            }
            case WM_MOUSEMOVE: {
                CPoint where(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
                frame->onMouseMoved(where, CButtonState(heldButtons(wParam) | modifiers()));
                return 0;
            }
            case WM_MOUSEWHEEL: {
                POINT screen{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
                ScreenToClient(window, &screen);
                // One call per notch, as the X11 backend sees them.
                wheelRest += GET_WHEEL_DELTA_WPARAM(wParam);
                const CButtonState state(heldButtons(GET_KEYSTATE_WPARAM(wParam)) | modifiers());
                for (; wheelRest >= WHEEL_DELTA; wheelRest -= WHEEL_DELTA)
                    frame->onWheel(CPoint(screen.x, screen.y), 1.0f, state);
                for (; wheelRest <= -WHEEL_DELTA; wheelRest += WHEEL_DELTA)
                    frame->onWheel(CPoint(screen.x, screen.y), -1.0f, state);
                return 0;
            }
            case WM_KEYDOWN:
            case WM_KEYUP: {
                const unsigned char virt = virtualKeyOf(wParam);
                if (!virt) break;  // characters come as WM_CHAR
                VstKeyCode key = keyCode(virt, virt == VKEY_SPACE ? ' ' : 0);
                message == WM_KEYDOWN ? frame->onKeyDown(key) : frame->onKeyUp(key);
                return 0;
            }
            case WM_CHAR: {
                if (wParam < 0x21 || wParam > 0x7e) return 0;  // control keys came as WM_KEYDOWN
                VstKeyCode key = keyCode(0, static_cast<int>(wParam));
                frame->onKeyDown(key);
                return 0;
            }
            case WM_GETDLGCODE:
                return DLGC_WANTALLKEYS | DLGC_WANTCHARS;
            case WM_KILLFOCUS:
                frame->onFocusLost();
                return 0;
            default:
                break;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    void attach(HWND made) { window = made; }

private:
    Win32Window(CFrame* frame, HWND parent) : frame(frame), parent(parent) {}

    static bool registerClass() {
        Registry& windows = registry();
        if (windows.windowClass) return true;
        // A name of this module's own: another copy of the plug-in in the
        // process has a procedure of its own.
        wchar_t name[64];
        wsprintfW(name, L"BrannowickFrame%p", static_cast<void*>(thisModule()));
        windows.className = name;
        WNDCLASSEXW description{};
        description.cbSize = sizeof description;
        description.style = CS_DBLCLKS;
        description.lpfnWndProc = &windowProcedure;
        description.hInstance = thisModule();
        description.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        description.lpszClassName = windows.className.c_str();
        windows.windowClass = RegisterClassExW(&description);
        return windows.windowClass != 0;
    }

    static int32_t buttonOf(UINT message) {
        switch (message) {
            case WM_LBUTTONDOWN:
            case WM_LBUTTONUP:
                return kLButton;
            case WM_MBUTTONDOWN:
            case WM_MBUTTONUP:
                return kMButton;
            default:
                return kRButton;
        }
    }

    /// The frame shows rect again, into dc.
    void exposeInto(HDC dc, const CRect& rect) {
        paintTarget = dc;
        frame->onExpose(rect);
        paintTarget = nullptr;
    }

    /// Copies rect of the picture into dc through a DIB section of the
    /// picture's size: its 0xAARRGGBB words are what a 32-bit DIB holds.
    void blit(HDC dc, const COffscreenContext& picture, const CRect& rect) {
        const int x = static_cast<int>(rect.left), y = static_cast<int>(rect.top);
        const int width = static_cast<int>(rect.getWidth()), height = static_cast<int>(rect.getHeight());
        if (width <= 0 || height <= 0 || !ensureStaging(picture.getWidth(), picture.getHeight())) return;
        const auto* source = reinterpret_cast<const unsigned char*>(picture.getPixels());
        auto* target = static_cast<unsigned char*>(stagingBits);
        const std::size_t rowBytes = static_cast<std::size_t>(picture.getWidth()) * 4;
        for (int row = std::max(0, y); row < std::min(picture.getHeight(), y + height); ++row)
            std::memcpy(target + row * rowBytes, source + static_cast<std::ptrdiff_t>(row) * picture.getStride(),
                        rowBytes);
        GdiFlush();
        BitBlt(dc, x, y, width, height, stagingDC, x, y, SRCCOPY);
    }

    bool ensureStaging(int width, int height) {
        if (stagingDC && stagingWidth == width && stagingHeight == height) return true;
        releaseStaging();
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;  // top row first
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        stagingDC = CreateCompatibleDC(nullptr);
        staging = stagingDC ? CreateDIBSection(stagingDC, &info, DIB_RGB_COLORS, &stagingBits, nullptr, 0) : nullptr;
        if (!staging || !stagingBits) {
            releaseStaging();
            return false;
        }
        previousBitmap = SelectObject(stagingDC, staging);
        stagingWidth = width;
        stagingHeight = height;
        return true;
    }

    void releaseStaging() {
        if (stagingDC && previousBitmap) SelectObject(stagingDC, previousBitmap);
        if (staging) DeleteObject(staging);
        if (stagingDC) DeleteDC(stagingDC);
        stagingDC = nullptr;
        staging = nullptr;
        stagingBits = nullptr;
        previousBitmap = nullptr;
    }

    CFrame* frame;
    HWND parent;
    HWND window = nullptr;
    HDC paintTarget = nullptr;  // inside WM_PAINT or WM_PRINTCLIENT
    int wheelRest = 0;
    HDC stagingDC = nullptr;
    HBITMAP staging = nullptr;
    HGDIOBJ previousBitmap = nullptr;
    void* stagingBits = nullptr;
    int stagingWidth = 0, stagingHeight = 0;
};

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* made = static_cast<Win32Window*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        made->attach(window);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(made));
    }
    auto* owner = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    return owner ? owner->handle(message, wParam, lParam) : DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

std::unique_ptr<PlatformWindow> createPlatformWindow(CFrame* frame, void* parent, const CRect& size) {
    return Win32Window::create(frame, static_cast<HWND>(parent), size);
}

}  // namespace VSTGUI

// The Windows editor in a real window: the built DLL loaded through the test
// host, its editor opened in a window this program makes, as a host does.
// The panel must be a child window of it; a click on the phase button must
// reach the host as automation; and two captures of the window, one copied
// from its device context (BitBlt) and one painted on request
// (PrintWindow, through WM_PRINTCLIENT), must equal the Linux build's
// off-screen panel: exactly outside the text views, and inside them within
// the tolerance below, since the text comes from GDI there and from cairo
// and FreeType on Linux. The captures are saved as PNG files.
//
//   editor_window_test PLUGIN ARTEFACT_FOLDER REFERENCE   (REFERENCE: panel_reference's output)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/host/test_host.h"
#include "vstgui/backends/raster/raster.h"

namespace {

// Inside the text views, a pixel counts as different when a channel is off
// by more than kChannelTolerance; at most kTextShare of their pixels may be.
constexpr int kChannelTolerance = 48;
constexpr double kTextShare = 0.25;
constexpr int kPhaseParameter = 2;

int failures = 0;
void check(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    if (!ok) ++failures;
}

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

struct Reference {
    int width = 0, height = 0;
    std::vector<Rect> texts;
    Rect phase;
    std::vector<uint32_t> pixels;
};

bool readReference(const char* path, Reference& reference) {
    std::ifstream in(path, std::ios::binary);
    std::size_t count = 0;
    if (!(in >> reference.width >> reference.height >> count)) return false;
    auto readRect = [&in](Rect& r) {
        double l, t, rr, b;
        if (!(in >> l >> t >> rr >> b)) return false;
        r = Rect{static_cast<int>(l), static_cast<int>(t), static_cast<int>(rr), static_cast<int>(b)};
        return true;
    };
    reference.texts.resize(count);
    for (Rect& r : reference.texts)
        if (!readRect(r)) return false;
    if (!readRect(reference.phase)) return false;
    in.get();  // the line end
    reference.pixels.resize(static_cast<std::size_t>(reference.width) * static_cast<std::size_t>(reference.height));
    in.read(reinterpret_cast<char*>(reference.pixels.data()),
            static_cast<std::streamsize>(reference.pixels.size() * 4));
    return static_cast<std::size_t>(in.gcount()) == reference.pixels.size() * 4;
}

/// A 32-bit top-down DIB section with a device context of its own.
class Capture {
public:
    Capture(int width, int height) : width(width), height(height), dc(CreateCompatibleDC(nullptr)) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        previous = SelectObject(dc, bitmap);
    }
    ~Capture() {
        SelectObject(dc, previous);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    HDC context() const { return dc; }
    uint32_t pixel(int x, int y) const {
        GdiFlush();
        return static_cast<const uint32_t*>(bits)[static_cast<std::size_t>(y) * width + x] & 0xffffff;
    }
    bool save(const std::string& path) const {
        VSTGUI::raster::Image image(width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) image.row(y)[x] = 0xff000000u | pixel(x, y);
        return VSTGUI::raster::writePng(image, path);
    }

    const int width, height;

private:
    HDC dc;
    HBITMAP bitmap = nullptr;
    HGDIOBJ previous = nullptr;
    void* bits = nullptr;
};

void compare(const Capture& capture, const Reference& reference, const char* name) {
    long outsideDifferent = 0, textPixels = 0, textDifferent = 0;
    int firstX = -1, firstY = -1;
    for (int y = 0; y < reference.height; ++y) {
        for (int x = 0; x < reference.width; ++x) {
            const uint32_t got = capture.pixel(x, y);
            const uint32_t want = reference.pixels[static_cast<std::size_t>(y) * reference.width + x] & 0xffffff;
            bool inText = false;
            for (const Rect& r : reference.texts) inText = inText || r.contains(x, y);
            if (!inText) {
                if (got != want && outsideDifferent++ == 0) firstX = x, firstY = y;
                continue;
            }
            ++textPixels;
            for (int shift = 0; shift < 24; shift += 8) {
                if (std::abs(static_cast<int>((got >> shift) & 0xff) - static_cast<int>((want >> shift) & 0xff)) >
                    kChannelTolerance) {
                    ++textDifferent;
                    break;
                }
            }
        }
    }
    char line[256];
    std::snprintf(line, sizeof line, "%s: outside the %zu text views %ld pixels differ (first at %d, %d)", name,
                  reference.texts.size(), outsideDifferent, firstX, firstY);
    check(outsideDifferent == 0, line);
    std::snprintf(line, sizeof line, "%s: inside them %ld of %ld pixels differ by more than %d (at most %.0f %%)", name,
                  textDifferent, textPixels, kChannelTolerance, kTextShare * 100);
    check(textPixels > 0 && textDifferent <= static_cast<long>(kTextShare * static_cast<double>(textPixels)), line);
}

void pump() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: editor_window_test PLUGIN ARTEFACT_FOLDER REFERENCE\n");
        return 2;
    }
    const std::string artefacts = argv[2];
    Reference reference;
    check(readReference(argv[3], reference), "the Linux panel is read");
    if (failures) return 1;

    testhost::TestHost host(argv[1]);
    check(host.effect() != nullptr, "the plug-in loads: " + host.error());
    if (failures) return 1;
    host.setParameter(20, 1.0f);  // the defaults latch: no defaults file is read

    WNDCLASSW hostClass{};
    hostClass.lpfnWndProc = DefWindowProcW;
    hostClass.hInstance = GetModuleHandleW(nullptr);
    hostClass.lpszClassName = L"TestHostWindow";
    RegisterClassW(&hostClass);
    HWND parent = CreateWindowExW(0, L"TestHostWindow", L"host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640, 400,
                                  nullptr, nullptr, hostClass.hInstance, nullptr);
    check(parent != nullptr, "the host's window is made");

    vst::ERect* rect = nullptr;
    host.dispatch(vst::effEditGetRect, 0, 0, &rect);
    check(rect && rect->right - rect->left == reference.width && rect->bottom - rect->top == reference.height,
          "the editor's rectangle is the panel's size");
    check(host.dispatch(vst::effEditOpen, 0, 0, parent) == 1, "the editor opens");
    HWND panel = GetWindow(parent, GW_CHILD);
    check(panel != nullptr && GetParent(panel) == parent && (GetWindowLongW(panel, GWL_STYLE) & WS_CHILD),
          "the panel is a child window of the host's window");
    if (failures) return 1;
    for (int i = 0; i < 20; ++i) {
        pump();
        host.dispatch(vst::effEditIdle);
        Sleep(10);
    }
    RECT client{};
    GetClientRect(panel, &client);
    check(client.right == reference.width && client.bottom == reference.height, "the panel's window has its size");

    Capture copied(reference.width, reference.height);
    HDC windowDC = GetDC(panel);
    BitBlt(copied.context(), 0, 0, reference.width, reference.height, windowDC, 0, 0, SRCCOPY);
    ReleaseDC(panel, windowDC);
    compare(copied, reference, "BitBlt");
    check(copied.save(artefacts + "\\editor-bitblt.png"), "the BitBlt capture is saved");

    Capture printed(reference.width, reference.height);
    check(PrintWindow(panel, printed.context(), PW_CLIENTONLY) != 0, "PrintWindow paints the panel");
    compare(printed, reference, "PrintWindow");
    check(printed.save(artefacts + "\\editor-printwindow.png"), "the PrintWindow capture is saved");

    // A click on the phase button, as the window system delivers it.
    const float before = host.getParameter(kPhaseParameter);
    host.clearRecords();
    const int x = (reference.phase.left + reference.phase.right) / 2;
    const int y = (reference.phase.top + reference.phase.bottom) / 2;
    PostMessageW(panel, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    PostMessageW(panel, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
    for (int i = 0; i < 5; ++i) {
        pump();
        host.dispatch(vst::effEditIdle);
    }
    const float after = before > 0.5f ? 0.0f : 1.0f;
    bool automated = false;
    for (const testhost::Automation& a : host.automations())
        automated = automated || (a.index == kPhaseParameter && a.value == after);
    check(automated, "a click on phase sends its automation");
    check(host.getParameter(kPhaseParameter) == after, "phase follows the click");

    host.dispatch(vst::effEditClose);
    pump();
    check(!IsWindow(panel), "closing the editor destroys its window");
    DestroyWindow(parent);
    return failures == 0 ? 0 : 1;
}

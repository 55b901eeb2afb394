// What the window tests do on a real X server: keys through XTest, and the
// pixels a window shows, read back and saved as a PNG artefact.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <cairo.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vstgui/cbase.h"

namespace testsupport {

/// A mapped top-level window, as a host makes for an editor.
inline Window mapHostWindow(Display* display, unsigned width, unsigned height) {
    const int screen = DefaultScreen(display);
    const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, width, height, 0,
                                              WhitePixel(display, screen), WhitePixel(display, screen));
    XMapWindow(display, window);
    XSync(display, False);
    return window;
}

inline void pressKey(Display* display, KeySym symbol) {
    const KeyCode code = XKeysymToKeycode(display, symbol);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XSync(display, False);
}

/// The window's pixels as the server shows them, row by row; also written
/// to `pngPath`. Empty when the server gives no image.
inline std::vector<VSTGUI::CColor> screenshot(Display* display, Window window, int width, int height,
                                              const std::string& pngPath) {
    XImage* image = XGetImage(display, window, 0, 0, width, height, AllPlanes, ZPixmap);
    std::vector<VSTGUI::CColor> pixels;
    if (!image) return pixels;
    cairo_surface_t* png = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    unsigned char* data = cairo_image_surface_get_data(png);
    const int stride = cairo_image_surface_get_stride(png);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned long value = XGetPixel(image, x, y);
            const VSTGUI::CColor c{static_cast<uint8_t>((value & image->red_mask) >> 16),
                                   static_cast<uint8_t>((value & image->green_mask) >> 8),
                                   static_cast<uint8_t>(value & image->blue_mask), 255};
            pixels.push_back(c);
            reinterpret_cast<uint32_t*>(data + y * stride)[x] =
                0xff000000u | uint32_t{c.red} << 16 | uint32_t{c.green} << 8 | c.blue;
        }
    cairo_surface_mark_dirty(png);
    cairo_surface_write_to_png(png, pngPath.c_str());
    cairo_surface_destroy(png);
    XDestroyImage(image);
    return pixels;
}

}  // namespace testsupport

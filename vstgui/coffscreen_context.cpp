// The part of the off-screen picture that is the same on every drawing
// backend: colour and font state, outlines as four fills, and lines set pixel
// by pixel (one pixel wide, no smoothing) straight into the backend's
// premultiplied ARGB32 memory.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "vstgui/cdrawcontext.h"

namespace VSTGUI {

namespace {

/// The pixel a line coordinate falls in. Far-off ends (a curve value out of
/// range) are pulled in so that a line costs at most a bounded walk, and
/// NaN, which has no pixel, counts as 0.
int32_t linePixel(CCoord value) {
    constexpr CCoord kReach = 1 << 16;
    if (std::isnan(value)) return 0;
    return static_cast<int32_t>(std::floor(std::clamp(value, -kReach, kReach)));
}

}  // namespace

CColor COffscreenContext::getPixel(int32_t x, int32_t y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return kTransparentCColor;
    const auto* row = reinterpret_cast<const unsigned char*>(getPixels()) + static_cast<ptrdiff_t>(y) * getStride();
    const uint32_t argb = reinterpret_cast<const uint32_t*>(row)[x];
    const uint32_t alpha = argb >> 24;
    if (alpha == 0) return kTransparentCColor;
    auto straight = [alpha](uint32_t premultiplied) {
        return static_cast<uint8_t>(std::min<uint32_t>(255, (premultiplied * 255 + alpha / 2) / alpha));
    };
    return CColor{straight((argb >> 16) & 0xff), straight((argb >> 8) & 0xff), straight(argb & 0xff),
                  static_cast<uint8_t>(alpha)};
}

void COffscreenContext::copyFrom(CDrawContext* destination, const CRect& rect, const CPoint& srcOffset) const {
    if (destination) destination->drawOffscreen(*this, rect, srcOffset);
}

void COffscreenContext::setFillColor(const CColor& color) { fillColor = color; }
void COffscreenContext::setFrameColor(const CColor& color) { frameColor = color; }
void COffscreenContext::setFontColor(const CColor& color) { fontColor = color; }

void COffscreenContext::setFont(const CFontDesc* font) {
    if (!font) return;
    fontName = font->getName();
    fontSize = font->getSize();
}

void COffscreenContext::resetClipRect() { setClipRect(CRect(0, 0, width, height)); }

void COffscreenContext::drawRect(const CRect& rect) {
    if (rect.isEmpty()) return;
    const CColor saved = fillColor;
    fillColor = frameColor;
    const CCoord l = rect.left, t = rect.top, r = rect.right, b = rect.bottom;
    fillRect(CRect(l, t, r, t + 1));
    if (b - t > 1) fillRect(CRect(l, b - 1, r, b));
    if (b - t > 2) {
        fillRect(CRect(l, t + 1, l + 1, b - 1));
        if (r - l > 1) fillRect(CRect(r - 1, t + 1, r, b - 1));
    }
    fillColor = saved;
}

void COffscreenContext::lineTo(const CPoint& point) {
    // Bresenham from the pen up to, but not including, point; each pixel is
    // the colour OVER what is there, in 8-bit premultiplied arithmetic.
    int32_t x = linePixel(pen.x), y = linePixel(pen.y);
    const int32_t x1 = linePixel(point.x), y1 = linePixel(point.y);
    const int32_t dx = std::abs(x1 - x), dy = -std::abs(y1 - y);
    const int32_t sx = x < x1 ? 1 : -1, sy = y < y1 ? 1 : -1;
    int32_t error = dx + dy;
    auto* pixels = reinterpret_cast<unsigned char*>(beginPixelWrites());
    const ptrdiff_t stride = getStride();
    const uint32_t a = frameColor.alpha;
    auto over = [a](uint32_t source, uint32_t destination) {
        return (source * a + destination * (255 - a) + 127) / 255;
    };
    while (x != x1 || y != y1) {
        if (clipRect.pointInside(CPoint(x, y))) {
            uint32_t& pixel = reinterpret_cast<uint32_t*>(pixels + y * stride)[x];
            pixel = over(255, pixel >> 24) << 24 | over(frameColor.red, (pixel >> 16) & 0xff) << 16 |
                    over(frameColor.green, (pixel >> 8) & 0xff) << 8 | over(frameColor.blue, pixel & 0xff);
        }
        const int32_t twice = 2 * error;
        if (twice >= dy) error += dy, x += sx;
        if (twice <= dx) error += dx, y += sy;
    }
    endPixelWrites();
    pen = point;
}

}  // namespace VSTGUI

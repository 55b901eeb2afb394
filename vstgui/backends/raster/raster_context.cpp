// Bitmaps and off-screen pictures on plain premultiplied ARGB32 memory. The
// arithmetic is that of cairo's image surfaces with antialiasing off: a
// colour goes to 16 bits premultiplied and keeps the top 8, rectangle edges
// round to the nearest pixel (halves down), compositing is OVER with the
// 8-bit product rounded as (t + (t >> 8)) >> 8, images are sampled at the
// nearest pixel. Text comes from the platform as a coverage mask.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "vstgui/backends/raster/raster.h"
#include "vstgui/cdrawcontext.h"

namespace VSTGUI {

namespace {

using raster::Image;

Image* asImage(void* image) { return static_cast<Image*>(image); }

uint32_t multiply(uint32_t a, uint32_t b) {
    const uint32_t t = a * b + 0x80;
    return (t + (t >> 8)) >> 8;
}

/// The 8-bit premultiplied pixel of a colour, through cairo's 16-bit shorts.
uint32_t pixelOf(const CColor& color) {
    const double alpha = color.alpha / 255.0;
    auto channel = [alpha](double value) {
        return static_cast<uint32_t>(static_cast<uint16_t>(value * alpha * 65535.0 + 0.5)) >> 8;
    };
    const uint32_t a = static_cast<uint32_t>(static_cast<uint16_t>(alpha * 65535.0 + 0.5)) >> 8;
    return a << 24 | channel(color.red / 255.0) << 16 | channel(color.green / 255.0) << 8 | channel(color.blue / 255.0);
}

/// source OVER destination, both premultiplied.
uint32_t over(uint32_t source, uint32_t destination) {
    const uint32_t inverse = 255 - (source >> 24);
    if (inverse == 0) return source;
    uint32_t result = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t sum = ((source >> shift) & 0xff) + multiply((destination >> shift) & 0xff, inverse);
        result |= std::min<uint32_t>(sum, 255) << shift;
    }
    return result;
}

/// Every channel of a premultiplied pixel scaled by an 8-bit mask value.
uint32_t masked(uint32_t pixel, uint32_t mask) {
    if (mask == 255) return pixel;
    uint32_t result = 0;
    for (int shift = 0; shift < 32; shift += 8) result |= multiply((pixel >> shift) & 0xff, mask) << shift;
    return result;
}

int32_t toPixels(CCoord value) { return static_cast<int32_t>(std::lround(value)); }

/// A rectangle edge with antialiasing off: to 24.8 fixed point, then to the
/// nearest whole pixel with halves going down.
int32_t edgePixel(CCoord value) {
    constexpr CCoord kReach = 1 << 22;
    if (std::isnan(value)) return 0;
    const auto fixed = static_cast<int64_t>(std::nearbyint(std::clamp(value, -kReach, kReach) * 256.0));
    return static_cast<int32_t>((fixed + 127) >> 8);
}

/// A rectangle in whole pixels, left and top included.
struct Box {
    int32_t left = 0, top = 0, right = 0, bottom = 0;

    static Box of(const CRect& rect) {
        return {edgePixel(rect.left), edgePixel(rect.top), edgePixel(rect.right), edgePixel(rect.bottom)};
    }
    Box intersect(const Box& other) const {
        return {std::max(left, other.left), std::max(top, other.top), std::min(right, other.right),
                std::min(bottom, other.bottom)};
    }
    bool empty() const { return left >= right || top >= bottom; }
};

/// The source pixel that nearest sampling takes for destination pixel d when
/// the source starts at origin: the pixel under d's centre, a centre exactly
/// on an edge going to the lower one.
int32_t nearestSource(int32_t d, CCoord origin) {
    const CCoord whole = std::round(origin);
    if (whole == origin) return d - static_cast<int32_t>(whole);
    const auto fixed = static_cast<int64_t>(std::nearbyint((d + 0.5 - origin) * 65536.0)) - 1;
    return static_cast<int32_t>(fixed >> 16);
}

/// An image's pixel, transparent outside it.
uint32_t sample(const Image& image, int32_t x, int32_t y) {
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) return 0;
    return image.row(y)[x];
}

/// The 8-bit mask of a paint with alpha; 255 where cairo paints as opaque.
uint32_t maskOf(float alpha) {
    if (alpha >= 0xff00 / 65535.0) return 255;
    if (!(alpha > 0)) return 0;
    return static_cast<uint32_t>(static_cast<uint16_t>(alpha * 65535.0 + 0.5)) >> 8;
}

}  // namespace

// ---- CBitmap -----------------------------------------------------------------

namespace {
void* decoded(std::span<const unsigned char> bytes) {
    if (bytes.empty()) return nullptr;
    auto image = std::make_unique<Image>();
    if (!raster::decodePng(bytes, *image)) return nullptr;
    return image.release();
}
}  // namespace

CBitmap::CBitmap(std::string_view resourceName) { adopt(decoded(findResource(resourceName))); }

CBitmap::CBitmap(std::span<const unsigned char> pngBytes) { adopt(decoded(pngBytes)); }

CBitmap::CBitmap(const COffscreenContext& picture) { adopt(new Image(*asImage(picture.getPlatformSurface()))); }

CBitmap::~CBitmap() { delete asImage(image); }

void CBitmap::adopt(void* made) {
    image = made;
    if (!image) return;
    width = asImage(image)->width;
    height = asImage(image)->height;
}

void CBitmap::draw(CDrawContext* context, const CRect& rect, const CPoint& offset, float alpha) {
    if (context && image) context->drawBitmap(*this, rect, offset, alpha);
}

// ---- COffscreenContext -------------------------------------------------------

struct COffscreenContext::Backend {
    Image image;
    Box clip;
};

COffscreenContext::COffscreenContext(CFrame*, CCoord width, CCoord height, const CColor& background)
    : backend(std::make_unique<Backend>()),
      width(std::max(1, toPixels(width))),
      height(std::max(1, toPixels(height))),
      clipRect(0, 0, this->width, this->height) {
    backend->image = Image(this->width, this->height, pixelOf(background));
    backend->clip = Box{0, 0, this->width, this->height};
}

COffscreenContext::~COffscreenContext() = default;

void* COffscreenContext::getPlatformSurface() const { return &backend->image; }

const uint32_t* COffscreenContext::getPixels() const { return backend->image.pixels.data(); }

int32_t COffscreenContext::getStride() const { return width * 4; }

uint32_t* COffscreenContext::beginPixelWrites() { return backend->image.pixels.data(); }

void COffscreenContext::endPixelWrites() {}

bool COffscreenContext::writePng(const std::string& path) const { return raster::writePng(backend->image, path); }

void COffscreenContext::setClipRect(const CRect& clip) {
    clipRect = clip;
    clipRect.bound(CRect(0, 0, width, height));
    backend->clip = Box::of(clipRect).intersect(Box{0, 0, width, height});
}

void COffscreenContext::fillRect(const CRect& rect) {
    const Box box = Box::of(rect).intersect(backend->clip);
    if (box.empty()) return;
    const uint32_t source = pixelOf(fillColor);
    Image& image = backend->image;
    for (int32_t y = box.top; y < box.bottom; ++y) {
        uint32_t* row = image.row(y);
        if (source >> 24 == 255)
            std::fill(row + box.left, row + box.right, source);
        else
            for (int32_t x = box.left; x < box.right; ++x) row[x] = over(source, row[x]);
    }
}

void COffscreenContext::drawBitmap(const CBitmap& bitmap, const CRect& rect, const CPoint& offset, float alpha) {
    const Image* source = asImage(bitmap.getPlatformImage());
    if (!source || rect.isEmpty()) return;
    const uint32_t mask = maskOf(alpha);
    if (mask == 0) return;
    const Box box = Box::of(rect).intersect(backend->clip);
    const CCoord originX = rect.left - offset.x, originY = rect.top - offset.y;
    Image& image = backend->image;
    for (int32_t y = box.top; y < box.bottom; ++y) {
        const int32_t sy = nearestSource(y, originY);
        uint32_t* row = image.row(y);
        for (int32_t x = box.left; x < box.right; ++x) {
            const uint32_t pixel = masked(sample(*source, nearestSource(x, originX), sy), mask);
            if (pixel != 0) row[x] = over(pixel, row[x]);
        }
    }
}

void COffscreenContext::drawOffscreen(const COffscreenContext& picture, const CRect& rect, const CPoint& offset) {
    if (rect.isEmpty()) return;
    const Box box = Box::of(rect).intersect(backend->clip);
    const Image& source = picture.backend->image;
    const CCoord originX = rect.left - offset.x, originY = rect.top - offset.y;
    Image& image = backend->image;
    for (int32_t y = box.top; y < box.bottom; ++y) {
        const int32_t sy = nearestSource(y, originY);
        uint32_t* row = image.row(y);
        for (int32_t x = box.left; x < box.right; ++x) row[x] = sample(source, nearestSource(x, originX), sy);
    }
}

CCoord COffscreenContext::getStringWidth(std::string_view text) {
    return raster::textAdvance(fontName, fontSize, text);
}

void COffscreenContext::drawString(std::string_view text, const CRect& rect, CHoriTxtAlign align) {
    if (text.empty() || rect.isEmpty()) return;
    const raster::FontMetrics font = raster::fontMetrics(fontName, fontSize);
    const CCoord advance = raster::textAdvance(fontName, fontSize, text);
    CCoord x = rect.left;
    if (align == kCenterText) x = rect.left + (rect.getWidth() - advance) / 2;
    if (align == kRightText) x = rect.right - advance;
    const CCoord baseline = rect.top + (rect.getHeight() + font.ascent - font.descent) / 2;
    raster::TextMask mask;
    if (!raster::renderText(fontName, fontSize, text, mask)) return;

    const int32_t penX = static_cast<int32_t>(std::round(x)), penY = static_cast<int32_t>(std::round(baseline));
    const Box box = Box::of(rect).intersect(backend->clip);
    const uint32_t source = pixelOf(fontColor);
    Image& image = backend->image;
    for (int32_t my = 0; my < mask.height; ++my) {
        const int32_t y = penY + mask.top + my;
        if (y < box.top || y >= box.bottom) continue;
        uint32_t* row = image.row(y);
        for (int32_t mx = 0; mx < mask.width; ++mx) {
            const int32_t px = penX + mask.left + mx;
            if (px < box.left || px >= box.right) continue;
            const uint32_t coverage = mask.coverage[static_cast<std::size_t>(my) * mask.width + mx];
            if (coverage) row[px] = over(masked(source, coverage), row[px]);
        }
    }
}

}  // namespace VSTGUI

// Bitmaps and off-screen pictures on cairo image surfaces: fills, bitmaps and
// text go through cairo (lines are drawn above the backend, into its pixels).
#include <cairo.h>
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "vstgui/cdrawcontext.h"

namespace VSTGUI {

namespace {

cairo_surface_t* asSurface(void* image) { return static_cast<cairo_surface_t*>(image); }

/// cairo and the libraries below it (pixman, fontconfig, freetype) set up
/// process-long state when they are loaded and never release it. A host that
/// unloads the plug-in would unload them with it, leaving that state
/// unreachable (and any exit handler of theirs pointing nowhere); so once
/// loaded, they stay.
bool keepDrawingLibrariesLoaded() {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&cairo_create), &info) && info.dli_fname)
        return dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
    return false;
}
[[maybe_unused]] const bool drawingLibrariesKept = keepDrawingLibrariesLoaded();

void setSource(cairo_t* cr, const CColor& color) {
    cairo_set_source_rgba(cr, color.red / 255.0, color.green / 255.0, color.blue / 255.0, color.alpha / 255.0);
}

struct PngReader {
    std::span<const unsigned char> bytes;
    size_t position = 0;

    static cairo_status_t read(void* closure, unsigned char* data, unsigned int length) {
        auto* reader = static_cast<PngReader*>(closure);
        if (reader->bytes.size() - reader->position < length) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(data, reader->bytes.data() + reader->position, length);
        reader->position += length;
        return CAIRO_STATUS_SUCCESS;
    }
};

cairo_surface_t* decodePng(std::span<const unsigned char> bytes) {
    if (bytes.empty()) return nullptr;
    PngReader reader{bytes};
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(&PngReader::read, &reader);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    return surface;
}

int32_t toPixels(CCoord value) { return static_cast<int32_t>(std::lround(value)); }

}  // namespace

// ---- CBitmap -----------------------------------------------------------------

CBitmap::CBitmap(std::string_view resourceName) { adopt(decodePng(findResource(resourceName))); }

CBitmap::CBitmap(std::span<const unsigned char> pngBytes) { adopt(decodePng(pngBytes)); }

CBitmap::CBitmap(const COffscreenContext& picture) {
    cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, picture.getWidth(), picture.getHeight());
    cairo_t* cr = cairo_create(copy);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, asSurface(picture.getPlatformSurface()), 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    adopt(copy);
}

CBitmap::~CBitmap() {
    if (image) cairo_surface_destroy(asSurface(image));
}

void CBitmap::adopt(void* decoded) {
    image = decoded;
    if (!image) return;
    width = cairo_image_surface_get_width(asSurface(image));
    height = cairo_image_surface_get_height(asSurface(image));
}

void CBitmap::draw(CDrawContext* context, const CRect& rect, const CPoint& offset, float alpha) {
    if (context && image) context->drawBitmap(*this, rect, offset, alpha);
}

// ---- COffscreenContext -------------------------------------------------------

struct COffscreenContext::Backend {
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;

    ~Backend() {
        if (cr) cairo_destroy(cr);
        if (surface) cairo_surface_destroy(surface);
    }
};

COffscreenContext::COffscreenContext(CFrame*, CCoord width, CCoord height, const CColor& background)
    : backend(std::make_unique<Backend>()),
      width(std::max(1, toPixels(width))),
      height(std::max(1, toPixels(height))),
      clipRect(0, 0, this->width, this->height) {
    backend->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, this->width, this->height);
    backend->cr = cairo_create(backend->surface);
    cairo_set_antialias(backend->cr, CAIRO_ANTIALIAS_NONE);
    cairo_set_operator(backend->cr, CAIRO_OPERATOR_SOURCE);
    setSource(backend->cr, background);
    cairo_paint(backend->cr);
    cairo_set_operator(backend->cr, CAIRO_OPERATOR_OVER);
}

COffscreenContext::~COffscreenContext() = default;

void* COffscreenContext::getPlatformSurface() const { return backend->surface; }

const uint32_t* COffscreenContext::getPixels() const {
    cairo_surface_flush(backend->surface);
    return reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(backend->surface));
}

int32_t COffscreenContext::getStride() const { return cairo_image_surface_get_stride(backend->surface); }

uint32_t* COffscreenContext::beginPixelWrites() {
    cairo_surface_flush(backend->surface);
    return reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(backend->surface));
}

void COffscreenContext::endPixelWrites() { cairo_surface_mark_dirty(backend->surface); }

bool COffscreenContext::writePng(const std::string& path) const {
    return cairo_surface_write_to_png(backend->surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

void COffscreenContext::setClipRect(const CRect& clip) {
    clipRect = clip;
    clipRect.bound(CRect(0, 0, width, height));
    cairo_reset_clip(backend->cr);
    cairo_rectangle(backend->cr, clipRect.left, clipRect.top, clipRect.getWidth(), clipRect.getHeight());
    cairo_clip(backend->cr);
}

void COffscreenContext::fillRect(const CRect& rect) {
    cairo_t* cr = backend->cr;
    setSource(cr, fillColor);
    cairo_rectangle(cr, rect.left, rect.top, rect.getWidth(), rect.getHeight());
    cairo_fill(cr);
}

void COffscreenContext::drawBitmap(const CBitmap& bitmap, const CRect& rect, const CPoint& offset, float alpha) {
    auto* image = asSurface(bitmap.getPlatformImage());
    if (!image || rect.isEmpty()) return;
    cairo_t* cr = backend->cr;
    cairo_save(cr);
    cairo_rectangle(cr, rect.left, rect.top, rect.getWidth(), rect.getHeight());
    cairo_clip(cr);
    cairo_set_source_surface(cr, image, rect.left - offset.x, rect.top - offset.y);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint_with_alpha(cr, alpha);
    cairo_restore(cr);
}

void COffscreenContext::drawOffscreen(const COffscreenContext& picture, const CRect& rect, const CPoint& offset) {
    if (rect.isEmpty()) return;
    cairo_t* cr = backend->cr;
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_rectangle(cr, rect.left, rect.top, rect.getWidth(), rect.getHeight());
    cairo_clip(cr);
    cairo_set_source_surface(cr, picture.backend->surface, rect.left - offset.x, rect.top - offset.y);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_restore(cr);
}

namespace {

void selectFont(cairo_t* cr, const std::string& name, CCoord size) {
    cairo_select_font_face(cr, name.c_str(), CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    // Small panel text stays legible only with stems on whole pixels; fixed
    // hinting also keeps the result the same whatever fontconfig's defaults.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_FULL);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
}

}  // namespace

CCoord COffscreenContext::getStringWidth(std::string_view text) {
    const std::string terminated(text);
    selectFont(backend->cr, fontName, fontSize);
    cairo_text_extents_t extents;
    cairo_text_extents(backend->cr, terminated.c_str(), &extents);
    return extents.x_advance;
}

void COffscreenContext::drawString(std::string_view text, const CRect& rect, CHoriTxtAlign align) {
    if (text.empty() || rect.isEmpty()) return;
    const std::string terminated(text);
    cairo_t* cr = backend->cr;
    cairo_save(cr);
    cairo_rectangle(cr, rect.left, rect.top, rect.getWidth(), rect.getHeight());
    cairo_clip(cr);
    // Text is the one thing drawn smoothed (selectFont asks for it).
    selectFont(cr, fontName, fontSize);
    cairo_font_extents_t font;
    cairo_font_extents(cr, &font);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, terminated.c_str(), &extents);
    CCoord x = rect.left;
    if (align == kCenterText) x = rect.left + (rect.getWidth() - extents.x_advance) / 2;
    if (align == kRightText) x = rect.right - extents.x_advance;
    const CCoord baseline = rect.top + (rect.getHeight() + font.ascent - font.descent) / 2;
    setSource(cr, fontColor);
    cairo_move_to(cr, std::round(x), std::round(baseline));
    cairo_show_text(cr, terminated.c_str());
    cairo_restore(cr);
}

}  // namespace VSTGUI

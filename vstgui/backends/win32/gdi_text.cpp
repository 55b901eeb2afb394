// The raster backend's text on Windows: GDI draws white text on black into a
// memory bitmap with grey antialiasing, and the green channel is the coverage.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "vstgui/backends/raster/raster.h"

namespace VSTGUI::raster {

namespace {

std::wstring widened(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(length, 0)), L'\0');
    if (length > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return wide;
}

/// A memory device context with the font of the last face and size asked for.
class FontContext {
public:
    FontContext() : dc(CreateCompatibleDC(nullptr)) {}
    ~FontContext() {
        if (dc) DeleteDC(dc);
        if (font) DeleteObject(font);
    }
    FontContext(const FontContext&) = delete;
    FontContext& operator=(const FontContext&) = delete;

    HDC select(const std::string& newFace, double newSize) {
        if (!dc) return nullptr;
        if (font && newFace == face && newSize == size) return dc;
        HFONT made = CreateFontW(-static_cast<int>(std::lround(newSize)), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                                 DEFAULT_CHARSET, OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY,
                                 DEFAULT_PITCH | FF_SWISS, widened(newFace).c_str());
        if (!made) return nullptr;
        SelectObject(dc, made);
        if (font) DeleteObject(font);
        font = made;
        face = newFace;
        size = newSize;
        GetTextMetricsW(dc, &metrics);
        return dc;
    }
    const TEXTMETRICW& textMetrics() const { return metrics; }

private:
    HDC dc;
    HFONT font = nullptr;
    std::string face;
    double size = 0;
    TEXTMETRICW metrics{};
};

FontContext& fonts() {
    static FontContext context;
    return context;
}

}  // namespace

FontMetrics fontMetrics(const std::string& face, double size) {
    if (!fonts().select(face, size)) return {};
    return {static_cast<double>(fonts().textMetrics().tmAscent), static_cast<double>(fonts().textMetrics().tmDescent)};
}

double textAdvance(const std::string& face, double size, std::string_view utf8) {
    HDC dc = fonts().select(face, size);
    const std::wstring text = widened(utf8);
    SIZE extent{};
    if (!dc || text.empty() || !GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent))
        return 0;
    return extent.cx;
}

bool renderText(const std::string& face, double size, std::string_view utf8, TextMask& mask) {
    HDC dc = fonts().select(face, size);
    const std::wstring text = widened(utf8);
    SIZE extent{};
    if (!dc || text.empty() || !GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent))
        return false;
    // Room around the advance for overhangs (italic tails, the first stem).
    const int pad = static_cast<int>(std::ceil(size / 2)) + 1;
    const TEXTMETRICW& metrics = fonts().textMetrics();
    const int width = extent.cx + 2 * pad, height = metrics.tmAscent + metrics.tmDescent + 2 * pad;

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap || !bits) return false;
    HGDIOBJ previous = SelectObject(dc, bitmap);
    std::memset(bits, 0, static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 255));
    SetTextAlign(dc, TA_LEFT | TA_TOP | TA_NOUPDATECP);
    TextOutW(dc, pad, pad, text.c_str(), static_cast<int>(text.size()));
    GdiFlush();

    mask.left = -pad;
    mask.top = -(pad + static_cast<int32_t>(metrics.tmAscent));
    mask.width = width;
    mask.height = height;
    mask.coverage.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    const auto* pixels = static_cast<const uint32_t*>(bits);
    for (std::size_t i = 0; i < mask.coverage.size(); ++i) mask.coverage[i] = static_cast<uint8_t>(pixels[i] >> 8);
    SelectObject(dc, previous);
    DeleteObject(bitmap);
    return true;
}

}  // namespace VSTGUI::raster

// The raster drawing backend's pieces below the kit: a premultiplied ARGB32
// image, PNG reading and writing, and the text a platform draws into a
// coverage mask. The backend composes as cairo's image surfaces do (the same
// 8-bit rounding), so a panel drawn here equals one drawn with cairo.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace VSTGUI::raster {

/// Row-major premultiplied 0xAARRGGBB pixels, width * 4 bytes per row.
struct Image {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels;

    Image() = default;
    Image(int32_t width, int32_t height, uint32_t fill = 0)
        : width(width),
          height(height),
          pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), fill) {}
    uint32_t* row(int32_t y) { return pixels.data() + static_cast<std::ptrdiff_t>(y) * width; }
    const uint32_t* row(int32_t y) const { return pixels.data() + static_cast<std::ptrdiff_t>(y) * width; }
};

/// Decodes an 8-bit grey, grey-alpha, RGB or RGBA PNG without interlace (what
/// the panel's images are) into premultiplied pixels; false for anything else
/// or for damaged data.
bool decodePng(std::span<const unsigned char> bytes, Image& image);
/// Writes the image as an 8-bit RGBA PNG with straight colours.
bool writePng(const Image& image, const std::string& path);

/// Font measures in pixels, as the platform's text engine gives them.
struct FontMetrics {
    double ascent = 0;
    double descent = 0;
};

/// Text rendered by the platform: coverage 0..255 per pixel, the mask's
/// top-left corner at (left, top) relative to the pen on the baseline.
struct TextMask {
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> coverage;
};

/// [user-interface thread] The platform's text engine (GDI on Windows).
FontMetrics fontMetrics(const std::string& face, double size);
double textAdvance(const std::string& face, double size, std::string_view utf8);
bool renderText(const std::string& face, double size, std::string_view utf8, TextMask& mask);

}  // namespace VSTGUI::raster

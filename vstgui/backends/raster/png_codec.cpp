// PNG images through zlib: enough of the format for the panel's images and
// for writing pictures out. Colours are premultiplied as cairo's PNG reader
// does it, (alpha * colour + 0x80) with the 8-bit rounding.
#include <zlib.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "vstgui/backends/raster/raster.h"

namespace VSTGUI::raster {

namespace {

constexpr std::array<unsigned char, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::size_t kMaxPixels = std::size_t{1} << 26;

uint32_t bigEndian(const unsigned char* bytes) {
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

uint32_t premultiplied(uint32_t alpha, uint32_t red, uint32_t green, uint32_t blue) {
    auto multiply = [alpha](uint32_t colour) {
        const uint32_t t = alpha * colour + 0x80;
        return (t + (t >> 8)) >> 8;
    };
    if (alpha == 255) return 0xff000000u | red << 16 | green << 8 | blue;
    if (alpha == 0) return 0;
    return alpha << 24 | multiply(red) << 16 | multiply(green) << 8 | multiply(blue);
}

int paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

/// Undoes the row filters in place; rows are 1 + rowBytes long.
bool unfilter(std::vector<unsigned char>& data, std::size_t rowBytes, std::size_t rows, std::size_t pixelBytes) {
    const unsigned char* previous = nullptr;
    for (std::size_t y = 0; y < rows; ++y) {
        unsigned char* line = data.data() + y * (rowBytes + 1);
        const unsigned char filter = line[0];
        unsigned char* row = line + 1;
        for (std::size_t i = 0; i < rowBytes; ++i) {
            const int left = i >= pixelBytes ? row[i - pixelBytes] : 0;
            const int up = previous ? previous[i] : 0;
            const int upLeft = previous && i >= pixelBytes ? previous[i - pixelBytes] : 0;
            int predictor = 0;
            switch (filter) {
                case 0:
                    break;
                case 1:
                    predictor = left;
                    break;
                case 2:
                    predictor = up;
                    break;
                case 3:
                    predictor = (left + up) / 2;
                    break;
                case 4:
                    predictor = paeth(left, up, upLeft);
                    break;
                default:
                    return false;
            }
            row[i] = static_cast<unsigned char>(row[i] + predictor);
        }
        previous = row;
    }
    return true;
}

void appendChunk(std::vector<unsigned char>& out, const char* type, const unsigned char* data, std::size_t size) {
    const auto length = static_cast<uint32_t>(size);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(length >> shift));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (size) out.insert(out.end(), data, data + size);
    const auto crc = static_cast<uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(size + 4)));
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(crc >> shift));
}

}  // namespace

bool decodePng(std::span<const unsigned char> bytes, Image& image) {
    if (bytes.size() < kSignature.size() || std::memcmp(bytes.data(), kSignature.data(), kSignature.size()) != 0)
        return false;
    std::size_t position = kSignature.size();
    uint32_t width = 0, height = 0;
    int colourType = -1;
    std::vector<unsigned char> compressed;
    bool ended = false;
    while (!ended) {
        if (bytes.size() - position < 12) return false;
        const unsigned char* chunk = bytes.data() + position;
        const uint32_t length = bigEndian(chunk);
        if (length > bytes.size() - position - 12) return false;
        const unsigned char* data = chunk + 8;
        if (crc32(0, chunk + 4, length + 4) != bigEndian(data + length)) return false;
        const std::string_view type(reinterpret_cast<const char*>(chunk + 4), 4);
        if (type == "IHDR") {
            if (length != 13) return false;
            width = bigEndian(data);
            height = bigEndian(data + 4);
            const unsigned bitDepth = data[8], compression = data[10], filter = data[11], interlace = data[12];
            colourType = data[9];
            if (bitDepth != 8 || compression != 0 || filter != 0 || interlace != 0) return false;
            if (colourType != 0 && colourType != 2 && colourType != 4 && colourType != 6) return false;
        } else if (type == "IDAT") {
            compressed.insert(compressed.end(), data, data + length);
        } else if (type == "IEND") {
            ended = true;
        } else if (type == "tRNS" || type == "PLTE" || !(type[0] & 0x20)) {
            return false;  // transparency keys, palettes and unknown critical chunks are not read
        }
        position += length + 12;
    }
    if (colourType < 0 || width == 0 || height == 0 || width > kMaxPixels / height) return false;

    const std::size_t channels = colourType == 0 ? 1 : colourType == 4 ? 2 : colourType == 2 ? 3 : 4;
    const std::size_t rowBytes = width * channels;
    std::vector<unsigned char> raw((rowBytes + 1) * height);
    uLongf rawSize = static_cast<uLongf>(raw.size());
    if (uncompress(raw.data(), &rawSize, compressed.data(), static_cast<uLong>(compressed.size())) != Z_OK ||
        rawSize != raw.size())
        return false;
    if (!unfilter(raw, rowBytes, height, channels)) return false;

    image = Image(static_cast<int32_t>(width), static_cast<int32_t>(height));
    for (uint32_t y = 0; y < height; ++y) {
        const unsigned char* row = raw.data() + y * (rowBytes + 1) + 1;
        uint32_t* out = image.row(static_cast<int32_t>(y));
        for (uint32_t x = 0; x < width; ++x) {
            const unsigned char* p = row + x * channels;
            switch (colourType) {
                case 0:
                    out[x] = premultiplied(255, p[0], p[0], p[0]);
                    break;
                case 4:
                    out[x] = premultiplied(p[1], p[0], p[0], p[0]);
                    break;
                case 2:
                    out[x] = premultiplied(255, p[0], p[1], p[2]);
                    break;
                default:
                    out[x] = premultiplied(p[3], p[0], p[1], p[2]);
                    break;
            }
        }
    }
    return true;
}

bool writePng(const Image& image, const std::string& path) {
    if (image.width <= 0 || image.height <= 0) return false;
    const auto width = static_cast<std::size_t>(image.width), height = static_cast<std::size_t>(image.height);
    std::vector<unsigned char> raw;
    raw.reserve((width * 4 + 1) * height);
    for (std::size_t y = 0; y < height; ++y) {
        raw.push_back(0);
        const uint32_t* row = image.row(static_cast<int32_t>(y));
        for (std::size_t x = 0; x < width; ++x) {
            const uint32_t pixel = row[x], alpha = pixel >> 24;
            auto straight = [alpha](uint32_t value) {
                return static_cast<unsigned char>(alpha == 0 ? 0 : (value * 255 + alpha / 2) / alpha);
            };
            raw.push_back(straight((pixel >> 16) & 0xff));
            raw.push_back(straight((pixel >> 8) & 0xff));
            raw.push_back(straight(pixel & 0xff));
            raw.push_back(static_cast<unsigned char>(alpha));
        }
    }
    std::vector<unsigned char> compressed(compressBound(static_cast<uLong>(raw.size())));
    uLongf compressedSize = static_cast<uLongf>(compressed.size());
    if (compress2(compressed.data(), &compressedSize, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK)
        return false;

    std::vector<unsigned char> file(kSignature.begin(), kSignature.end());
    unsigned char header[13] = {};
    for (int i = 0; i < 4; ++i) {
        header[i] = static_cast<unsigned char>(image.width >> (24 - 8 * i));
        header[4 + i] = static_cast<unsigned char>(image.height >> (24 - 8 * i));
    }
    header[8] = 8;
    header[9] = 6;
    appendChunk(file, "IHDR", header, sizeof header);
    appendChunk(file, "IDAT", compressed.data(), compressedSize);
    appendChunk(file, "IEND", nullptr, 0);

    std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!out) return false;
    const bool written = std::fwrite(file.data(), 1, file.size(), out.get()) == file.size();
    return (std::fclose(out.release()) == 0) && written;
}

}  // namespace VSTGUI::raster

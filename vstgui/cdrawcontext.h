// Fonts, bitmaps and the drawing-context interface. The views draw only
// through CDrawContext; the drawing backend implements it, CBitmap and
// COffscreenContext.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "vstgui/cbase.h"

namespace VSTGUI {

class CFrame;
class COffscreenContext;

enum CHoriTxtAlign { kLeftText = 0, kCenterText, kRightText };

/// A face name and a size in pixels.
class CFontDesc : public CReferenceCounter {
public:
    CFontDesc(std::string_view name, CCoord size, int32_t style = 0) : name(name), size(size), style(style) {}

    const std::string& getName() const { return name; }
    CCoord getSize() const { return size; }
    int32_t getStyle() const { return style; }

private:
    std::string name;
    CCoord size;
    int32_t style;
};

/// The font views use until they are given one: "Arial" of size 12. It lives
/// for the whole process, so views may keep it without counting.
CFontDesc* defaultFont();

/// Finds the compressed PNG bytes of a resource by its upper-case name
/// ("HIT.PNG"); an empty span when there is none.
using ResourceProvider = std::span<const unsigned char> (*)(std::string_view resourceName);

/// [user-interface thread] Sets where bitmaps find their images; nullptr for none.
void setResourceProvider(ResourceProvider provider);
/// The bytes of a resource by file name, looked up in upper case.
std::span<const unsigned char> findResource(std::string_view fileName);

/// An image with alpha, decoded once. A missing or unreadable image is 0 x 0.
class CBitmap : public CReferenceCounter {
public:
    /// Looks the image up by its file name; "hit.png" is the resource HIT.PNG.
    explicit CBitmap(std::string_view resourceName);
    /// Decodes PNG bytes.
    explicit CBitmap(std::span<const unsigned char> pngBytes);
    /// A copy of an off-screen picture.
    explicit CBitmap(const COffscreenContext& picture);
    ~CBitmap() override;

    CCoord getWidth() const { return width; }
    CCoord getHeight() const { return height; }
    bool isLoaded() const { return image != nullptr; }

    /// Draws the part of the image that starts at offset into rect.
    void draw(class CDrawContext* context, const CRect& rect, const CPoint& offset = {}, float alpha = 1.0f);

    /// Backend data; opaque above the drawing backend.
    void* getPlatformImage() const { return image; }

private:
    void adopt(void* decoded);

    void* image = nullptr;
    int32_t width = 0;
    int32_t height = 0;
};

/// What the views draw with. Coordinates are pixels of the context; lines are
/// one pixel wide, solid and not smoothed, and leave out their end point.
class CDrawContext {
public:
    virtual ~CDrawContext() = default;

    virtual void setFillColor(const CColor& color) = 0;
    virtual void setFrameColor(const CColor& color) = 0;
    virtual void setFontColor(const CColor& color) = 0;
    virtual void setFont(const CFontDesc* font) = 0;
    virtual CColor getFillColor() const = 0;
    virtual CColor getFrameColor() const = 0;

    /// Drawing outside the clip rectangle changes nothing.
    virtual void setClipRect(const CRect& clip) = 0;
    virtual CRect getClipRect() const = 0;
    virtual void resetClipRect() = 0;

    virtual void fillRect(const CRect& rect) = 0;
    /// A one-pixel outline just inside rect, in the frame colour.
    virtual void drawRect(const CRect& rect) = 0;
    virtual void moveTo(const CPoint& point) = 0;
    /// A line in the frame colour from the pen to point; the pen moves there.
    virtual void lineTo(const CPoint& point) = 0;
    virtual CPoint getPenPosition() const = 0;

    /// The part of bitmap that starts at offset, blended over rect.
    virtual void drawBitmap(const CBitmap& bitmap, const CRect& rect, const CPoint& offset, float alpha) = 0;
    /// Copies a picture made off screen, starting at offset within it, into rect.
    virtual void drawOffscreen(const COffscreenContext& picture, const CRect& rect, const CPoint& offset) = 0;

    /// Text in the font colour, vertically centred in rect and aligned as asked.
    virtual void drawString(std::string_view text, const CRect& rect, CHoriTxtAlign align = kCenterText) = 0;
    virtual CCoord getStringWidth(std::string_view text) = 0;
};

/// A picture in memory that views can draw into and that can be copied to
/// another context. Pixels are 32-bit premultiplied ARGB in native byte order.
class COffscreenContext : public CDrawContext, public CReferenceCounter {
public:
    /// frame may be null; the picture starts filled with background.
    COffscreenContext(CFrame* frame, CCoord width, CCoord height, const CColor& background = kTransparentCColor);
    ~COffscreenContext() override;
    COffscreenContext(const COffscreenContext&) = delete;
    COffscreenContext& operator=(const COffscreenContext&) = delete;

    int32_t getWidth() const { return width; }
    int32_t getHeight() const { return height; }

    /// Copies this picture, from srcOffset on, into rect of destination.
    void copyFrom(CDrawContext* destination, const CRect& rect, const CPoint& srcOffset = {}) const;

    /// The straight colour of one pixel; transparent outside the picture.
    CColor getPixel(int32_t x, int32_t y) const;
    /// Row-major premultiplied ARGB, stride bytes from one row to the next.
    const uint32_t* getPixels() const;
    int32_t getStride() const;
    /// Writes the picture as a PNG file; false when that fails.
    bool writePng(const std::string& path) const;

    /// Backend data; opaque above the drawing backend.
    void* getPlatformSurface() const;

    void setFillColor(const CColor& color) override;
    void setFrameColor(const CColor& color) override;
    void setFontColor(const CColor& color) override;
    void setFont(const CFontDesc* font) override;
    CColor getFillColor() const override { return fillColor; }
    CColor getFrameColor() const override { return frameColor; }
    void setClipRect(const CRect& clip) override;
    CRect getClipRect() const override { return clipRect; }
    void resetClipRect() override;
    void fillRect(const CRect& rect) override;
    void drawRect(const CRect& rect) override;
    void moveTo(const CPoint& point) override { pen = point; }
    void lineTo(const CPoint& point) override;
    CPoint getPenPosition() const override { return pen; }
    void drawBitmap(const CBitmap& bitmap, const CRect& rect, const CPoint& offset, float alpha) override;
    void drawOffscreen(const COffscreenContext& picture, const CRect& rect, const CPoint& offset) override;
    void drawString(std::string_view text, const CRect& rect, CHoriTxtAlign align) override;
    CCoord getStringWidth(std::string_view text) override;

private:
    struct Backend;
    /// The backend's pixel memory for drawing straight into it (stride as
    /// getStride), and the word that it has changed.
    uint32_t* beginPixelWrites();
    void endPixelWrites();

    std::unique_ptr<Backend> backend;
    int32_t width;
    int32_t height;
    CColor fillColor = kWhiteCColor;
    CColor frameColor = kBlackCColor;
    CColor fontColor = kWhiteCColor;
    std::string fontName = "Arial";
    CCoord fontSize = 12;
    CRect clipRect;
    CPoint pen;
};

}  // namespace VSTGUI

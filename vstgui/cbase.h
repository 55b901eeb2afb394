// Geometry, colours, input state and reference counting shared by every part
// of the kit. Nothing here knows of a window system or a drawing library.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace VSTGUI {

using CCoord = double;

struct CPoint {
    CCoord x = 0;
    CCoord y = 0;

    constexpr CPoint() = default;
    constexpr CPoint(CCoord x, CCoord y) : x(x), y(y) {}
    constexpr CPoint& offset(CCoord dx, CCoord dy) {
        x += dx;
        y += dy;
        return *this;
    }
    constexpr bool operator==(const CPoint&) const = default;
};

/// A rectangle with left/top inclusive and right/bottom exclusive, in pixels.
struct CRect {
    CCoord left = 0;
    CCoord top = 0;
    CCoord right = 0;
    CCoord bottom = 0;

    constexpr CRect() = default;
    constexpr CRect(CCoord left, CCoord top, CCoord right, CCoord bottom)
        : left(left), top(top), right(right), bottom(bottom) {}
    constexpr CRect(const CPoint& origin, const CPoint& size)
        : left(origin.x), top(origin.y), right(origin.x + size.x), bottom(origin.y + size.y) {}

    constexpr CCoord getWidth() const { return right - left; }
    constexpr CCoord getHeight() const { return bottom - top; }
    constexpr CCoord width() const { return getWidth(); }
    constexpr CCoord height() const { return getHeight(); }
    constexpr CPoint getTopLeft() const { return {left, top}; }
    constexpr CPoint getCenter() const { return {(left + right) / 2, (top + bottom) / 2}; }
    constexpr bool isEmpty() const { return right <= left || bottom <= top; }

    constexpr CRect& offset(CCoord dx, CCoord dy) {
        left += dx;
        right += dx;
        top += dy;
        bottom += dy;
        return *this;
    }
    constexpr CRect& moveTo(CCoord x, CCoord y) { return offset(x - left, y - top); }
    constexpr CRect& inset(CCoord dx, CCoord dy) {
        left += dx;
        right -= dx;
        top += dy;
        bottom -= dy;
        return *this;
    }
    constexpr bool pointInside(const CPoint& p) const {
        return p.x >= left && p.x < right && p.y >= top && p.y < bottom;
    }
    constexpr bool rectOverlap(const CRect& r) const {
        return r.left < right && r.right > left && r.top < bottom && r.bottom > top;
    }
    constexpr CRect& bound(const CRect& r) {
        left = std::max(left, r.left);
        top = std::max(top, r.top);
        right = std::min(right, r.right);
        bottom = std::min(bottom, r.bottom);
        if (isEmpty()) right = left, bottom = top;
        return *this;
    }
    constexpr CRect& unite(const CRect& r) {
        if (r.isEmpty()) return *this;
        if (isEmpty()) return *this = r;
        left = std::min(left, r.left);
        top = std::min(top, r.top);
        right = std::max(right, r.right);
        bottom = std::max(bottom, r.bottom);
        return *this;
    }
    constexpr bool operator==(const CRect&) const = default;
};

/// Straight (not premultiplied) colour, one byte per channel.
struct CColor {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    uint8_t alpha = 255;
    constexpr bool operator==(const CColor&) const = default;
};

inline constexpr CColor kBlackCColor{0, 0, 0, 255};
inline constexpr CColor kWhiteCColor{255, 255, 255, 255};
inline constexpr CColor kTransparentCColor{0, 0, 0, 0};

/// Mouse buttons and modifier keys held during a mouse or wheel event.
enum CButton : int32_t {
    kLButton = 1 << 0,
    kMButton = 1 << 1,
    kRButton = 1 << 2,
    kShift = 1 << 3,
    kControl = 1 << 4,
    kAlt = 1 << 5,
    kDoubleClick = 1 << 6,
};

class CButtonState {
public:
    constexpr CButtonState(int32_t state = 0) : state(state) {}
    constexpr int32_t getButtonState() const { return state & (kLButton | kMButton | kRButton); }
    constexpr int32_t getModifierState() const { return state & (kShift | kControl | kAlt); }
    constexpr bool isLeftButton() const { return state & kLButton; }
    constexpr bool operator==(int32_t other) const { return state == other; }
    constexpr bool operator&(int32_t mask) const { return (state & mask) != 0; }
    constexpr operator int32_t() const { return state; }

private:
    int32_t state;
};

enum CMouseEventResult {
    kMouseEventNotHandled = 0,
    kMouseEventHandled,
    kMouseDownEventHandledButDontNeedMovedOrUpEvents,
};

/// Keys without a character. The numbering is that of the VST 2.4 virtual
/// key codes, so an editor can pass the host's key records through as they are.
enum VirtualKey : uint8_t {
    VKEY_NONE = 0,
    VKEY_BACK = 1,
    VKEY_TAB = 2,
    VKEY_RETURN = 4,
    VKEY_ESCAPE = 6,
    VKEY_SPACE = 7,
    VKEY_END = 9,
    VKEY_HOME = 10,
    VKEY_LEFT = 11,
    VKEY_UP = 12,
    VKEY_RIGHT = 13,
    VKEY_DOWN = 14,
    VKEY_ENTER = 19,
    VKEY_DELETE = 22,
};

/// Modifier bits of a key event, as the VST 2.4 key records carry them.
enum KeyModifier : uint8_t {
    MODIFIER_SHIFT = 1 << 0,
    MODIFIER_ALTERNATE = 1 << 1,
    MODIFIER_COMMAND = 1 << 2,
    MODIFIER_CONTROL = 1 << 3,
};

struct VstKeyCode {
    int32_t character = 0;  // a printable character (Latin-1), or 0
    uint8_t virt = VKEY_NONE;
    uint8_t modifier = 0;
};

/// Intrusive reference count. An object starts with one reference, owned by
/// whoever created it; forget() drops a reference and deletes at zero.
class CReferenceCounter {
public:
    CReferenceCounter() { liveCount.fetch_add(1, std::memory_order_relaxed); }
    CReferenceCounter(const CReferenceCounter&) : CReferenceCounter() {}
    CReferenceCounter& operator=(const CReferenceCounter&) { return *this; }
    virtual ~CReferenceCounter() { liveCount.fetch_sub(1, std::memory_order_relaxed); }

    // Atomic: the process-wide default font is shared by the editors of
    // every instance, which a host may open and close on several threads.
    void remember() { references.fetch_add(1, std::memory_order_relaxed); }
    void forget() {
        if (references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    int32_t getNbReference() const { return references.load(std::memory_order_relaxed); }

    /// Objects of the kit alive in this process; a leak shows as a count that
    /// does not return to where it was.
    static int32_t liveObjects() { return liveCount.load(std::memory_order_relaxed); }

private:
    std::atomic<int32_t> references{1};
    static inline std::atomic<int32_t> liveCount{0};
};

}  // namespace VSTGUI

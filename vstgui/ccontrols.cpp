/*
 * Turns mouse and wheel input into changes of a control's value, and paints that value as a bitmap
 * frame, a moving handle or lit segments; the text displays paint a string instead. A user's
 * change runs as a gesture: beginEdit(), a stored value with a valueChanged() call, then
 * endEdit(). Knob and slider keep the gesture open from press to release, and the editing flag
 * tells their move and release handlers that a drag is under way. Values set from code through
 * setValue() mark the control dirty but notify nobody. Each draw() ends by clearing the dirty
 * flag.
 */
#include "vstgui/ccontrols.h"

#include <cmath>
#include <numbers>

namespace VSTGUI {

namespace {

// The result lies within 0..1 for every input, so the frame and segment calculations can convert a
// product of it to an integer without leaving their range.
float clampUnit(float v) {
    if (!(v > 0.0f)) return 0.0f;  // also NaN
    return v > 1.0f ? 1.0f : v;
}

// The comparison is for equality, so Ctrl must be the only modifier: Ctrl+Shift+click does not
// count. Other mouse buttons and the double-click bit are ignored.
bool isDefaultValueClick(const CButtonState& buttons) {
    return buttons.isLeftButton() && buttons.getModifierState() == kControl;
}

/// Wheel steps in whole notches, a tenth as large with Shift.
float wheelStep(float increment, float distance, const CButtonState& buttons) {
    // With an increment of 0.1, two notches give 0.2, or 0.02 with Shift. The sign of the distance
    // carries the direction.
    return distance * (buttons & kShift ? increment / 10.0f : increment);
}

}  // namespace

// ---- CControl ----------------------------------------------------------------

CControl::CControl(const CRect& size, CControlListener* listener, int32_t tag, CBitmap* background)
    : CView(size), listener(listener), tag(tag) {
    setBackground(background);
}

// Does not call valueChanged(), so a listener may set the value from inside its own callback
// without being called again.
void CControl::setValue(float newValue) {
    if (newValue == value) return;
    value = newValue;
    setDirty(true);
}

// Alters only the stored number: the control is not marked dirty and the listener is not told.
void CControl::bounceValue() { value = clampUnit(value); }

float CControl::displayValue() const { return clampUnit(value); }

// The mouse handlers call this between beginEdit() and endEdit(). An unchanged value returns
// early, so a pointer that moves without effect causes neither a redraw nor a notification.
void CControl::changeValue(float newValue) {
    if (newValue == value) return;
    value = newValue;
    setDirty(true);
    valueChanged();
}

void CControl::turnWheel(float distance, const CButtonState& buttons) {
    // Clamping comes before the comparison, so a wheel turned against the end stop opens no empty
    // gesture. From 0.95 a notch of 0.1 gives 1; the next notch gives 1 again and returns below.
    const float newValue = clampUnit(value + wheelStep(wheelInc, distance, buttons));
    if (newValue == value) return;
    beginEdit();  // one notch is a whole gesture for the host
    changeValue(newValue);
    endEdit();
}

void CControl::valueChanged() {
    if (listener) listener->valueChanged(this);
}

// The flag is set before the callbacks, so isEditing() already answers true inside them. It is a
// plain flag, not a counter, so gestures of one control do not nest.
void CControl::beginEdit() {
    editing = true;
    if (listener) listener->controlBeginEdit(this);
    if (frame) frame->beginEdit(tag);
}

// Reverses the order of beginEdit(): the frame hears the end before the listener does, so the
// frame's gesture lies inside the listener's.
void CControl::endEdit() {
    editing = false;
    if (frame) frame->endEdit(tag);
    if (listener) listener->controlEndEdit(this);
}

// Writes the value directly instead of using changeValue(), so the listener is notified even when
// the control already stands at its default. The whole gesture ends here, and callers must not
// leave another one open.
bool CControl::checkDefaultValue(const CButtonState& buttons) {
    if (!isDefaultValueClick(buttons)) return false;
    beginEdit();
    value = defaultValue;
    setDirty(true);
    valueChanged();
    endEdit();
    return true;
}

// ---- COnOffButton ------------------------------------------------------------

COnOffButton::COnOffButton(const CRect& size, CControlListener* listener, int32_t tag, CBitmap* background)
    : CControl(size, listener, tag, background) {}

void COnOffButton::draw(CDrawContext* context) {
    if (background) {
        // Any value but 0 shows the lower ("on") half.
        const CCoord off = value != 0.0f ? std::floor(background->getHeight() / 2) : 0;
        background->draw(context, size, CPoint(0, off));
    }
    setDirty(false);
}

CMouseEventResult COnOffButton::onMouseDown(CPoint&, const CButtonState& buttons) {
    if (!buttons.isLeftButton()) return kMouseEventNotHandled;
    // The listener gets the first say on any click with modifiers. A nonzero answer leaves the
    // value alone and starts no gesture.
    if (listener && buttons.getModifierState() && listener->controlModifierClicked(this, buttons) != 0)
        return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    beginEdit();
    // Any nonzero value counts as on, matching draw(): 0.3 toggles to 0, and the next click gives
    // 1.
    value = value != 0.0f ? 0.0f : 1.0f;
    setDirty(true);
    valueChanged();
    endEdit();
    return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
}

// ---- CAnimKnob ---------------------------------------------------------------

namespace {
// The pointer sweeps 270 degrees, from lower left through the top to lower right.
constexpr double kSweep = 1.5 * std::numbers::pi;
// Angles run clockwise from straight up, so value 0 lies at -135 degrees, 0.5 at the top and 1 at
// +135 degrees.
constexpr double kStartAngle = -0.75 * std::numbers::pi;
}  // namespace

CAnimKnob::CAnimKnob(const CRect& size, CControlListener* listener, int32_t tag, int32_t subPixmaps,
                     CCoord heightOfOneImage, CBitmap* background, const CPoint& offset)
    : CControl(size, listener, tag, background),
      subPixmaps(subPixmaps),
      heightOfOneImage(heightOfOneImage),
      offset(offset) {}

int32_t CAnimKnob::frameForValue() const {
    if (subPixmaps <= 1) return 0;
    // Truncates, so the last frame appears only at full value. With 64 frames, 0.5 gives 31.5 and
    // shows frame 31.
    return static_cast<int32_t>(displayValue() * static_cast<float>(subPixmaps - 1));
}

void CAnimKnob::draw(CDrawContext* context) {
    if (background && heightOfOneImage > 0)
        background->draw(context, size, CPoint(offset.x, offset.y + frameForValue() * heightOfOneImage));
    setDirty(false);
}

double CAnimKnob::angleAt(const CPoint& where) const {
    const CPoint centre = size.getCenter();
    // The horizontal distance goes first and the vertical one is flipped, because y grows
    // downwards. This puts zero at the top and a quarter turn at the right; the jump between +pi
    // and -pi falls straight down.
    return std::atan2(where.x - centre.x, centre.y - where.y);
}

float CAnimKnob::valueFromAngle(const CPoint& where) const {
    const CPoint centre = size.getCenter();
    // At the centre the angle means nothing: keep the value.
    if (std::hypot(where.x - centre.x, where.y - centre.y) < 1.0) return value;
    // A pointer directly to the right is at +90 degrees, which gives (90 + 135) / 270, about 0.83.
    // Angles in the gap at the bottom clamp to the end on their side.
    return clampUnit(static_cast<float>((angleAt(where) - kStartAngle) / kSweep));
}

CMouseEventResult CAnimKnob::onMouseDown(CPoint& where, const CButtonState& buttons) {
    if (!buttons.isLeftButton()) return kMouseEventNotHandled;
    if (listener && buttons.getModifierState() && !isDefaultValueClick(buttons) &&
        listener->controlModifierClicked(this, buttons) != 0)
        return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    // The condition above leaves out a plain Ctrl+click, so the listener cannot intercept the
    // reset to the default value.
    if (checkDefaultValue(buttons)) return kMouseDownEventHandledButDontNeedMovedOrUpEvents;

    beginEdit();
    // The mode is read once per press, so a change of the frame's setting during a drag waits for
    // the next press. Without a frame the knob is circular.
    dragMode = frame ? frame->getKnobMode() : kCircularMode;
    lastPoint = where;
    startValue = value;
    startAngle = angleAt(where);
    // Only circular mode jumps to the pointer on the press; the other modes wait for movement.
    if (dragMode == kCircularMode) {
        const float newValue = valueFromAngle(where);
        changeValue(newValue);
    }
    return kMouseEventHandled;
}

CMouseEventResult CAnimKnob::onMouseMoved(CPoint& where, const CButtonState& buttons) {
    if (!isEditing()) return kMouseEventNotHandled;
    float newValue = value;
    switch (dragMode) {
        case kCircularMode:
            newValue = valueFromAngle(where);
            break;
        case kRelativCircularMode: {
            const double angle = angleAt(where);
            double turn = angle - startAngle;
            // Crossing straight down makes the raw difference almost a full turn. From 3.0 to -3.0
            // radians it is -6.0, which becomes about +0.28, the short way round, and adds about
            // 0.06 to the value.
            if (turn > std::numbers::pi) turn -= 2 * std::numbers::pi;
            if (turn < -std::numbers::pi) turn += 2 * std::numbers::pi;
            // Each move is measured from the previous one, so turning past an end stop builds up
            // nothing that must be undone on the way back.
            startAngle = angle;
            newValue = clampUnit(value + static_cast<float>(turn / kSweep));
            break;
        }
        default: {
            // Up and to the right turn the knob up.
            const CCoord range = kLinearDragRange * (buttons & kShift ? 10 : 1);
            // Moving 10 pixels right and 10 up gives 20, which is 0.1 of the range, or 0.01 with
            // Shift.
            const CCoord moved = (where.x - lastPoint.x) - (where.y - lastPoint.y);
            // Stepping from the last point means that pressing or releasing Shift during a drag
            // affects only later movement and does not make the value jump.
            lastPoint = where;
            newValue = clampUnit(value + static_cast<float>(moved / range));
            break;
        }
    }
    changeValue(newValue);
    return kMouseEventHandled;
}

CMouseEventResult CAnimKnob::onMouseUp(CPoint&, const CButtonState&) {
    // A release without an open gesture must not send an unmatched endEdit().
    if (isEditing()) endEdit();
    return kMouseEventHandled;
}

bool CAnimKnob::onWheel(const CPoint&, const float& distance, const CButtonState& buttons) {
    turnWheel(distance, buttons);
    return true;
}

// ---- CVerticalSlider ---------------------------------------------------------

CVerticalSlider::CVerticalSlider(const CRect& size, CControlListener* listener, int32_t tag, const CPoint& handleOffset,
                                 CCoord handleRange, CBitmap* handle, CBitmap* background, const CPoint& offset,
                                 int32_t style)
    : CControl(size, listener, tag, background),
      handle(handle),
      handleOffset(handleOffset),
      travel(handleRange - (handle ? handle->getHeight() : 0)),
      offset(offset),
      style(style) {
    if (handle) handle->remember();
}

CVerticalSlider::~CVerticalSlider() {
    if (handle) handle->forget();
}

// The half added before floor() rounds to whole pixels. With travel 80 and value 0.25 the handle
// stands 60 pixels below its highest position, or 20 if kTop is set, which puts 0 at the top.
CCoord CVerticalSlider::handleTop() const {
    const float v = displayValue();
    const float fromTop = style & kTop ? v : 1.0f - v;
    return size.top + handleOffset.y + std::floor(fromTop * travel + 0.5);
}

// The inverse of handleTop(): it expects the handle's top edge, so callers first subtract
// grabOffset from the pointer. A handle as tall as its range has no travel; the value is then
// kept, which also avoids dividing by zero.
float CVerticalSlider::valueAt(CCoord top) const {
    if (travel <= 0) return value;
    const float fromTop = clampUnit(static_cast<float>((top - size.top - handleOffset.y) / travel));
    return style & kTop ? fromTop : 1.0f - fromTop;
}

void CVerticalSlider::draw(CDrawContext* context) {
    if (background) background->draw(context, size, offset);
    if (handle) {
        const CCoord top = handleTop();
        const CCoord left = size.left + handleOffset.x;
        handle->draw(context, CRect(left, top, left + handle->getWidth(), top + handle->getHeight()));
    }
    setDirty(false);
}

CMouseEventResult CVerticalSlider::onMouseDown(CPoint& where, const CButtonState& buttons) {
    if (!buttons.isLeftButton()) return kMouseEventNotHandled;
    if (listener && buttons.getModifierState() && !isDefaultValueClick(buttons) &&
        listener->controlModifierClicked(this, buttons) != 0)
        return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    if (checkDefaultValue(buttons)) return kMouseDownEventHandledButDontNeedMovedOrUpEvents;

    beginEdit();
    const CCoord handleHeight = handle ? handle->getHeight() : 0;
    const CCoord top = handleTop();
    if (where.y >= top && where.y < top + handleHeight) {
        // Grabbed by the handle: it keeps its place under the pointer.
        grabOffset = where.y - top;
        return kMouseEventHandled;
    }
    // Elsewhere on the track the handle jumps to centre on the pointer.
    grabOffset = std::floor(handleHeight / 2);
    // valueAt() clamps, so a click close to either end of the track moves the handle to its stop
    // rather than centring it.
    const float newValue = valueAt(where.y - grabOffset);
    changeValue(newValue);
    return kMouseEventHandled;
}

CMouseEventResult CVerticalSlider::onMouseMoved(CPoint& where, const CButtonState&) {
    if (!isEditing()) return kMouseEventNotHandled;
    // The value follows from the pointer's absolute position, so after overshooting an end the
    // handle stays there until the pointer comes back to it.
    const float newValue = valueAt(where.y - grabOffset);
    changeValue(newValue);
    return kMouseEventHandled;
}

CMouseEventResult CVerticalSlider::onMouseUp(CPoint&, const CButtonState&) {
    if (isEditing()) endEdit();
    return kMouseEventHandled;
}

bool CVerticalSlider::onWheel(const CPoint&, const float& distance, const CButtonState& buttons) {
    turnWheel(distance, buttons);
    return true;
}

// ---- CMovieBitmap ------------------------------------------------------------

CMovieBitmap::CMovieBitmap(const CRect& size, CControlListener* listener, int32_t tag, int32_t subPixmaps,
                           CCoord heightOfOneImage, CBitmap* background, const CPoint& offset)
    : CControl(size, listener, tag, background),
      subPixmaps(subPixmaps),
      heightOfOneImage(heightOfOneImage),
      offset(offset) {
    setMouseEnabled(false);
}

int32_t CMovieBitmap::frameForValue() const {
    if (subPixmaps <= 1 || !(value > 0.0f)) return 0;
    // Rounds to the nearest frame where CAnimKnob truncates: with 5 frames, 0.4 gives 1.6 and
    // shows frame 2, while the knob shows frame 1.
    return static_cast<int32_t>(displayValue() * static_cast<float>(subPixmaps - 1) + 0.5f);
}

void CMovieBitmap::draw(CDrawContext* context) {
    if (background && heightOfOneImage > 0)
        background->draw(context, size, CPoint(offset.x, offset.y + frameForValue() * heightOfOneImage));
    setDirty(false);
}

// ---- CVuMeter ----------------------------------------------------------------

CVuMeter::CVuMeter(const CRect& size, CBitmap* onBitmap, CBitmap* offBitmap, int32_t nbLed, int32_t style)
    : CControl(size), onBitmap(onBitmap), offBitmap(offBitmap), nbLed(nbLed > 0 ? nbLed : 1), style(style) {
    if (onBitmap) onBitmap->remember();
    if (offBitmap) offBitmap->remember();
    setMouseEnabled(false);
}

CVuMeter::~CVuMeter() {
    if (onBitmap) onBitmap->forget();
    if (offBitmap) offBitmap->forget();
}

// Stays true while the shown level still differs from the value, so the meter keeps asking to be
// redrawn until its fall is complete, though draw() clears the flag each time.
bool CVuMeter::isDirty() const { return CControl::isDirty() || shownValue != displayValue(); }

void CVuMeter::draw(CDrawContext* context) {
    const float target = displayValue();
    float fallen = shownValue - decreaseValue;
    // Rises at once but falls one step per redraw, landing exactly on the target so that isDirty()
    // can settle. With steps of 0.1 towards 0.75, a level of 1 shows 0.9, 0.8, then 0.75.
    shownValue = fallen < target ? target : fallen;
    // Rounds to the nearest segment: a level of 0.75 on 10 segments gives 7.5 and lights 8.
    litSegments = std::clamp(static_cast<int32_t>(shownValue * static_cast<float>(nbLed) + 0.5f), 0, nbLed);

    if (offBitmap) offBitmap->draw(context, size);
    if (onBitmap && litSegments > 0) {
        if (style & kHorizontal) {
            const CCoord lit = std::floor(size.getWidth() * litSegments / nbLed);
            onBitmap->draw(context, CRect(size.left, size.top, size.left + lit, size.bottom));
        } else {
            // Lit from the bottom up.
            const CCoord lit = std::floor(size.getHeight() * litSegments / nbLed);
            const CCoord unlit = size.getHeight() - lit;
            // The source offset equals the distance the top edge moved down, so the lit segments
            // stay aligned with the unlit ones beneath.
            onBitmap->draw(context, CRect(size.left, size.top + unlit, size.right, size.bottom), CPoint(0, unlit));
        }
    }
    setDirty(false);
}

// ---- CParamDisplay -----------------------------------------------------------

CParamDisplay::CParamDisplay(const CRect& size, CBitmap* background, int32_t style)
    : CControl(size, nullptr, 0, background), font(defaultFont()), style(style) {
    font->remember();
    setMouseEnabled(false);
}

CParamDisplay::CParamDisplay(const CParamDisplay& other)
    : CControl(other),
      font(other.font),
      fontColor(other.fontColor),
      backColor(other.backColor),
      frameColor(other.frameColor),
      horiAlign(other.horiAlign),
      style(other.style) {
    // The copy shares the font but needs its own reference, because each display's destructor
    // gives one up.
    font->remember();
}

CParamDisplay::~CParamDisplay() { font->forget(); }

void CParamDisplay::setFont(CFontDesc* newFont) {
    // Null selects the default font, since drawing and destruction use the pointer without a
    // check.
    if (!newFont) newFont = defaultFont();
    // Taken before the old reference is dropped: if the same font is passed in and this display
    // holds its last reference, the reverse order would delete it.
    newFont->remember();
    font->forget();
    font = newFont;
    setDirty(true);
}

void CParamDisplay::setFontColor(const CColor& color) {
    fontColor = color;
    setDirty(true);
}

void CParamDisplay::setBackColor(const CColor& color) {
    backColor = color;
    setDirty(true);
}

void CParamDisplay::setFrameColor(const CColor& color) {
    frameColor = color;
    setDirty(true);
}

void CParamDisplay::setHoriAlign(CHoriTxtAlign align) {
    horiAlign = align;
    setDirty(true);
}

void CParamDisplay::setStyle(int32_t newStyle) {
    style = newStyle;
    setDirty(true);
}

// Paints back to front: background, frame, text. A background bitmap replaces the fill, so
// backColor shows only without one. The dirty flag is left to the calling draw().
void CParamDisplay::drawText(CDrawContext* context, std::string_view text) {
    if (background) {
        background->draw(context, size);
    } else {
        context->setFillColor(backColor);
        context->fillRect(size);
    }
    if (!(style & kNoFrame)) {
        context->setFrameColor(frameColor);
        context->drawRect(size);
    }
    if (!(style & kNoTextStyle) && !text.empty()) {
        context->setFont(font);
        context->setFontColor(fontColor);
        context->drawString(text, size, horiAlign);
    }
}

void CParamDisplay::draw(CDrawContext* context) {
    // The base class has no string of its own, so only the background and the frame appear.
    drawText(context, {});
    setDirty(false);
}

// ---- CTextLabel --------------------------------------------------------------

CTextLabel::CTextLabel(const CRect& size, std::string_view text, CBitmap* background, int32_t style)
    : CParamDisplay(size, background, style), text(text) {}

// Setting the same text again causes no redraw. A pointer obtained earlier from getText() may no
// longer be valid after a change.
void CTextLabel::setText(std::string_view newText) {
    if (text == newText) return;
    text = newText;
    setDirty(true);
}

void CTextLabel::draw(CDrawContext* context) {
    drawText(context, text);
    setDirty(false);
}

}  // namespace VSTGUI

// The controls: views with a value in 0..1 that tell a listener when the
// user changes it.
#pragma once

#include <string>

#include "vstgui/cview.h"

namespace VSTGUI {

class CControl;

/// Told of the user's changes. [user-interface thread]
class CControlListener {
public:
    virtual ~CControlListener() = default;
    virtual void valueChanged(CControl* control) = 0;
    /// A click with modifiers; answer 1 to stop the control from handling it.
    virtual int32_t controlModifierClicked(CControl*, CButtonState) { return 0; }
    virtual void controlBeginEdit(CControl*) {}
    virtual void controlEndEdit(CControl*) {}
};

class CControl : public CView {
public:
    CControl(const CRect& size, CControlListener* listener = nullptr, int32_t tag = 0, CBitmap* background = nullptr);
    CControl(const CControl&) = default;

    /// Values set from code are stored as given and mark the control dirty;
    /// drawing shows them within 0..1.
    virtual void setValue(float newValue);
    float getValue() const { return value; }
    void setDefaultValue(float newValue) { defaultValue = newValue; }
    float getDefaultValue() const { return defaultValue; }
    float getMin() const { return 0.0f; }
    float getMax() const { return 1.0f; }
    /// Brings the value back into 0..1.
    void bounceValue();

    void setTag(int32_t newTag) { tag = newTag; }
    int32_t getTag() const { return tag; }
    void setListener(CControlListener* newListener) { listener = newListener; }
    CControlListener* getListener() const { return listener; }
    /// Calls the listener's value-changed operation.
    void valueChanged();

    /// A user gesture starts or ends: the listener and the host are told.
    void beginEdit();
    void endEdit();
    bool isEditing() const { return editing; }

    /// Ctrl + left click: sets the default value, notifies, and answers true.
    bool checkDefaultValue(const CButtonState& buttons);

    /// Change per wheel notch; a tenth of it with Shift.
    void setWheelInc(float increment) { wheelInc = increment; }
    float getWheelInc() const { return wheelInc; }

protected:
    /// The value within 0..1, for drawing.
    float displayValue() const;
    /// A change made by the user: stored, marked for redrawing, reported.
    void changeValue(float newValue);
    /// Wheel notches as one gesture; `distance` in notches.
    void turnWheel(float distance, const CButtonState& buttons);

    CControlListener* listener;
    int32_t tag;
    float value = 0.0f;
    float defaultValue = 0.5f;
    float wheelInc = 0.1f;
    bool editing = false;
};

/// Two states; a left click toggles. The bitmap holds off above on, each half
/// its height.
class COnOffButton : public CControl {
public:
    COnOffButton(const CRect& size, CControlListener* listener, int32_t tag, CBitmap* background);
    void draw(CDrawContext* context) override;
    CMouseEventResult onMouseDown(CPoint& where, const CButtonState& buttons) override;
};

/// A film strip of frames of one height stacked top to bottom; shows frame
/// floor(value * (frames - 1)) and turns by the host's knob mode.
class CAnimKnob : public CControl {
public:
    CAnimKnob(const CRect& size, CControlListener* listener, int32_t tag, int32_t subPixmaps, CCoord heightOfOneImage,
              CBitmap* background, const CPoint& offset = {});
    void draw(CDrawContext* context) override;
    CMouseEventResult onMouseDown(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult onMouseMoved(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult onMouseUp(CPoint& where, const CButtonState& buttons) override;
    bool onWheel(const CPoint& where, const float& distance, const CButtonState& buttons) override;

    int32_t getNumSubPixmaps() const { return subPixmaps; }
    int32_t frameForValue() const;

    /// Pixels of linear drag for the full range; ten times more with Shift.
    static constexpr CCoord kLinearDragRange = 200;

private:
    /// The value that a pointer at where stands for in circular mode.
    float valueFromAngle(const CPoint& where) const;
    /// The pointer's angle at where, in radians, clockwise from straight up.
    double angleAt(const CPoint& where) const;

    int32_t subPixmaps;
    CCoord heightOfOneImage;
    CPoint offset;
    int32_t dragMode = kCircularMode;
    CPoint lastPoint;
    float startValue = 0.0f;
    double startAngle = 0.0;
};

enum CSliderStyle : int32_t { kBottom = 1 << 0, kTop = 1 << 1 };

/// A handle bitmap over a background bitmap. The handle stands at
/// handleOffset and travels handleRange minus its own height; value 0 is at
/// the bottom.
class CVerticalSlider : public CControl {
public:
    CVerticalSlider(const CRect& size, CControlListener* listener, int32_t tag, const CPoint& handleOffset,
                    CCoord handleRange, CBitmap* handle, CBitmap* background, const CPoint& offset = {},
                    int32_t style = kBottom);
    ~CVerticalSlider() override;
    void draw(CDrawContext* context) override;
    CMouseEventResult onMouseDown(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult onMouseMoved(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult onMouseUp(CPoint& where, const CButtonState& buttons) override;
    bool onWheel(const CPoint& where, const float& distance, const CButtonState& buttons) override;

    CCoord getTravel() const { return travel; }
    /// The handle's top edge for the current value, in frame coordinates.
    CCoord handleTop() const;

private:
    float valueAt(CCoord y) const;

    CBitmap* handle;
    CPoint handleOffset;
    CCoord travel;
    CPoint offset;
    int32_t style;
    CCoord grabOffset = 0;  // from the pointer to the handle's top while dragging
};

/// Frames stacked top to bottom; shows the frame nearest value * (frames - 1)
/// for a value above 0, else frame 0. No mouse handling.
class CMovieBitmap : public CControl {
public:
    CMovieBitmap(const CRect& size, CControlListener* listener, int32_t tag, int32_t subPixmaps,
                 CCoord heightOfOneImage, CBitmap* background, const CPoint& offset = {});
    void draw(CDrawContext* context) override;
    int32_t frameForValue() const;

private:
    int32_t subPixmaps;
    CCoord heightOfOneImage;
    CPoint offset;
};

enum CVuMeterStyle : int32_t { kVertical = 1 << 0, kHorizontal = 1 << 1 };

/// A segment meter: lit bitmap over unlit bitmap of one size. The level shown
/// falls by decreaseValue per redraw unless the value is higher.
class CVuMeter : public CControl {
public:
    CVuMeter(const CRect& size, CBitmap* onBitmap, CBitmap* offBitmap, int32_t nbLed, int32_t style = kVertical);
    ~CVuMeter() override;
    void draw(CDrawContext* context) override;
    bool isDirty() const override;
    void setDecreaseStepValue(float step) { decreaseValue = step; }
    float getShownValue() const { return shownValue; }
    /// Segments lit at the last redraw.
    int32_t getLitSegments() const { return litSegments; }

private:
    CBitmap* onBitmap;
    CBitmap* offBitmap;
    int32_t nbLed;
    int32_t style;
    float decreaseValue = 0.1f;
    float shownValue = 0.0f;
    int32_t litSegments = 0;
};

enum CParamDisplayStyle : int32_t { kNoFrame = 1 << 0, kNoTextStyle = 1 << 1 };

/// A control that shows text on a background, with an optional frame.
class CParamDisplay : public CControl {
public:
    CParamDisplay(const CRect& size, CBitmap* background = nullptr, int32_t style = 0);
    CParamDisplay(const CParamDisplay& other);
    ~CParamDisplay() override;
    void draw(CDrawContext* context) override;

    /// The display keeps its own reference to font.
    void setFont(CFontDesc* font);
    CFontDesc* getFont() const { return font; }
    void setFontColor(const CColor& color);
    CColor getFontColor() const { return fontColor; }
    void setBackColor(const CColor& color);
    CColor getBackColor() const { return backColor; }
    void setFrameColor(const CColor& color);
    CColor getFrameColor() const { return frameColor; }
    void setHoriAlign(CHoriTxtAlign align);
    CHoriTxtAlign getHoriAlign() const { return horiAlign; }
    void setStyle(int32_t newStyle);
    int32_t getStyle() const { return style; }

protected:
    /// Background, frame and text for the given string.
    void drawText(CDrawContext* context, std::string_view text);

    CFontDesc* font;
    CColor fontColor = kWhiteCColor;
    CColor backColor = kBlackCColor;
    CColor frameColor = kBlackCColor;
    CHoriTxtAlign horiAlign = kCenterText;
    int32_t style;
};

class CTextLabel : public CParamDisplay {
public:
    CTextLabel(const CRect& size, std::string_view text = {}, CBitmap* background = nullptr, int32_t style = 0);
    void setText(std::string_view newText);
    const char* getText() const { return text.c_str(); }
    void draw(CDrawContext* context) override;

private:
    std::string text;
};

/// A one-line text field. A left click starts editing with all text
/// selected; Enter or the loss of focus ends it, Escape drops the change.
class CTextEdit : public CParamDisplay {
public:
    static constexpr size_t kMaxLength = 255;

    CTextEdit(const CRect& size, CControlListener* listener, int32_t tag, std::string_view text = {},
              CBitmap* background = nullptr, int32_t style = 0);
    CTextEdit(const CTextEdit& other);

    /// At most kMaxLength characters are kept.
    void setText(std::string_view newText);
    const char* getText() const { return text.c_str(); }
    void getText(char* buffer) const;

    void draw(CDrawContext* context) override;
    CMouseEventResult onMouseDown(CPoint& where, const CButtonState& buttons) override;
    int32_t onKeyDown(VstKeyCode& key) override;
    void takeFocus() override;
    void looseFocus() override;

    bool isEditingText() const { return editingText; }
    /// The text being typed while editing, and the selected range in it.
    const std::string& getEditBuffer() const { return editBuffer; }
    size_t getSelectionStart() const { return selectionStart; }
    size_t getSelectionEnd() const { return selectionEnd; }

    static constexpr CColor kSelectionColor{51, 102, 204, 255};

private:
    void endEditing(bool keep);
    void replaceSelection(std::string_view with);

    std::string text;
    std::string editBuffer;
    size_t selectionStart = 0;
    size_t selectionEnd = 0;
    bool editingText = false;
};

}  // namespace VSTGUI

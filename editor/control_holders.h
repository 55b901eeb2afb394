// The holders that build each kind of control of the panel from its image,
// and the two section builders that place the input strip and a note section
// around an origin. A holder keeps a pointer to its control; the frame owns
// the control once the editor has added it.
#pragma once

#include <cstdint>

#include "editor/curve_view.h"
#include "editor/custom_text_edit.h"
#include "vstgui/vstgui.h"

/// A multi-character tag: the character codes packed into one integer, the
/// first character most significant ("sav" is 0x736176).
constexpr int32_t packTag(const char* text) {
    int32_t tag = 0;
    for (; *text; ++text) tag = tag * 256 + static_cast<unsigned char>(*text);
    return tag;
}

namespace tags {
inline constexpr int32_t kPhase = packTag("io");
inline constexpr int32_t kChannel = packTag("ir");
inline constexpr int32_t kSwap = packTag("swp");
inline constexpr int32_t kGain = packTag("inG");
inline constexpr int32_t kClip = packTag("iv");
inline constexpr int32_t kSave = packTag("sav");
inline constexpr int32_t kCalibrate = packTag("cal");
inline constexpr int32_t kReset = packTag("res");
inline constexpr int32_t kHitBase = packTag("hit");
inline constexpr int32_t kSideStickBase = packTag("ss");
inline constexpr int32_t kHitIndicator = packTag("hit");
inline constexpr int32_t kRimIndicator = packTag("rim");
// Offsets from a note section's tag base.
inline constexpr int32_t kPowerOffset = 1;
inline constexpr int32_t kMinVelocityOffset = 2;
inline constexpr int32_t kMaxVelocityOffset = 3;
inline constexpr int32_t kCurveOffset = 4;
inline constexpr int32_t kNoteOffset = 5;
}  // namespace tags

/// A two-state button whose square rectangle is as wide as its image.
template <const char* kImage>
struct SquareButton {
    SquareButton(VSTGUI::CCoord x, VSTGUI::CCoord y, VSTGUI::CControlListener* listener, int32_t tag);
    VSTGUI::COnOffButton* control;
};

inline constexpr char kLedRedImage[] = "ledRedLarge.png";
inline constexpr char kLedGreenImage[] = "ledGreenLarge.png";
inline constexpr char kPowerImage[] = "powerButton.png";
inline constexpr char kPhaseImage[] = "phaseButton.png";
inline constexpr char kClipImage[] = "clip.png";

struct RedLedButton : SquareButton<kLedRedImage> {
    RedLedButton(VSTGUI::CCoord x, VSTGUI::CCoord y, VSTGUI::CControlListener* listener, int32_t tag)
        : SquareButton(x, y, listener, tag) {}
};
struct GreenLedButton : SquareButton<kLedGreenImage> {
    GreenLedButton(VSTGUI::CCoord x, VSTGUI::CCoord y, VSTGUI::CControlListener* listener)
        : SquareButton(x, y, listener, tags::kCalibrate) {}
};
struct PowerButton : SquareButton<kPowerImage> {
    PowerButton(VSTGUI::CCoord x, VSTGUI::CCoord y, VSTGUI::CControlListener* listener, int32_t tag)
        : SquareButton(x, y, listener, tag) {}
};
struct PhaseButton : SquareButton<kPhaseImage> {
    PhaseButton(VSTGUI::CCoord x, VSTGUI::CCoord y, VSTGUI::CControlListener* listener)
        : SquareButton(x, y, listener, tags::kPhase) {}
};
struct ClipLed : SquareButton<kClipImage> {
    ClipLed(VSTGUI::CCoord x, VSTGUI::CCoord y, VSTGUI::CControlListener* listener)
        : SquareButton(x, y, listener, tags::kClip) {}
};

/// Two opposed arrows; the rectangle is the image's width by half its height.
struct SwapButton {
    SwapButton(VSTGUI::CCoord x, VSTGUI::CCoord y, VSTGUI::CControlListener* listener);
    VSTGUI::COnOffButton* control;
};

/// The default value of a knob with a range: 1 / (maximum - minimum) when
/// linear, else ln(2 - minimum) / ln(maximum + 1 - minimum).
float knobDefaultValue(float minimum, float maximum, bool linear);

struct CurveKnob {
    CurveKnob(VSTGUI::CCoord x, VSTGUI::CCoord y, VSTGUI::CControlListener* listener, int32_t tag, float minimum,
              float maximum);
    VSTGUI::CAnimKnob* control;
    float maximum;
    float minimum;
    bool linear = false;
};

struct GainKnob {
    GainKnob(VSTGUI::CCoord x, VSTGUI::CCoord y, VSTGUI::CControlListener* listener, float minimum, float maximum);
    VSTGUI::CAnimKnob* control;
    float maximum;
    float minimum;
    bool linear = false;
};

struct VelocitySlider {
    VelocitySlider(VSTGUI::CCoord x, VSTGUI::CCoord y, VSTGUI::CControlListener* listener, int32_t tag, float minimum,
                   float maximum);
    float maximum;
    float minimum;
    VSTGUI::CVerticalSlider* control;
    bool linear = true;
};

struct NoteField {
    NoteField(VSTGUI::CCoord x, VSTGUI::CCoord y, VSTGUI::CControlListener* listener, int32_t tag);
    CustomTextEdit* control;
};

/// The input strip: gain, meter, clip light, phase, channel and swap.
struct InputSection {
    InputSection(VSTGUI::CCoord ox, VSTGUI::CCoord oy, VSTGUI::CControlListener* listener);
    GainKnob gainKnob;
    PhaseButton phaseButton;
    SwapButton swapButton;
    VSTGUI::CMovieBitmap* channelIndicator;
    VSTGUI::CVuMeter* inputMeter;
    ClipLed clipLed;
    VSTGUI::CView* knobPlate;
};

/// One note section: power, two velocity sliders with labels, the curve knob
/// and display, and the note field; its tags run from tagBase + 1 to + 5.
struct NoteSection {
    NoteSection(VSTGUI::CCoord ox, VSTGUI::CCoord oy, VSTGUI::CControlListener* listener, int32_t tagBase);
    PowerButton powerButton;
    VelocitySlider minVelocitySlider;
    VelocitySlider maxVelocitySlider;
    VSTGUI::CTextLabel* minVelocityLabel;
    VSTGUI::CTextLabel* maxVelocityLabel;
    CurveKnob curveKnob;
    NoteField noteField;
    CurveView* curveView;
};

// The holders that build each kind of control of the panel from its image,
// and the two section builders that place the input strip and a note section
// around an origin. A holder keeps a pointer to its control; the frame owns
// the control once the editor has added it.
#pragma once

#include <cstdint>

#include "editor/curve_view.h"
#include "editor/custom_text_edit.h"
#include "params/parameters.h"
#include "vstgui/vstgui.h"

/// Control tags: a view that shows a parameter carries its index, as the
/// declaration gives it (params/parameters.h); the others carry kNone.
namespace tags {
inline constexpr int32_t kNone = -1;
inline constexpr int32_t kGain = params::kInputScaler;
inline constexpr int32_t kCalibrate = params::kAutoInput;
inline constexpr int32_t kPhase = params::kPhase;
inline constexpr int32_t kSwap = params::kSwap;
// The channel letters follow "Swap L & R" but are no control of it: a view
// that sent its tag would set the parameter.
inline constexpr int32_t kChannel = kNone;
inline constexpr int32_t kHitIndicator = params::kGuiHit;
inline constexpr int32_t kRimIndicator = params::kGuiSs;
inline constexpr int32_t kMeter = params::kGuiVu;
inline constexpr int32_t kClip = params::kGuiClip;
inline constexpr int32_t kSave = params::kSaveDefault;
inline constexpr int32_t kReset = params::kReset;
// A note section's controls: its power parameter, then the four after it.
inline constexpr int32_t kHitBase = params::kHitOn;
inline constexpr int32_t kSideStickBase = params::kSsOn;
inline constexpr int32_t kPowerOffset = 0;
inline constexpr int32_t kMinVelocityOffset = 1;
inline constexpr int32_t kMaxVelocityOffset = 2;
inline constexpr int32_t kCurveOffset = 3;
inline constexpr int32_t kNoteOffset = 4;
static_assert(params::kHitMinVel == kHitBase + kMinVelocityOffset &&
              params::kHitMaxVel == kHitBase + kMaxVelocityOffset && params::kHitCurve == kHitBase + kCurveOffset &&
              params::kHitNote == kHitBase + kNoteOffset);
static_assert(params::kSsMinVel == kSideStickBase + kMinVelocityOffset &&
              params::kSsMaxVel == kSideStickBase + kMaxVelocityOffset &&
              params::kSsCurve == kSideStickBase + kCurveOffset && params::kSsNote == kSideStickBase + kNoteOffset);
}  // namespace tags

/// What a velocity label counts over a slider's travel: the declared range's
/// low end at the bottom and one past its high end at the top (the labels
/// read 1 to 128 for velocities 1 to 127).
constexpr float velocityLabelLow(int index) { return static_cast<float>(params::parameter(index).shownLow); }
constexpr float velocityLabelHigh(int index) { return static_cast<float>(params::parameter(index).shownHigh + 1.0); }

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
/// and display, and the note field; its tags are the parameters from
/// tagBase (the power) to tagBase + 4 (the note).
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

/*
 * Builds the panel's controls: the image-based holders load a bitmap, work out the control's
 * rectangle, create the control with its listener and tag, and then drop their own bitmap
 * reference. The two section builders place these holders and some plain views at fixed offsets
 * from an origin, so a whole section moves with ox and oy. Nothing is added to a frame here; the
 * editor does that afterwards through the pointers kept in the holders.
 */
#include "editor/control_holders.h"

#include <cmath>

using namespace VSTGUI;

namespace {

constexpr CColor kFieldColour{42, 42, 42, 255};
constexpr CColor kLabelColour{19, 8, 0, 255};
// Knob frames are square: one number gives both the control's side and the frame height in its
// strip.
constexpr CCoord kCurveKnobSize = 34;
constexpr CCoord kGainKnobSize = 22;
constexpr CCoord kNoteFieldWidth = 25;
constexpr CCoord kNoteFieldHeight = 13;

// Counts whole frames only: a strip 100 high with frames of 34 gives 2, and the rest is ignored.
int32_t framesOf(const CBitmap& strip, CCoord frameHeight) {
    return static_cast<int32_t>(std::floor(strip.getHeight() / frameHeight));
}

}  // namespace

template <const char* kImage>
SquareButton<kImage>::SquareButton(CCoord x, CCoord y, CControlListener* listener, int32_t tag) {
    auto* bitmap = new CBitmap(kImage);
    // Only the width is read: a 20 by 40 image gives a 20 by 20 button.
    const CCoord w = bitmap->getWidth();
    control = new COnOffButton(CRect(x, y, x + w, y + w), listener, tag, bitmap);
    // The button holds its own reference by now, so this gives up only the one from new.
    bitmap->forget();
}

// The constructor's body is visible only in this file, so an image without an instantiation here
// fails to link.
template struct SquareButton<kLedRedImage>;
template struct SquareButton<kLedGreenImage>;
template struct SquareButton<kPowerImage>;
template struct SquareButton<kPhaseImage>;
template struct SquareButton<kClipImage>;

SwapButton::SwapButton(CCoord x, CCoord y, CControlListener* listener) {
    auto* bitmap = new CBitmap("swapButton.png");
    control = new COnOffButton(CRect(x, y, x + bitmap->getWidth(), y + std::floor(bitmap->getHeight() / 2)), listener,
                               tags::kSwap, bitmap);
    bitmap->forget();
}

// The logarithmic case gives the position v at which minimum - 1 + (maximum + 1 - minimum)^v
// equals 1. For 0.2 to 5 that is ln 1.8 / ln 5.8, about 0.334. It needs minimum below 2 and
// maximum above minimum.
float knobDefaultValue(float minimum, float maximum, bool linear) {
    if (linear) return static_cast<float>(1.0 / (static_cast<double>(maximum) - minimum));
    return static_cast<float>(std::log(2.0 - minimum) / std::log(static_cast<double>(maximum) + 1.0 - minimum));
}

CurveKnob::CurveKnob(CCoord x, CCoord y, CControlListener* listener, int32_t tag, float minimum, float maximum)
    : maximum(maximum), minimum(minimum) {
    auto* bitmap = new CBitmap("knobSmall.png");
    control = new CAnimKnob(CRect(x, y, x + kCurveKnobSize, y + kCurveKnobSize), listener, tag,
                            framesOf(*bitmap, kCurveKnobSize), kCurveKnobSize, bitmap);
    bitmap->forget();
    // linear already has its initialiser's value, false, so the logarithmic case applies.
    control->setDefaultValue(knobDefaultValue(minimum, maximum, linear));
}

GainKnob::GainKnob(CCoord x, CCoord y, CControlListener* listener, float minimum, float maximum)
    : maximum(maximum), minimum(minimum) {
    auto* bitmap = new CBitmap("smallerKnob.png");
    control = new CAnimKnob(CRect(x, y, x + kGainKnobSize, y + kGainKnobSize), listener, tags::kGain,
                            framesOf(*bitmap, kGainKnobSize), kGainKnobSize, bitmap);
    bitmap->forget();
    control->setDefaultValue(knobDefaultValue(minimum, maximum, linear));
}

VelocitySlider::VelocitySlider(CCoord x, CCoord y, CControlListener* listener, int32_t tag, float minimum,
                               float maximum)
    : maximum(maximum), minimum(minimum) {
    auto* track = new CBitmap("vertSliderBackground.png");
    auto* handle = new CBitmap("handle.png");
    const CCoord h = track->getHeight();
    // The handle travels the track's height less 2, less its own height.
    control = new CVerticalSlider(CRect(x, y, x + track->getWidth(), y + h), listener, tag, CPoint(2, 2), h - 2, handle,
                                  track, CPoint(0, 0), kBottom);
    track->forget();
    handle->forget();
}

NoteField::NoteField(CCoord x, CCoord y, CControlListener* listener, int32_t tag) {
    auto* field = new CTextEdit(CRect(x, y, x + kNoteFieldWidth, y + kNoteFieldHeight), listener, tag, "39");
    // The field is only a pattern: the control copies it, so it can be released before the colours
    // are set on the copy.
    control = new CustomTextEdit(*field);
    field->forget();
    control->setFrameColor(kFieldColour);
    control->setBackColor(kFieldColour);
}

InputSection::InputSection(CCoord ox, CCoord oy, CControlListener* listener)
    : gainKnob(ox + 29, oy + 29, listener, 0.2f, 5.0f),
      phaseButton(ox + 34, oy + 180, listener),
      swapButton(ox + 26, oy + 213, listener),
      channelIndicator(nullptr),
      inputMeter(nullptr),
      clipLed(ox + 38, oy + 60, listener),
      knobPlate(nullptr) {
    auto* plate = new CBitmap("smallerKnobBack.png");
    // The plate is 33 pixels square around the 22-pixel knob; the editor adds it first, so the
    // knob is drawn over it.
    knobPlate = new CView(CRect(ox + 24, oy + 23, ox + 57, oy + 56));
    knobPlate->setBackground(plate);
    plate->forget();

    auto* letters = new CBitmap("leftRight.png");
    // The image holds two letter frames, one above the other, and the view shows one.
    const CCoord half = std::floor(letters->getHeight() / 2);
    channelIndicator = new CMovieBitmap(CRect(ox + 32, oy + 197, ox + 32 + letters->getWidth(), oy + 197 + half),
                                        listener, tags::kChannel, 2, half, letters);
    letters->forget();

    auto* lit = new CBitmap("Vu.png");
    auto* unlit = new CBitmap("VuBackground.png");
    // Twelve steps over a height of 96 pixels make 8 pixels each.
    inputMeter = new CVuMeter(CRect(ox + 38, oy + 68, ox + 46, oy + 164), lit, unlit, 12, kVertical);
    inputMeter->setTag(tags::kMeter);
    lit->forget();
    unlit->forget();
}

// Tags are parameter indices, so tagBase alone decides which note the section serves, and the
// velocity ranges are looked up by the same index.
NoteSection::NoteSection(CCoord ox, CCoord oy, CControlListener* listener, int32_t tagBase)
    : powerButton(ox + 5, oy + 1, listener, tagBase + tags::kPowerOffset),
      minVelocitySlider(ox + 112, oy + 16, listener, tagBase + tags::kMinVelocityOffset,
                        velocityLabelLow(tagBase + tags::kMinVelocityOffset),
                        velocityLabelHigh(tagBase + tags::kMinVelocityOffset)),
      maxVelocitySlider(ox + 128, oy + 16, listener, tagBase + tags::kMaxVelocityOffset,
                        velocityLabelLow(tagBase + tags::kMaxVelocityOffset),
                        velocityLabelHigh(tagBase + tags::kMaxVelocityOffset)),
      minVelocityLabel(nullptr),
      maxVelocityLabel(nullptr),
      curveKnob(ox + 151, oy + 33, listener, tagBase + tags::kCurveOffset, 0.2f, 5.0f),
      noteField(ox + 154, oy + 94, listener, tagBase + tags::kNoteOffset),
      curveView(nullptr) {
    minVelocitySlider.control->setDefaultValue(0.0f);
    maxVelocitySlider.control->setDefaultValue(1.0f);
    // Replaces the default of about 0.334 that the knob's constructor worked out from its range.
    curveKnob.control->setDefaultValue(0.5f);

    curveView = new CurveView(CRect(ox + 17, oy + 32, ox + 101, oy + 93));
    maxVelocityLabel = new CTextLabel(CRect(ox + 83, oy + 17, ox + 103, oy + 30), "128");
    minVelocityLabel = new CTextLabel(CRect(ox + 83, oy + 95, ox + 103, oy + 108), "1");
    // Both labels share this font, so it is released only after the loop has given it to each.
    auto* font = new CFontDesc("Arial", 11);
    for (CTextLabel* label : {maxVelocityLabel, minVelocityLabel}) {
        label->setTag(tags::kNone);
        label->setBackColor(kLabelColour);
        label->setFrameColor(kLabelColour);
        label->setFont(font);
    }
    font->forget();
}

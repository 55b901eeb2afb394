#include "editor/trigger_editor.h"

#include <string>

#include "editor/truncation.h"
#include "resources/images/embedded_images.h"

using namespace VSTGUI;

namespace {

using namespace params;

constexpr CColor kVersionBackground{42, 42, 42, 255};
// Below a sixth a stroke would show the empty frame; every stroke shows at least frame 1.
constexpr float kSmallestLitValue = 1.0f / 6.0f;
constexpr float kRaisedStrokeValue = 2.0f / 11.0f;

/// A setting's value as the panel shows it: within 0..1, as the plug-in uses
/// it. A host may set any value (a note of 254, a velocity of 7483); the
/// engine sends it clamped, and so the panel shows it.
float inRange(float value) {
    if (!(value > 0.0f)) return 0.0f;  // NaN too
    return value < 1.0f ? value : 1.0f;
}

/// The number a velocity label shows for a slider value: 1 at the bottom, 128 at the top.
std::string labelNumber(const VelocitySlider& slider, float value) {
    const auto m = static_cast<float>(slider.minimum + static_cast<double>(value) * (slider.maximum - slider.minimum));
    return std::to_string(truncSaturated(static_cast<double>(m) + 0.5));
}

/// The note number of a note value, as the engine derives it.
std::string noteNumber(float value) {
    return std::to_string(static_cast<int>(plainFromNormalised(parameter(kHitNote), value)));
}

}  // namespace

TriggerEditor::TriggerEditor(EditorController& controller) : KitEditor(kWidth, kHeight), controller(controller) {
    setResourceProvider(&brannowick::images::find);
}

TriggerEditor::~TriggerEditor() {
    if (frame) teardown();
}

// ---- lifecycle ---------------------------------------------------------------

bool TriggerEditor::open(void* parentWindow) {
    if (frame) close();
    // A panel still inside its own event callback cannot be replaced yet.
    if (frame || !parentWindow) return false;
    return build(parentWindow);
}

bool TriggerEditor::openOffscreen() {
    if (frame) close();
    if (frame) return false;
    return build(nullptr);
}

bool TriggerEditor::build(void* parentWindow) {
    frame = new CFrame(CRect(0, 0, kWidth, kHeight), parentWindow, this);
    if (parentWindow && !frame->hasWindow()) {
        // No display, or the id is no window: nothing is left behind.
        frame->forget();
        frame = nullptr;
        return false;
    }

    auto* panel = new CBitmap("background.png");
    auto* background = new CView(CRect(0, 0, kWidth, kHeight));
    background->setBackground(panel);
    frame->addView(background);
    panel->forget();

    inputSection = std::make_unique<InputSection>(3, 26, this);
    frame->addView(inputSection->inputMeter);
    frame->addView(inputSection->phaseButton.control);
    frame->addView(inputSection->channelIndicator);
    frame->addView(inputSection->swapButton.control);
    frame->addView(inputSection->knobPlate);
    frame->addView(inputSection->gainKnob.control);
    frame->addView(inputSection->clipLed.control);

    saveButton = std::make_unique<RedLedButton>(341, 5, this, tags::kSave);
    frame->addView(saveButton->control);
    autoInputButton = std::make_unique<GreenLedButton>(213, 5, this);
    frame->addView(autoInputButton->control);
    resetButton = std::make_unique<RedLedButton>(467, 5, this, tags::kReset);
    frame->addView(resetButton->control);

    versionLabel = new CTextLabel(CRect(100, 6, 170, 18), kVersionText);
    versionLabel->setTag(tags::kNone);
    auto* font = new CFontDesc("Arial", 10);
    versionLabel->setFont(font);
    font->forget();
    versionLabel->setFrameColor(kVersionBackground);
    versionLabel->setBackColor(kVersionBackground);
    versionLabel->setFontColor(kWhiteCColor);
    versionLabel->setHoriAlign(kCenterText);
    frame->addView(versionLabel);

    hitSection = std::make_unique<NoteSection>(87, 26, this, tags::kHitBase);
    sideStickSection = std::make_unique<NoteSection>(87, 148, this, tags::kSideStickBase);
    for (NoteSection* section : {hitSection.get(), sideStickSection.get()}) {
        frame->addView(section->powerButton.control);
        frame->addView(section->minVelocitySlider.control);
        frame->addView(section->maxVelocitySlider.control);
        frame->addView(section->curveKnob.control);
        frame->addView(section->noteField.control);
        frame->addView(section->minVelocityLabel);
        frame->addView(section->maxVelocityLabel);
        frame->addView(section->curveView);
    }

    auto* head = new CBitmap("hit.png");
    hitIndicator = new CMovieBitmap(CRect(328, 82, 480, 210), this, tags::kHitIndicator, 6, 128, head);
    frame->addView(hitIndicator);
    head->forget();
    auto* rim = new CBitmap("rim.png");
    rimIndicator = new CMovieBitmap(CRect(302, 66, 504, 236), this, tags::kRimIndicator, 6, 170, rim);
    frame->addView(rimIndicator);
    rim->forget();
    auto* shade = new CBitmap("lcdShade.png");
    lcdShade = new CView(CRect(294, 43, 294 + shade->getWidth(), 43 + shade->getHeight()));
    lcdShade->setBackground(shade);
    frame->addView(lcdShade);
    shade->forget();

    // From here on updates are taken: first everything already in force.
    mailbox.clear();
    saveFailurePosted.store(false, std::memory_order_relaxed);
    panelThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
    setOpen(true);
    refreshControls();
    hitLit = false;
    rimLit = false;
    return true;
}

void TriggerEditor::close() {
    if (frameBusy()) {
        // The host closes the panel from inside one of its callbacks (a
        // gesture, an automation): the views stay until that call returns.
        setOpen(false);
        deferClose();
        return;
    }
    KitEditor::close();
    if (frame) teardown();
}

void TriggerEditor::teardown() {
    setOpen(false);
    // The frame goes first and may still end a drag or a text edit; the
    // records stay until it is gone.
    CFrame* closing = frame;
    frame = nullptr;
    closing->forget();
    saveButton.reset();
    resetButton.reset();
    autoInputButton.reset();
    hitSection.reset();
    sideStickSection.reset();
    inputSection.reset();
    versionLabel = nullptr;
    hitIndicator = nullptr;
    rimIndicator = nullptr;
    lcdShade = nullptr;
}

void TriggerEditor::idle() {
    IdlePass pass(*this);
    if (!pass) return;
    if (frame && isOpen()) {
        takingPosted = true;
        takePosted();
        takingPosted = false;
    }
    KitEditor::idle();
}

// ---- parameter to controls -----------------------------------------------------

bool TriggerEditor::onPanelThread() const {
    return panelThread.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

void TriggerEditor::parameterChanged(int index, float value) {
    if (!isOpen()) return;
    if (index < 0 || index >= UpdateMailbox::kIndexCount) return;
    mailbox.post(index, value);
    // Anything posted earlier for this index is older and goes with it.
    // While another thread is in an idle pass, that pass or the next shows it.
    if (onPanelThread()) {
        IdlePass pass(*this);
        if (pass) takePosted();
    }
}

void TriggerEditor::saveFailed() {
    if (!isOpen()) return;
    saveFailurePosted.store(true, std::memory_order_release);
    if (onPanelThread()) {
        IdlePass pass(*this);
        if (pass) takePosted();
    }
}

void TriggerEditor::takePosted() {
    strokeShown = false;
    mailbox.take([this](int index, float value) { apply(index, value); });
    if (saveFailurePosted.exchange(false, std::memory_order_acquire) && versionLabel && saveButton) {
        versionLabel->setText(kSaveFailedText);
        saveButton->control->setValue(0.0f);
    }
    // An idle pass redraws right after; any other caller shows a stroke now.
    if (strokeShown && !takingPosted) redrawNow();
    strokeShown = false;
}

void TriggerEditor::apply(int index, float value) {
    if (!frame || !inputSection || !hitSection || !sideStickSection) return;
    if (index <= kSsNote) value = inRange(value);
    switch (index) {
        case kInputScaler:
            inputSection->gainKnob.control->setValue(value);
            break;
        case kAutoInput:
            // Only shown: a value that arrives here never starts anything.
            autoInputButton->control->setValue(value);
            break;
        case kPhase:
            inputSection->phaseButton.control->setValue(value);
            break;
        case kSwap:
            inputSection->swapButton.control->setValue(value);
            inputSection->channelIndicator->setValue(value);
            break;
        case kHitOn:
            hitSection->powerButton.control->setValue(value);
            break;
        case kHitMinVel:
            updateMinVelocity(*hitSection, value);
            break;
        case kHitMaxVel:
            updateMaxVelocity(*hitSection, value);
            break;
        case kHitCurve:
            updateCurve(*hitSection, value);
            break;
        case kHitNote:
            updateNoteText(*hitSection, value);
            break;
        case kSsOn:
            sideStickSection->powerButton.control->setValue(value);
            break;
        case kSsMinVel:
            updateMinVelocity(*sideStickSection, value);
            break;
        case kSsMaxVel:
            updateMaxVelocity(*sideStickSection, value);
            break;
        case kSsCurve:
            updateCurve(*sideStickSection, value);
            break;
        case kSsNote:
            updateNoteText(*sideStickSection, value);
            break;
        case kGuiHit:
            showHit(value);
            break;
        case kGuiSs:
            showSideStick(value);
            break;
        case kGuiReset:
            clearStrokeIndicators();
            break;
        case kGuiVu:
            inputSection->inputMeter->setValue(value);
            break;
        case kGuiClip:
            inputSection->clipLed.control->setValue(value);
            break;
        case kSaveDefault:
            saveButton->control->setValue(0.0f);
            break;
        case kReset:
            resetButton->control->setValue(0.0f);
            break;
        default:
            break;
    }
}

void TriggerEditor::refreshControls() {
    if (!frame || !inputSection || !hitSection || !sideStickSection) return;
    auto p = [this](int index) { return inRange(controller.parameterValue(index)); };
    autoInputButton->control->setValue(p(kAutoInput));
    inputSection->gainKnob.control->setValue(p(kInputScaler));
    inputSection->phaseButton.control->setValue(p(kPhase));
    const float swap = p(kSwap);
    inputSection->swapButton.control->setValue(swap);
    inputSection->channelIndicator->setValue(swap);
    for (auto [section, first] :
         {std::pair{hitSection.get(), int{kHitOn}}, std::pair{sideStickSection.get(), int{kSsOn}}}) {
        section->powerButton.control->setValue(p(first));
        // The three curve settings first, then the curve drawn once.
        const float minimum = p(first + 1), maximum = p(first + 2), curve = p(first + 3);
        section->minVelocitySlider.control->setValue(minimum);
        section->minVelocityLabel->setText(labelNumber(section->minVelocitySlider, minimum));
        section->maxVelocitySlider.control->setValue(maximum);
        section->maxVelocityLabel->setText(labelNumber(section->maxVelocitySlider, maximum));
        section->curveKnob.control->setValue(curve);
        section->curveView->minValue = minimum;
        section->curveView->maxValue = maximum;
        section->curveView->curveValue = curve;
        section->curveView->renderCurve();
        section->curveView->invalid();
        updateNoteText(*section, p(first + 4));
    }
}

void TriggerEditor::updateMinVelocity(NoteSection& section, float value) {
    section.minVelocitySlider.control->setValue(value);
    section.minVelocityLabel->setText(labelNumber(section.minVelocitySlider, value));
    section.curveView->minValue = value;
    section.curveView->renderCurve();
    section.curveView->invalid();
}

void TriggerEditor::updateMaxVelocity(NoteSection& section, float value) {
    section.maxVelocitySlider.control->setValue(value);
    section.maxVelocityLabel->setText(labelNumber(section.maxVelocitySlider, value));
    section.curveView->maxValue = value;
    section.curveView->renderCurve();
    section.curveView->invalid();
}

void TriggerEditor::updateCurve(NoteSection& section, float value) {
    section.curveKnob.control->setValue(value);
    section.curveView->curveValue = value;
    section.curveView->renderCurve();
    section.curveView->invalid();
}

void TriggerEditor::updateNoteText(NoteSection& section, float value) {
    section.noteField.control->setText(noteNumber(value));
}

// ---- stroke indicators ---------------------------------------------------------

void TriggerEditor::showHit(float value) {
    if (!hitIndicator) return;
    if (value < kSmallestLitValue && value != 0.0f) value = kRaisedStrokeValue;
    if (rimLit) {
        rimIndicator->setValue(0.0f);
        rimLit = false;
    }
    hitIndicator->setValue(value);
    hitLit = true;
    strokeShown = true;
}

void TriggerEditor::showSideStick(float value) {
    if (!rimIndicator) return;
    if (value < kSmallestLitValue && value != 0.0f) value = kRaisedStrokeValue;
    if (hitLit) {
        hitIndicator->setValue(0.0f);
        hitLit = false;
    }
    rimIndicator->setValue(value);
    rimLit = true;
    strokeShown = true;
}

void TriggerEditor::clearStrokeIndicators() {
    if (!hitIndicator) return;
    if (hitLit) {
        hitIndicator->setValue(0.0f);
        hitLit = false;
    }
    if (rimLit) {
        rimIndicator->setValue(0.0f);
        rimLit = false;
    }
}

void TriggerEditor::redrawNow() {
    if (frame) frame->drawDirtyViews();
}

// ---- controls to parameters ----------------------------------------------------

void TriggerEditor::valueChanged(CControl* control) {
    // A panel the host has closed changes nothing more.
    if (!isOpen() || !control) return;
    const float value = control->getValue();
    switch (control->getTag()) {
        case tags::kSave:
            // A new attempt: the last one's failure no longer stands.
            if (versionLabel) versionLabel->setText(kVersionText);
            controller.userChange(kSaveDefault, value);
            break;
        case tags::kReset:
            // The lit button only goes dark once the reset is done.
            if (value > 0.5f) controller.userChange(kReset, 1.0f);
            break;
        case tags::kHitBase + tags::kNoteOffset:
            if (hitSection) noteRule(kHitNote, *hitSection);
            break;
        case tags::kSideStickBase + tags::kNoteOffset:
            if (sideStickSection) noteRule(kSsNote, *sideStickSection);
            break;
        default:
            // Every other control sets its parameter as it stands (what the
            // gain and the calibrate button do to each other is the
            // controller's); the clip light, channel and stroke indicators
            // and labels have none.
            if (const int index = parameterForTag(control->getTag()); index >= 0) controller.userChange(index, value);
            break;
    }
}

void TriggerEditor::noteRule(int index, NoteSection& section) {
    CustomTextEdit* field = section.noteField.control;
    const long note = readLeadingInteger(field->getText());
    if (note >= CustomTextEdit::kLowestNote && note <= CustomTextEdit::kHighestNote) {
        controller.userChange(index, normalisedFromPlain(parameter(index), static_cast<double>(note)));
        return;
    }
    // Not a note number: the field shows the note in force again.
    field->setText(noteNumber(inRange(controller.parameterValue(index))));
}

int TriggerEditor::parameterForTag(int32_t tag) {
    // The tag is the index; the parameters the user sets are the settings,
    // the learned gain and the two buttons' requests. Indicators only show.
    if (!isIndex(tag)) return -1;
    switch (parameter(tag).kind) {
        case Kind::Setting:
        case Kind::Learned:
        case Kind::Request:
            return tag;
        default:
            return -1;
    }
}

void TriggerEditor::beginEdit(int32_t tag) {
    const int index = parameterForTag(tag);
    if (index >= 0) controller.beginGesture(index);
}

void TriggerEditor::endEdit(int32_t tag) {
    const int index = parameterForTag(tag);
    if (index >= 0) controller.endGesture(index);
}

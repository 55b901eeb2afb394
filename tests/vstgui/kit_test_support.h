// Small builders and recorders for the kit's tests.
#pragma once

#include <string>
#include <vector>

#include "vstgui/vstgui.h"

namespace kit_test {

/// Colour of frame i of a test strip: unique per frame, easy to tell apart.
inline VSTGUI::CColor frameColour(int i) {
    return VSTGUI::CColor{static_cast<uint8_t>(40 + 20 * i), static_cast<uint8_t>(200 - 15 * i), 90, 255};
}

/// A bitmap of frames stacked top to bottom, each filled with frameColour(i).
inline VSTGUI::CBitmap* makeStrip(int width, int frameHeight, int frames) {
    VSTGUI::COffscreenContext picture(nullptr, width, frameHeight * frames);
    for (int i = 0; i < frames; ++i) {
        picture.setFillColor(frameColour(i));
        picture.fillRect(VSTGUI::CRect(0, i * frameHeight, width, (i + 1) * frameHeight));
    }
    return new VSTGUI::CBitmap(picture);
}

inline VSTGUI::CBitmap* makeSolid(int width, int height, VSTGUI::CColor colour) {
    VSTGUI::COffscreenContext picture(nullptr, width, height, colour);
    return new VSTGUI::CBitmap(picture);
}

/// Which strip frame a pixel shows; -1 for none.
inline int frameShown(const VSTGUI::CColor& pixel, int frames) {
    for (int i = 0; i < frames; ++i)
        if (pixel == frameColour(i)) return i;
    return -1;
}

/// A test name for a parameter value: 0.25 gives "value_0_25", -1 "value_minus1".
inline std::string valueName(float value) {
    std::string digits = std::to_string(value);
    digits.erase(digits.find_last_not_of('0') + 1);
    if (digits.back() == '.') digits.pop_back();
    std::string name = "value_";
    for (char c : digits) name += c == '-' ? std::string("minus") : c == '.' ? std::string("_") : std::string(1, c);
    return name;
}

struct ListenerCall {
    int32_t tag;
    float value;
};

class RecordingListener : public VSTGUI::CControlListener {
public:
    void valueChanged(VSTGUI::CControl* control) override { calls.push_back({control->getTag(), control->getValue()}); }
    std::vector<ListenerCall> calls;
};

/// The editor side of a frame: records gestures, answers a knob mode.
class RecordingEditor : public VSTGUI::VSTGUIEditorInterface {
public:
    void beginEdit(int32_t tag) override { gestures.push_back("begin " + std::to_string(tag)); }
    void endEdit(int32_t tag) override { gestures.push_back("end " + std::to_string(tag)); }
    int32_t getKnobMode() const override { return knobMode; }

    int32_t knobMode = VSTGUI::kCircularMode;
    std::vector<std::string> gestures;
};

}  // namespace kit_test

// The plug-in's editor object. Until the panel exists it is always closed.
#pragma once

#include "vst/audioeffect.h"

class AGainEditor : public vst::AEffEditor {
public:
    static constexpr int kWidth = 524;
    static constexpr int kHeight = 269;

    explicit AGainEditor(vst::AudioEffect* effect);

    bool getRect(vst::ERect** rect) override;

    /// [either thread] A parameter value for the panel; returns at once while
    /// no panel is open.
    void setParameter(int index, float value);

private:
    vst::ERect rect{0, 0, kHeight, kWidth};
};

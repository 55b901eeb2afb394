// The editor feed of every sample: the held input meter and the clip lamp.
#include "engine/numeric.h"
#include "engine/trigger_engine.h"

namespace engine {

namespace {
constexpr double kMeterHoldMs = 100.0;
constexpr double kClipHoldMs = 10000.0;
/// Raw magnitude above which the lamp lights. Single precision, so that a raw
/// sample of 0.999 itself does not count as a clip.
constexpr float kClipLevel = 0.999f;
}  // namespace

void TriggerEngine::feedMeterAndClip(float level) {
    if (vuLevel < level && host.hasEditor()) {
        vuHoldCount = 0;
        vuLevel = level;
        host.editorSetParameter(kGuiVu, level);
    }
    if (msScale * kMeterHoldMs < vuHoldCount) {
        // The count is left as it is: the meter reads 0.0 at every sample until
        // a level arrives, which the first step takes as the new peak.
        vuLevel = 0.0f;
        if (host.hasEditor()) host.editorSetParameter(kGuiVu, 0.0f);
    } else {
        saturatingIncrement(vuHoldCount);
    }

    if (clipOn) {
        saturatingIncrement(clipHoldCount);
        if (msScale * kClipHoldMs < clipHoldCount) {
            host.setParameterAutomated(kGuiClip, 0.0f);
            clipOn = false;
        }
    } else if (level / inputGain > kClipLevel) {
        host.setParameterAutomated(kGuiClip, 1.0f);
        clipOn = true;
        clipHoldCount = 0;
    }
}

}  // namespace engine

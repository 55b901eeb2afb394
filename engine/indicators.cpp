// The editor feed of every sample: the held input meter and the clip lamp.
// The per-sample counting is inlined into the processing loop
// (trigger_engine.cpp); the calls that reach the editor or the host are here.
#include "engine/trigger_engine.h"

namespace engine {

void TriggerEngine::meterRise(float level) {
    if (!hostInterface.hasEditor()) return;
    indicators.vuHoldCount = 0;
    indicators.vuLevel = level;
    otherHostCall().editorSetIndicator(Indicator::Meter, level);
}

void TriggerEngine::meterExpire() {
    // The count is left as it is: the meter reads 0.0 at every sample until
    // a level arrives, which the first step takes as the new peak.
    indicators.vuLevel = 0.0f;
    if (hostInterface.hasEditor()) otherHostCall().editorSetIndicator(Indicator::Meter, 0.0f);
}

void TriggerEngine::clipHoldEnd() {
    otherHostCall().setIndicatorAutomated(Indicator::ClipLamp, 0.0f);
    indicators.clipOn = false;
}

void TriggerEngine::clipStart() {
    otherHostCall().setIndicatorAutomated(Indicator::ClipLamp, 1.0f);
    indicators.clipOn = true;
    indicators.clipHoldCount = 0;
}

}  // namespace engine

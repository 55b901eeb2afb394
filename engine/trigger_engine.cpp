#include "engine/trigger_engine.h"

namespace engine {

TriggerEngine::TriggerEngine(EngineHost& host) : host(host) {
    resetEngine();
    floorOffset = 0.003f;
    crosstalkRatio = 0.1f;
    samplesPerMs = 0.0;
    hitNote = 38;
    ssNote = 37;
    maskPeak = 0.0f;
    sharedStrikeLevel.store(0, std::memory_order_relaxed);
    eventCount = 0;
    saveHoldCount = 0;
    resetRequest = false;
    saveRequest = false;
    defaultsApplied = false;
    defaultsChecked = false;
    debugOn = false;
    crosstalkGate = false;
    ownNoteSent = false;
    sinceCrossing = 0;
}

void TriggerEngine::resetEngine() {
    peakHistory.fill(0.0f);
    durationHistory.fill(0);
    dipPos.fill(0);
    dipLevel.fill(0.0f);
    inputGain = 5.0f;
    ssGain = 12.0f;
    hitCurve = 0.5f;
    ssCurve = 0.5f;
    decayRate = -0.02f;
    scanCycles = 2;
    autoInput = true;
    hitOn = true;
    ssOn = true;
    hitMinVel = 1;
    ssMinVel = 1;
    hitMaxVel = 127;
    ssMaxVel = 127;
    phaseInvert = false;
    swapInputs = false;
    resetRequest = false;
    saveRequest = false;
    clipOn = false;
    strikeActive = false;
    onsetPending = false;
    detectArmed = false;
    incomingHold = false;
    lateLobeSeen = false;
    noiseThreshold = 0.0f;
    inputRefLevel = 0.0f;
    ssRefLevel = 0.0f;
    shortSsMs = 0.0f;
    longSsMs = 0.0f;
    vuLevel = 0.0f;
    prevSample = 0.0f;
    slope = 0.0f;
    prevSlope = 0.0f;
    strikePeak = 0.0f;
    firstLobePeak = 0.0f;
    onsetSlope = 0.0f;
    maskPeak = 0.0f;
    peakTimeMs = 0.0f;
    vuHoldCount = 0;
    clipHoldCount = 0;
    maskClock = 0;
    idleClock = 0;
    onsetPosition = 0;
    strikeHalfWave = 0;
    tailHalfWaves = 0;
    frameInBlock = 0;
    incomingHoldCount = 0;
    mainLobe = 0;
    decayRelaxCount = 0;
    decayTightenCount = 0;
}

void TriggerEngine::process(const float* const*, float* const* outputs, int sampleFrames) {
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < sampleFrames; ++i) outputs[channel][i] = 0.0f;
}

int TriggerEngine::processEvents(const vst::VstEvents*) { return 1; }

}  // namespace engine

#include "converter/engine_view.h"

#include <cmath>

#include "core/trigger_core.h"

namespace converter {

namespace {

// The retrigger mask's constants, the detector's own.
constexpr double kMaskOpenMs = engine::TriggerEngine::kMaskOpenMs;
constexpr double kMaskPeakFactor = engine::TriggerEngine::kMaskPeakFactor;
constexpr double kQuietMargin = engine::TriggerEngine::kQuietMargin;
constexpr double kCalibratingMargin = engine::TriggerEngine::kCalibratingMargin;

}  // namespace

double EngineView::lowestSampleRate() { return engine::TriggerEngine::kMinSampleRate; }

double EngineView::highestSampleRate() { return engine::TriggerEngine::kMaxSampleRate; }

int EngineView::pendingEvents(TriggerCore& plugin) { return plugin.getEngine().pendingEventCount(); }

bool EngineView::strikeInProgress(TriggerCore& plugin) { return plugin.getEngine().detector.strikeActive(); }

int EngineView::hitNote(TriggerCore& plugin) { return plugin.getEngine().settings.hitNote; }

int EngineView::ssNote(TriggerCore& plugin) { return plugin.getEngine().settings.ssNote; }

bool EngineView::debugOn(TriggerCore& plugin) { return plugin.getEngine().settings.debugOn; }

float EngineView::noiseThreshold(TriggerCore& plugin) { return plugin.getEngine().settings.noiseThreshold; }

float EngineView::onsetLevel(TriggerCore& plugin) {
    const engine::TriggerEngine& e = plugin.getEngine();
    const double gain = e.settings.inputGain;
    const double samplesPerMs = e.samplesPerMs;
    if (e.detector.strikeActive() || !e.calibration.detectArmed || !(gain > 0.0) || !(samplesPerMs > 0.0)) return NAN;
    const double noise = static_cast<double>(e.settings.noiseThreshold) * gain;
    const double floor = e.detector.floorOffset;
    const double instant = kMaskPeakFactor * e.detector.maskPeak;  // above this a level passes at once
    double mask = instant;
    const double elapsedMs = e.detector.maskClock / samplesPerMs;
    if (elapsedMs >= kMaskOpenMs) {
        const double level = e.maskLevel(static_cast<float>(elapsedMs));
        const double margin = e.settings.autoInput ? kCalibratingMargin : kQuietMargin;
        mask = std::fmin(instant, std::fmax(level, level + margin - noise - floor));
    }
    return static_cast<float>(std::fmax(mask, noise + floor) / gain);
}

}  // namespace converter

// Signal builders for the detector's cases: damped bursts of a chosen
// polarity, first-lobe duration and peak; background noise at a level; strikes
// at a spacing. Every sample is built away from exact zero inside a burst, so
// that each half-wave has exactly one crossing at its first sample.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "tests/common/random.h"

namespace signals {

using Signal = std::vector<float>;

using Random = testsupport::Random;

struct Burst {
    int polarity = -1;  // sign of the first lobe (and of the first movement)
    double firstLobeMs = 4.0;
    double laterLobeMs = 4.0;  // every later half-wave
    double peak = 0.5;         // raw peak of the first lobe
    double decayPerHalfWave = 0.5;
    int halfWaves = 8;
    /// Peak of the second lobe relative to the first; 0 keeps the decay.
    double secondLobeRatio = 0.0;
};

inline int samplesOf(double ms, double sampleRate) { return static_cast<int>(std::lround(ms * sampleRate / 1000.0)); }

/// Appends one burst: half-sines of alternating sign, sampled at their
/// half-sample points so that none is exactly zero.
inline void appendBurst(Signal& signal, const Burst& burst, double sampleRate) {
    double amplitude = burst.peak;
    int sign = burst.polarity;
    for (int wave = 0; wave < burst.halfWaves; ++wave) {
        const int length = samplesOf(wave == 0 ? burst.firstLobeMs : burst.laterLobeMs, sampleRate);
        for (int t = 0; t < length; ++t)
            signal.push_back(static_cast<float>(sign * amplitude * std::sin(std::numbers::pi * (t + 0.5) / length)));
        sign = -sign;
        amplitude = (wave == 0 && burst.secondLobeRatio > 0.0) ? burst.peak * burst.secondLobeRatio
                                                               : amplitude * burst.decayPerHalfWave;
    }
}

inline void appendSilence(Signal& signal, double ms, double sampleRate) {
    signal.insert(signal.end(), static_cast<std::size_t>(samplesOf(ms, sampleRate)), 0.0f);
}

/// Adds uniform noise of the given raw level to samples [from, end).
inline void addNoise(Signal& signal, double level, Random& random, std::size_t from = 0) {
    for (std::size_t i = from; i < signal.size(); ++i)
        signal[i] = static_cast<float>(signal[i] + level * random.between(-1.0, 1.0));
}

inline Signal noise(double ms, double level, double sampleRate, std::uint64_t seed) {
    Signal signal;
    appendSilence(signal, ms, sampleRate);
    Random random(seed);
    addNoise(signal, level, random);
    return signal;
}

/// `count` copies of `burst`, one every `spacingMs`, after `leadMs` of silence.
inline Signal strikes(const Burst& burst, int count, double spacingMs, double leadMs, double sampleRate) {
    Signal signal;
    appendSilence(signal, leadMs, sampleRate);
    for (int i = 0; i < count; ++i) {
        const std::size_t start = signal.size();
        appendBurst(signal, burst, sampleRate);
        const std::size_t spacing = static_cast<std::size_t>(samplesOf(spacingMs, sampleRate));
        if (signal.size() < start + spacing) signal.resize(start + spacing, 0.0f);
    }
    return signal;
}

}  // namespace signals

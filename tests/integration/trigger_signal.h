// Rendered trigger recordings for the tests that drive the built plug-in:
// damped bursts over a steady low background, with the place of every strike
// known from the way the recording is built.
//
// The background is a hum of half-sines with random odd lengths (0.3 to
// 0.7 ms) and a level that varies by a few percent from half-wave to
// half-wave: steady enough for the calibration to take it as noise, irregular
// enough not to be one tone. A burst replaces the background for its length and
// starts exactly at a background zero crossing, against the sign of the
// half-wave before it, so every half-wave of the burst has one crossing, at its
// first sample. No sample is exactly zero.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

#include "tests/common/random.h"

namespace triggersignal {

using Random = testsupport::Random;

/// One strike to render. A negative first movement is a head hit; a positive
/// one, with the same first-lobe length as the others, a side-stick.
struct Strike {
    int polarity = -1;
    double peak = 0.5;  // raw level of the first lobe
};

/// Where a rendered strike landed.
struct Placed {
    std::size_t start;     // first sample of the burst
    std::size_t decision;  // first sample of its second half-wave: the crossing that decides it
    Strike strike;
};

struct Shape {
    double sampleRate = 48000.0;
    double backgroundLevel = 0.002;  // raw peak of the hum
    double firstLobeMs = 4.0;
    double laterLobeMs = 3.0;
    int halfWaves = 6;
    double decayPerHalfWave = 0.45;
};

inline std::size_t samplesOf(double ms, double sampleRate) {
    return static_cast<std::size_t>(std::lround(ms * sampleRate / 1000.0));
}

/// Builds a recording piece by piece, in time order.
class Recorder {
public:
    Recorder(const Shape& shape, std::uint64_t seed) : shape(shape), random(seed) {}

    const std::vector<float>& samples() const { return out; }
    std::vector<float>& samples() { return out; }
    const std::vector<Placed>& strikes() const { return placed; }
    std::size_t size() const { return out.size(); }

    /// Background until at least `ms` more have passed, ending at a crossing.
    void background(double ms) { backgroundUntil(out.size() + samplesOf(ms, shape.sampleRate)); }

    /// Background up to at least sample `end`, ending at a crossing.
    void backgroundUntil(std::size_t end) {
        while (out.size() < end) backgroundHalfWave();
    }

    /// A burst at the next crossing from which its first lobe points away
    /// from the half-wave before it.
    const Placed& strike(const Strike& strike) {
        if (strike.polarity == sign) backgroundHalfWave();
        const std::size_t start = out.size();
        double amplitude = strike.peak;
        int lobeSign = strike.polarity;
        for (int wave = 0; wave < shape.halfWaves; ++wave) {
            halfSine(lobeSign, amplitude,
                     samplesOf(wave == 0 ? shape.firstLobeMs : shape.laterLobeMs, shape.sampleRate));
            lobeSign = -lobeSign;
            amplitude *= shape.decayPerHalfWave;
        }
        placed.push_back(Placed{start, start + samplesOf(shape.firstLobeMs, shape.sampleRate), strike});
        return placed.back();
    }

    /// Bursts and background from here on take this shape (same sample rate).
    void reshape(const Shape& next) { shape = next; }

    /// Uniform white noise of the given raw level: a background that is not
    /// steady, with crossings anywhere.
    void noise(double ms, double level) {
        for (std::size_t t = samplesOf(ms, shape.sampleRate); t > 0; --t)
            out.push_back(static_cast<float>(level * random.between(-1.0, 1.0)));
        sign = out.empty() || out.back() >= 0.0f ? 1 : -1;
    }

    /// Digital silence.
    void silence(double ms) { out.insert(out.end(), samplesOf(ms, shape.sampleRate), 0.0f); }

    /// Forgets the samples rendered so far, keeping the phase of the
    /// background: for rendering a long recording in pieces.
    void dropSamples() {
        dropped += out.size();
        out.clear();
        placed.clear();
    }
    /// Samples rendered before the current piece.
    std::size_t droppedSamples() const { return dropped; }

    Random& generator() { return random; }

private:
    void halfSine(int halfWaveSign, double amplitude, std::size_t length) {
        // Sampled at the half-sample points: never zero, and an odd length
        // has its middle sample at the full amplitude.
        for (std::size_t t = 0; t < length; ++t)
            out.push_back(static_cast<float>(
                halfWaveSign * amplitude *
                std::sin(std::numbers::pi * (static_cast<double>(t) + 0.5) / static_cast<double>(length))));
        sign = halfWaveSign;
    }

    void backgroundHalfWave() {
        const std::size_t shortest = std::max<std::size_t>(3, samplesOf(0.3, shape.sampleRate)) | 1;
        const std::size_t longest = std::max(shortest, samplesOf(0.7, shape.sampleRate));
        const std::size_t choices = (longest - shortest) / 2 + 1;
        const std::size_t length = shortest + 2 * static_cast<std::size_t>(random.below(static_cast<int>(choices)));
        halfSine(-sign, shape.backgroundLevel * random.between(0.97, 1.0), length);
    }

    Shape shape;
    Random random;
    std::vector<float> out;
    std::vector<Placed> placed;
    std::size_t dropped = 0;
    int sign = 1;  // of the last half-wave rendered
};

/// Background for `leadMs` (longer than the half second the calibration
/// measures before it arms), then the strikes `spacingMs` apart, then
/// `tailMs` of background.
inline Recorder render(const Shape& shape, const std::vector<Strike>& strikes, std::uint64_t seed,
                       double leadMs = 700.0, double spacingMs = 250.0, double tailMs = 300.0) {
    Recorder recorder(shape, seed);
    recorder.background(leadMs);
    for (const Strike& strike : strikes) {
        const std::size_t start = recorder.strike(strike).start;
        recorder.backgroundUntil(start + samplesOf(spacingMs, shape.sampleRate));
    }
    recorder.background(tailMs);
    return recorder;
}

/// A seeded mix of head hits and side-sticks (one in three) with raw peaks
/// between `low` and `high`.
inline std::vector<Strike> mixedStrikes(int count, std::uint64_t seed, double low = 0.3, double high = 0.8) {
    Random random(seed);
    std::vector<Strike> strikes;
    for (int i = 0; i < count; ++i) strikes.push_back(Strike{random.below(3) == 0 ? 1 : -1, random.between(low, high)});
    // Both kinds, whatever the seed.
    strikes.front().polarity = -1;
    strikes.back().polarity = 1;
    return strikes;
}

inline double logUniform(Random& random, double low, double high) { return low * std::pow(high / low, random.unit()); }

/// About `seconds` more of a seeded mix at the recorder's rate: strikes of
/// every shape and strength (now and then a roll, strikes closer than the note
/// length), steady background at changing levels, white noise and silence.
inline void renderMix(Recorder& recording, Random& random, double seconds, double sampleRate) {
    const std::size_t end = recording.size() + samplesOf(seconds * 1000.0, sampleRate);
    Shape shape{.sampleRate = sampleRate, .backgroundLevel = logUniform(random, 0.0005, 0.01)};
    while (recording.size() < end) {
        const int choice = random.below(100);
        if (choice < 65) {
            shape.firstLobeMs = random.between(0.5, 8.0);
            shape.laterLobeMs = random.between(0.5, 8.0);
            shape.halfWaves = 2 + random.below(11);
            shape.decayPerHalfWave = random.between(0.2, 0.95);
            recording.reshape(shape);
            const int strikes = random.below(10) == 0 ? 2 + random.below(5) : 1;
            for (int i = 0; i < strikes; ++i) {
                recording.strike({random.below(2) ? 1 : -1, logUniform(random, 0.02, 1.3)});
                recording.background(strikes > 1 ? random.between(15.0, 60.0) : logUniform(random, 30.0, 1500.0));
            }
        } else if (choice < 80) {
            recording.background(random.between(100.0, 2000.0));
        } else if (choice < 90) {
            recording.noise(random.between(50.0, 500.0), logUniform(random, 0.001, 0.3));
        } else if (choice < 95) {
            recording.silence(random.between(100.0, 1000.0));
        } else {
            shape.backgroundLevel = logUniform(random, 0.0005, 0.01);
            recording.reshape(shape);
        }
    }
}

/// Block sizes covering `total` samples: seeded, with empty and one-sample
/// blocks among short and long ones.
inline std::vector<int> randomBlocks(std::size_t total, std::uint64_t seed) {
    Random random(seed);
    std::vector<int> blocks{0, 1};
    std::size_t covered = 1;
    while (covered < total) {
        const int kind = random.below(10);
        int size = kind == 0 ? 0 : kind == 1 ? 1 : kind < 5 ? 2 + random.below(63) : 65 + random.below(4032);
        size = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(size), total - covered));
        blocks.push_back(size);
        covered += static_cast<std::size_t>(size);
    }
    return blocks;
}

}  // namespace triggersignal

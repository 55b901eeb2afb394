// The model of a drum recording that the example generator writes, and the
// takes made from it for the benchmarks and the golden lists: recordings with
// the backgrounds of real ones (room noise, bleed of other drums, broadband
// hiss), whose zero crossings come thousands of times a second.
//
// A stroke of strength A (the first lobe's raw peak, full scale 1.0):
// - a sharp first lobe, a half-sine: a stick on the head pushes the pickup one
//   way (negative), a side-stick (stick across the rim) jolts the shell the
//   other way (positive); the harder a head hit, the shorter its lobe
//   (2.4 ms for the softest, 1.2 ms for the hardest); a side-stick's lobe is
//   about 1.5 ms;
// - damped ringing from the end of that lobe, with no jump: the modes of the
//   head (three membrane modes, 185, 298, 405 Hz, decaying over 30 to 60 ms,
//   unless a take gives its own) or the shell and rim (620 and 1150 Hz, 10 to
//   14 ms) for a side-stick;
// - the snare wires' rattle: a little decaying noise after each stroke.
// Backgrounds: the hum of a pickup's cable and preamp (half-waves of irregular
// length at about 0.15 % of full scale), Gaussian white noise, pink noise (a
// sum of first-order low-passes whose spectrum falls 3 dB an octave), room
// noise (pink noise band-limited as a room and a microphone give it), the
// bass drum through the stand and a hi-hat's bleed into a microphone.
//
// Everything is deterministic (fixed seeds, no clock), so a take is the same
// on every run.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

namespace takemodel {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

class Random {
public:
    explicit Random(std::uint64_t seed) : state(seed) {}
    double unit() {  // uniform in [0, 1)
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return static_cast<double>((state * 0x2545F4914F6CDD1Dull) >> 11) / 9007199254740992.0;
    }
    double symmetric() { return 2.0 * unit() - 1.0; }
    /// Standard normal (Box-Muller, one value of each pair).
    double gaussian() {
        const double u = 1.0 - unit();  // in (0, 1]
        return std::sqrt(-2.0 * std::log(u)) * std::cos(kTwoPi * unit());
    }

private:
    std::uint64_t state;
};

struct Mode {
    double hz;
    double level;  // relative to the stroke's strength
    double decayMs;
};

/// A raw level in dBFS as a linear amplitude.
inline double fromDb(double db) { return std::pow(10.0, db / 20.0); }

class Take {
public:
    Take(double rate, double seconds) : rate(rate), out(static_cast<std::size_t>(rate * seconds), 0.0) {}

    /// The pickup's quiet signal: a hum of half-waves of irregular length
    /// (0.3 to 0.7 ms) whose level wavers by a few percent, and a trace of
    /// noise under it.
    void background(Random& random) {
        std::size_t at = 0;
        double sign = 1.0;
        const double shortest = 0.0003 * rate, longest = 0.0007 * rate;
        while (at < out.size()) {
            const auto length = static_cast<std::size_t>(shortest + (longest - shortest) * random.unit()) | 1;
            const double level = 0.0015 * (0.97 + 0.03 * random.unit());
            for (std::size_t i = 0; i < length && at < out.size(); ++i, ++at)
                out[at] += sign * level * std::sin(std::numbers::pi * (static_cast<double>(i) + 0.5) / length) +
                           0.00005 * random.symmetric();
            sign = -sign;
        }
    }

    /// A stroke at `seconds`; `sideStick` turns the first lobe positive. The
    /// head's modes are the snare's unless given.
    void stroke(double seconds, double strength, bool sideStick, Random& random, std::span<const Mode> headModes = {},
                double rattleLevel = 0.025) {
        const double lobeMs = sideStick ? 1.5 : 2.4 - 1.2 * std::clamp(strength, 0.0, 1.0);
        const double polarity = sideStick ? 1.0 : -1.0;
        const auto start = static_cast<std::size_t>(seconds * rate);
        const auto lobe = static_cast<std::size_t>(lobeMs * rate / 1000.0);
        for (std::size_t i = 0; i < lobe; ++i)
            add(start + i, polarity * strength * std::sin(std::numbers::pi * (static_cast<double>(i) + 0.5) / lobe));

        static const Mode head[] = {{185.0, 0.42, 60.0}, {298.0, 0.20, 42.0}, {405.0, 0.12, 30.0}};
        static const Mode rim[] = {{620.0, 0.22, 14.0}, {1150.0, 0.12, 10.0}};
        const std::span<const Mode> modes = sideStick           ? std::span<const Mode>(rim)
                                            : headModes.empty() ? std::span<const Mode>(head)
                                                                : headModes;
        // The snare's ringing is cut after 400 ms; a take's own modes ring
        // until the slowest has fallen about 60 dB.
        double ringSeconds = 0.4;
        if (!sideStick)
            for (const Mode& mode : headModes) ringSeconds = std::max(ringSeconds, 7.0 * mode.decayMs / 1000.0);
        const std::size_t ringStart = start + lobe;
        const auto ringLength = static_cast<std::size_t>(ringSeconds * rate);
        const double rattle = rattleLevel * strength;
        for (std::size_t i = 0; i < ringLength; ++i) {
            const double t = static_cast<double>(i) / rate;
            double value = 0.0;
            // Each mode starts at zero moving back against the first lobe.
            for (const Mode& mode : modes)
                value -= polarity * strength * mode.level * std::sin(kTwoPi * mode.hz * t) *
                         std::exp(-t * 1000.0 / mode.decayMs);
            value += rattle * random.symmetric() * std::exp(-t * 1000.0 / 45.0) * std::min(1.0, t * 2000.0);
            add(ringStart + i, value);
        }
    }

    /// The bass drum heard through the stand (or in a microphone's bleed).
    void kick(double seconds, double level = 0.02) {
        const auto start = static_cast<std::size_t>(seconds * rate);
        for (std::size_t i = 0; i < static_cast<std::size_t>(0.3 * rate); ++i) {
            const double t = static_cast<double>(i) / rate;
            add(start + i, level * std::sin(kTwoPi * 58.0 * t) * std::exp(-t / 0.07) * std::min(1.0, t / 0.004));
        }
    }

    /// A closed hi-hat in a snare microphone: a burst of high-passed noise
    /// that falls away over about 25 ms.
    void hiHat(double seconds, double level, Random& random) {
        const auto start = static_cast<std::size_t>(seconds * rate);
        double previous = 0.0;
        for (std::size_t i = 0; i < static_cast<std::size_t>(0.15 * rate); ++i) {
            const double t = static_cast<double>(i) / rate;
            const double white = random.gaussian();
            add(start + i, level * 0.5 * (white - previous) * std::exp(-t * 1000.0 / 25.0));
            previous = white;
        }
    }

    /// A background whose zero crossings come at a chosen rate: half-sines
    /// whose lengths vary by 40 % either way about the mean that rate gives
    /// (at least one sample) and whose peaks vary as a noise's do (Rayleigh),
    /// at the given RMS level, over the whole take.
    void crossingHum(double crossingsPerSecond, double rms, Random& random) {
        const double mean = std::max(1.0, rate / crossingsPerSecond);
        std::size_t at = 0;
        double sign = 1.0;
        std::vector<double> hum(out.size());
        while (at < hum.size()) {
            const auto length =
                std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(mean * (0.6 + 0.8 * random.unit()))));
            const double peak = std::sqrt(-2.0 * std::log(1.0 - random.unit()));
            for (std::size_t i = 0; i < length && at < hum.size(); ++i, ++at)
                hum[at] = sign * peak * std::sin(std::numbers::pi * (static_cast<double>(i) + 0.5) / length);
            sign = -sign;
        }
        addScaled(hum, rms);
    }

    /// Gaussian white noise of the given RMS level over the whole take.
    void whiteNoise(double rms, Random& random) {
        for (double& sample : out) sample += rms * random.gaussian();
    }

    /// Pink noise of the given RMS level over the whole take, optionally
    /// band-limited (high-pass and low-pass corners in Hz, 0 for none).
    void pinkNoise(double rms, Random& random, double highPassHz = 0.0, double lowPassHz = 0.0) {
        std::vector<double> noise(out.size());
        // First-order low-passes an octave-and-a-half apart, each fed with the
        // same white noise at a level that falls as its corner rises: their
        // sum falls 3 dB an octave between about 10 Hz and a fifth of the rate.
        constexpr int kPoles = 9;
        double state[kPoles] = {};
        double weight[kPoles], keep[kPoles];
        for (int p = 0; p < kPoles; ++p) {
            const double corner = 10.0 * std::pow(2.83, p);
            keep[p] = std::exp(-kTwoPi * corner / rate);
            weight[p] = 1.0 / std::sqrt(corner);
        }
        const double highKeep = highPassHz > 0.0 ? std::exp(-kTwoPi * highPassHz / rate) : 0.0;
        const double lowKeep = lowPassHz > 0.0 ? std::exp(-kTwoPi * lowPassHz / rate) : 0.0;
        double slow = 0.0, smooth = 0.0;
        for (double& sample : noise) {
            const double white = random.gaussian();
            double sum = 0.0;
            for (int p = 0; p < kPoles; ++p) {
                state[p] = keep[p] * state[p] + (1.0 - keep[p]) * white;
                sum += weight[p] * state[p];
            }
            double value = sum;
            if (highPassHz > 0.0) {
                slow = highKeep * slow + (1.0 - highKeep) * value;
                value -= slow;
            }
            if (lowPassHz > 0.0) {
                smooth = lowKeep * smooth + (1.0 - lowKeep) * value;
                value = smooth;
            }
            sample = value;
        }
        addScaled(noise, rms);
    }

    const std::vector<double>& samples() const { return out; }
    double sampleRate() const { return rate; }

    /// The take as float samples, clipped at full scale.
    std::vector<float> floats() const {
        std::vector<float> result;
        result.reserve(out.size());
        for (double x : out) result.push_back(static_cast<float>(std::clamp(x, -1.0, 1.0)));
        return result;
    }

private:
    void add(std::size_t at, double value) {
        if (at < out.size()) out[at] += value;
    }

    /// Adds `noise` scaled to the RMS level `rms`.
    void addScaled(const std::vector<double>& noise, double rms) {
        double power = 0.0;
        for (double x : noise) power += x * x;
        if (noise.empty() || power <= 0.0) return;
        const double scale = rms / std::sqrt(power / static_cast<double>(noise.size()));
        for (std::size_t i = 0; i < noise.size(); ++i) out[i] += scale * noise[i];
    }

    double rate;
    std::vector<double> out;
};

// ---- takes like real ones --------------------------------------------------

/// A snare microphone playing a groove at 100 bpm for `seconds`: room noise
/// (band-limited pink noise at -52 dBFS), the hi-hat's bleed on every 8th
/// note and the bass drum's on 1 and 3, strokes with the wires' full rattle.
/// The first stroke comes after 1.5 s of background.
inline Take microphoneGroove(double rate, double seconds, std::uint64_t seed) {
    Take take(rate, seconds);
    Random random(seed);
    take.pinkNoise(fromDb(-52.0), random, 150.0, 9000.0);
    const double beat = 60.0 / 100.0;
    for (double bar = 1.5; bar + 4 * beat < seconds; bar += 4 * beat) {
        for (int e = 0; e < 8; ++e) take.hiHat(bar + e * beat / 2 + 0.002 * random.symmetric(), 0.03, random);
        take.kick(bar, 0.05);
        take.kick(bar + 2 * beat, 0.05);
        for (int s = 0; s < 16; ++s) {
            const double t = bar + s * beat / 4 + 0.003 * random.symmetric();
            if (s == 4 || s == 12)
                take.stroke(t, 0.75 + 0.1 * random.unit(), false, random, {}, 0.08);
            else if (s == 7 || s == 10 || s == 15)
                take.stroke(t, 0.15 + 0.05 * random.unit(), false, random, {}, 0.08);
        }
    }
    return take;
}

/// A piezo on a tom whose head rings long (a mode at 110 Hz falling over
/// 160 ms), over the pickup's hum: quarter notes at 90 bpm with dynamics,
/// the first after 1.5 s.
inline Take ringingPiezo(double rate, double seconds, std::uint64_t seed) {
    static const Mode tom[] = {{110.0, 0.55, 160.0}, {176.0, 0.18, 90.0}, {262.0, 0.08, 50.0}};
    Take take(rate, seconds);
    Random random(seed);
    take.background(random);
    for (double t = 1.5; t + 0.5 < seconds; t += 60.0 / 90.0)
        take.stroke(t + 0.003 * random.symmetric(), 0.25 + 0.6 * random.unit(), false, random, tom, 0.0);
    return take;
}

/// A piezo track whose strokes stand 18 dB above its noise: the take's RMS
/// level over white noise's (Gaussian, over the whole take) is 18 dB.
/// Head hits and side-sticks, eighths at 110 bpm, the first after 1.5 s.
inline Take noisyTrack(double rate, double seconds, std::uint64_t seed) {
    Take take(rate, seconds);
    Random random(seed);
    int n = 0;
    for (double t = 1.5; t + 0.5 < seconds; t += 30.0 / 110.0, ++n)
        take.stroke(t + 0.003 * random.symmetric(), 0.3 + 0.5 * random.unit(), n % 4 == 3, random);
    double power = 0.0;
    for (double x : take.samples()) power += x * x;
    const double rms = std::sqrt(power / static_cast<double>(take.samples().size()));
    take.whiteNoise(rms / fromDb(18.0), random);
    return take;
}

/// Noise alone: white or pink at an RMS level in dBFS.
inline Take noiseBackground(double rate, double seconds, bool pink, double db, std::uint64_t seed) {
    Take take(rate, seconds);
    Random random(seed);
    if (pink)
        take.pinkNoise(fromDb(db), random);
    else
        take.whiteNoise(fromDb(db), random);
    return take;
}

/// Counts the zero crossings of a signal a second (a sign change, or a
/// sample at exactly zero, as the engine counts them between two samples).
inline double crossingsPerSecond(std::span<const float> signal, double rate) {
    long long crossings = 0;
    for (std::size_t i = 1; i < signal.size(); ++i)
        if ((signal[i - 1] <= 0.0f && signal[i] >= 0.0f) || (signal[i - 1] >= 0.0f && signal[i] <= 0.0f)) ++crossings;
    return signal.empty() ? 0.0 : static_cast<double>(crossings) * rate / static_cast<double>(signal.size());
}

}  // namespace takemodel

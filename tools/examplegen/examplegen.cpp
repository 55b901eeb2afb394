// Synthesises the bundled example: a trigger recording of a snare drum, as a
// piezo pickup on its head would give it, written as a mono 16-bit WAV file.
//
//   examplegen OUT.wav [RATE]
//
// The model of the pickup, per stroke of strength A (the first lobe's raw
// peak, full scale 1.0):
// - a sharp first lobe, a half-sine: a stick on the head pushes the piezo one
//   way (negative), a side-stick (stick across the rim) jolts the shell the
//   other way (positive); the harder a head hit, the shorter its lobe
//   (2.4 ms for the softest, 1.2 ms for the hardest); a side-stick's lobe is
//   about 1.5 ms;
// - damped ringing from the end of that lobe, with no jump: three membrane
//   modes of the head (185, 298, 405 Hz, decaying over 30 to 60 ms) for a head
//   hit, a short shell and rim ring (620 and 1150 Hz, 10 to 14 ms) for a
//   side-stick;
// - the snare wires' rattle: a little decaying noise after each stroke;
// - a background: the hum of cable and preamp, half-waves of irregular
//   length at about 0.15% of full scale, with a trace of noise;
// - a little crosstalk: the bass drum on the same stand, a 58 Hz thump at
//   under 1% of full scale, on beats 1 and 3 of every bar that has a groove.
//
// The score (about 24 s): background alone for 3 s, so that the plug-in's
// calibration can measure it; three bars of a groove at 96 bpm with accents on
// 2 and 4, 8th notes at mezzo-forte and ghost notes; two bars of side-sticks; a
// single-stroke roll at 16 strokes a second with a crescendo; four flams (a
// soft grace note 28 ms before a loud stroke); background again at the end.
//
// Everything is deterministic (a fixed-seed generator, no clock), so the
// committed file is what this program writes.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <vector>

namespace {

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

private:
    std::uint64_t state;
};

struct Mode {
    double hz;
    double level;  // relative to the stroke's strength
    double decayMs;
};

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

    /// A stroke at `seconds`; `sideStick` turns the first lobe positive.
    void stroke(double seconds, double strength, bool sideStick, Random& random) {
        const double lobeMs = sideStick ? 1.5 : 2.4 - 1.2 * std::clamp(strength, 0.0, 1.0);
        const double polarity = sideStick ? 1.0 : -1.0;
        const auto start = static_cast<std::size_t>(seconds * rate);
        const auto lobe = static_cast<std::size_t>(lobeMs * rate / 1000.0);
        for (std::size_t i = 0; i < lobe; ++i)
            add(start + i, polarity * strength * std::sin(std::numbers::pi * (static_cast<double>(i) + 0.5) / lobe));

        static const Mode head[] = {{185.0, 0.42, 60.0}, {298.0, 0.20, 42.0}, {405.0, 0.12, 30.0}};
        static const Mode rim[] = {{620.0, 0.22, 14.0}, {1150.0, 0.12, 10.0}};
        const Mode* modes = sideStick ? rim : head;
        const int modeCount = sideStick ? 2 : 3;
        const std::size_t ringStart = start + lobe;
        const auto ringLength = static_cast<std::size_t>(0.4 * rate);
        const double rattle = 0.025 * strength;
        for (std::size_t i = 0; i < ringLength; ++i) {
            const double t = static_cast<double>(i) / rate;
            double value = 0.0;
            // Each mode starts at zero moving back against the first lobe.
            for (int m = 0; m < modeCount; ++m)
                value -= polarity * strength * modes[m].level * std::sin(kTwoPi * modes[m].hz * t) *
                         std::exp(-t * 1000.0 / modes[m].decayMs);
            value += rattle * random.symmetric() * std::exp(-t * 1000.0 / 45.0) * std::min(1.0, t * 2000.0);
            add(ringStart + i, value);
        }
    }

    /// The bass drum heard through the stand.
    void kick(double seconds) {
        const auto start = static_cast<std::size_t>(seconds * rate);
        for (std::size_t i = 0; i < static_cast<std::size_t>(0.3 * rate); ++i) {
            const double t = static_cast<double>(i) / rate;
            add(start + i, 0.02 * std::sin(kTwoPi * 58.0 * t) * std::exp(-t / 0.07) * std::min(1.0, t / 0.004));
        }
    }

    const std::vector<double>& samples() const { return out; }

private:
    void add(std::size_t at, double value) {
        if (at < out.size()) out[at] += value;
    }

    double rate;
    std::vector<double> out;
};

void compose(Take& take, Random& random) {
    const double beat = 60.0 / 96.0;
    const double sixteenth = beat / 4.0;
    auto human = [&](double t) { return t + 0.003 * random.symmetric(); };

    // Groove: 3 bars from 3.0 s, begun with an accent on the first beat. Per
    // bar, 16 sixteenths: accents on 2 and 4, 8th notes mezzo-forte, a few
    // ghost notes.
    double bar = 3.0;
    for (int b = 0; b < 3; ++b, bar += 4 * beat) {
        take.kick(bar);
        take.kick(bar + 2 * beat);
        for (int s = 0; s < 16; ++s) {
            const double t = human(bar + s * sixteenth);
            if (s == 4 || s == 12 || (b == 0 && s == 0))
                take.stroke(t, 0.78 + 0.08 * random.unit(), false, random);
            else if (s % 2 == 0 && s != 0 && s != 8)
                take.stroke(t, 0.34 + 0.08 * random.unit(), false, random);
            else if (s == 7 || s == 11 || s == 15 || (b == 2 && s == 13))
                take.stroke(t, 0.12 + 0.05 * random.unit(), false, random);
        }
    }
    // Side-sticks: 2 bars, on 2 and 4 and a few "and"s.
    for (int b = 0; b < 2; ++b, bar += 4 * beat) {
        take.kick(bar);
        take.kick(bar + 2 * beat);
        for (int s : {4, 10, 12, 14})
            take.stroke(human(bar + s * sixteenth), s == 4 || s == 12 ? 0.55 : 0.35, true, random);
    }
    // Roll: 32 single strokes at 16 a second, from soft to loud, then an accent.
    double t = bar + 0.4;
    for (int i = 0; i < 32; ++i, t += 1.0 / 16.0) take.stroke(human(t), 0.12 + 0.6 * i / 31.0, false, random);
    take.stroke(t + 0.1, 0.9, false, random);
    // Flams: a soft grace note 28 ms before a loud stroke.
    t += 0.9;
    for (int i = 0; i < 4; ++i, t += 0.6) {
        take.stroke(t - 0.028, 0.14, false, random);
        take.stroke(t, 0.7 + 0.05 * i, false, random);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: examplegen OUT.wav [RATE]\n");
        return 2;
    }
    const int rate = argc == 3 ? std::atoi(argv[2]) : 48000;
    if (rate < 8000 || rate > 384000) {
        std::fprintf(stderr, "examplegen: rate %s is outside 8000 to 384000\n", argv[2]);
        return 2;
    }
    Random random(20261224);
    Take take(rate, 24.0);
    take.background(random);
    compose(take, random);

    // 16-bit PCM, rounded, clipped at full scale.
    std::vector<short> pcm;
    pcm.reserve(take.samples().size());
    for (double x : take.samples())
        pcm.push_back(static_cast<short>(std::lround(std::clamp(x, -1.0, 32767.0 / 32768.0) * 32768.0)));
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(argv[1], SFM_WRITE, &info);
    if (!file) {
        std::fprintf(stderr, "examplegen: %s: %s\n", argv[1], sf_strerror(nullptr));
        return 1;
    }
    // No PEAK chunk or other extras: the bytes depend only on the samples.
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    const auto frames = static_cast<sf_count_t>(pcm.size());
    const bool written = sf_writef_short(file, pcm.data(), frames) == frames;
    if (sf_close(file) != 0 || !written) {
        std::fprintf(stderr, "examplegen: %s: cannot be written\n", argv[1]);
        return 1;
    }
    return 0;
}

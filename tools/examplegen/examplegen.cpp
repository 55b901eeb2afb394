// Synthesises the bundled example: a trigger recording of a snare drum, as a
// piezo pickup on its head would give it, written as a mono 16-bit WAV file.
//
//   examplegen OUT.wav [RATE]
//
// The model of the pickup and its background is take_model.h's.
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

#include "tools/examplegen/take_model.h"

namespace {

using takemodel::Random;
using takemodel::Take;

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

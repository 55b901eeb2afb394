// Renders the trigger recording that the real-host check plays, writes it as
// a mono 32-bit float WAV file, and plays it through our test host with the
// settings the real host will be given, so that what the real host reports
// can be compared with what the plug-in hands over here.
//
//   trigger-recording PLUGIN.so OUT.wav RATE [OPTION ...] [INDEX=VALUE ...]
//
// The recording holds 16 strikes 250 ms apart after 700 ms of background
// (about 5 s). Options:
//   --strikes=N    N strikes 360 ms apart instead (48 give about 18 s)
//   --lead-ms=MS   the background before the first strike
//   --silence=N    N samples of digital silence are processed before the
//                  recording, as a host does that runs the plug-in while its
//                  transport stands; positions still count from the
//                  recording's first sample
//
// The settings are written in the order given, before processing. Output, one
// line each, tab-separated:
//   strike <first sample> <deciding crossing> <polarity>
//   event <position> <status> <data1> <data2>
// Exit status 0, or 1 when the plug-in cannot be loaded or a file written.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/host/test_host.h"
#include "tests/integration/trigger_signal.h"

namespace {

void put32(std::FILE* file, std::uint32_t value) {
    const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                    static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    std::fwrite(bytes, 1, 4, file);
}

void put16(std::FILE* file, std::uint16_t value) {
    const unsigned char bytes[2] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8)};
    std::fwrite(bytes, 1, 2, file);
}

bool writeWav(const char* path, const std::vector<float>& samples, std::uint32_t rate) {
    std::FILE* file = std::fopen(path, "wb");
    if (!file) return false;
    const auto dataSize = static_cast<std::uint32_t>(samples.size() * 4);
    std::fwrite("RIFF", 1, 4, file);
    put32(file, 4 + 8 + 16 + 8 + dataSize);
    std::fwrite("WAVEfmt ", 1, 8, file);
    put32(file, 16);
    put16(file, 3);  // IEEE float
    put16(file, 1);  // mono
    put32(file, rate);
    put32(file, rate * 4);
    put16(file, 4);
    put16(file, 32);
    std::fwrite("data", 1, 4, file);
    put32(file, dataSize);
    for (float sample : samples) {
        std::uint32_t bits;
        std::memcpy(&bits, &sample, 4);
        put32(file, bits);
    }
    return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s PLUGIN.so OUT.wav RATE [OPTION ...] [INDEX=VALUE ...]\n", argv[0]);
        return 2;
    }
    const double rate = std::atof(argv[3]);
    std::vector<std::pair<int, float>> settings;
    int strikes = 16;
    double spacingMs = 250.0;
    double leadMs = 700.0;
    long long silence = 0;
    for (int i = 4; i < argc; ++i) {
        const char* option = argv[i];
        if (std::strncmp(option, "--strikes=", 10) == 0) {
            strikes = std::atoi(option + 10);
            spacingMs = 360.0;
            if (strikes < 2) return 2;
        } else if (std::strncmp(option, "--lead-ms=", 10) == 0) {
            leadMs = std::atof(option + 10);
            if (!(leadMs >= 0.0)) return 2;
        } else if (std::strncmp(option, "--silence=", 10) == 0) {
            silence = std::atoll(option + 10);
            if (silence < 0) return 2;
        } else {
            const char* equals = std::strchr(option, '=');
            if (!equals) return 2;
            settings.emplace_back(std::atoi(option), std::strtof(equals + 1, nullptr));
        }
    }

    // Peaks stay below full scale (no clip lamp, which would reach the host as
    // automation) and above what a fixed gain of 2 needs for a decision.
    const triggersignal::Recorder recording =
        triggersignal::render(triggersignal::Shape{.sampleRate = rate},
                              triggersignal::mixedStrikes(strikes, 5, 0.1, 0.45), 3, leadMs, spacingMs);
    if (!writeWav(argv[2], recording.samples(), static_cast<std::uint32_t>(rate))) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    for (const triggersignal::Placed& strike : recording.strikes())
        std::printf("strike\t%zu\t%zu\t%d\n", strike.start, strike.decision, strike.strike.polarity);

    testhost::TestHost host(argv[1], testhost::HostSettings{}.withSampleRateAnswer(static_cast<vst::VstIntPtr>(rate)));
    if (!host.effect()) {
        std::fprintf(stderr, "cannot load %s: %s\n", argv[1], host.error().c_str());
        return 1;
    }
    for (const auto& [index, value] : settings) host.setParameter(index, value);
    host.resume(static_cast<float>(rate), 1024);
    std::vector<float> input(static_cast<std::size_t>(silence), 0.0f);
    input.insert(input.end(), recording.samples().begin(), recording.samples().end());
    host.process(input, std::vector<float>(input.size()), {1024});
    for (const testhost::HostEvent& event : host.events())
        if (event.type == vst::kVstMidiType)
            std::printf("event\t%lld\t%d\t%d\t%d\n", event.position - silence, event.status(), event.data1(),
                        event.data2());
    return 0;
}

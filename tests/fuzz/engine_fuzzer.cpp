// libFuzzer target: the plug-in object driven through its VST 2.4 entry
// points, as a host drives it, by a program read from the input bytes. The
// program renders samples (raw bit patterns, NaN, infinities, denormals,
// +-1e30 and other extremes, damped bursts, background hum, noise, silence),
// writes parameters between blocks, sends MIDI, changes the block size (and
// with it the quiet loop's lanes), the sample rate and the program.
//
// Besides what the sanitizers catch, each run checks what a host relies on:
// the outputs are silent, every event handed over lies inside the block that
// carries it and holds valid MIDI data bytes, a note-on of our own has a
// velocity of 1 or more, and every value reported to the host or read back
// from it is finite.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "plugin/vst_trigger_plugin.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kExtremes[] = {kNaN,
                               -kNaN,
                               kInf,
                               -kInf,
                               std::numeric_limits<float>::denorm_min(),
                               -std::numeric_limits<float>::denorm_min(),
                               std::numeric_limits<float>::min() / 2.0f,
                               std::numeric_limits<float>::min(),
                               1e30f,
                               -1e30f,
                               std::numeric_limits<float>::max(),
                               std::numeric_limits<float>::lowest(),
                               0.0f,
                               -0.0f,
                               1.0f,
                               -1.0f,
                               0.999f,
                               0.5f,
                               2.0f,
                               1e-6f};
constexpr double kRates[] = {44100.0, 48000.0, 8000.0, 22050.0, 96000.0, 192000.0, 1.0, 1000.0, 384000.0};
constexpr std::size_t kMaxSamples = 1 << 18;  // per input, so every run stays short
constexpr int kMaxBlock = 8192;

[[noreturn]] void finding(const char* what) {
    std::fprintf(stderr, "engine_fuzzer: %s\n", what);
    std::abort();
}

/// Reads the program; past its end every read gives 0.
class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}
    bool empty() const { return position >= size; }
    std::uint8_t u8() { return position < size ? data[position++] : 0; }
    std::uint32_t u32() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(u8()) << (8 * i);
        return value;
    }
    float bits() {
        const std::uint32_t raw = u32();
        float value;
        std::memcpy(&value, &raw, sizeof value);
        return value;
    }
    float extreme() { return kExtremes[u8() % std::size(kExtremes)]; }
    /// 0..1 in 256 steps.
    double unit() { return u8() / 255.0; }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position = 0;
};

/// The host side: answers the plug-in and checks what it is handed.
struct Host {
    double rate = 44100.0;
    int blockLength = 0;  // of the processing call in progress
    bool processing = false;

    void events(const vst::VstEvents* list) {
        if (!list) finding("null event list");
        if (!processing) finding("events handed over outside processing");
        // The list's array is declared with two entries and over-allocated.
        vst::VstEvent* const* pointers = list->events;
        for (vst::VstInt32 i = 0; i < list->numEvents; ++i) {
            const vst::VstEvent* event = pointers[i];
            if (!event) finding("null event");
            if (event->type != vst::kVstMidiType) finding("an event that is not MIDI");
            if (event->deltaFrames < 0 || event->deltaFrames >= blockLength) finding("deltaFrames outside the block");
            const auto* midi = reinterpret_cast<const vst::VstMidiEvent*>(event);
            const auto status = static_cast<unsigned char>(midi->midiData[0]);
            const auto data1 = static_cast<unsigned char>(midi->midiData[1]);
            const auto data2 = static_cast<unsigned char>(midi->midiData[2]);
            if (status < 0x80 || data1 > 0x7F || data2 > 0x7F) finding("invalid MIDI bytes");
            const bool forwarded = midi->reserved1 == 0x63;
            if (!forwarded && (status & 0xF0) == 0x90 && data2 == 0) finding("a note-on of velocity 0");
        }
    }
};

Host* current = nullptr;

vst::VstIntPtr VST_CALLBACK hostCallback(vst::AEffect*, vst::VstInt32 opcode, vst::VstInt32, vst::VstIntPtr, void* ptr,
                                         float opt) {
    switch (opcode) {
        case vst::audioMasterVersion:
            return vst::kVstVersion;
        case vst::audioMasterGetSampleRate:
            return current ? static_cast<vst::VstIntPtr>(current->rate) : 0;
        case vst::audioMasterGetBlockSize:
            return kMaxBlock;
        case vst::audioMasterAutomate:
            if (!std::isfinite(opt)) finding("a non-finite value reported to the host");
            return 0;
        case vst::audioMasterProcessEvents:
            if (current) current->events(static_cast<const vst::VstEvents*>(ptr));
            return 1;
        case vst::audioMasterGetCurrentProcessLevel:
            return current && current->processing ? 2 : 1;
        default:
            return 0;
    }
}

/// Drives one plug-in instance.
class Driver {
public:
    Driver() {
        current = &host;
        // No folder: the defaults file is never read or written.
        plugin = new VstTriggerPlugin(hostCallback, std::string());
        effect = plugin->getAeffect();
        resume();
    }
    ~Driver() {
        flush();
        for (int index = 0; index < VstTriggerPlugin::kNumParams; ++index)
            if (!std::isfinite(effect->getParameter(effect, index))) finding("a non-finite parameter value");
        effect->dispatcher(effect, vst::effMainsChanged, 0, 0, nullptr, 0.0f);
        effect->dispatcher(effect, vst::effClose, 0, 0, nullptr, 0.0f);  // deletes the plug-in
        current = nullptr;
    }

    void run(Bytes& bytes) {
        while (!bytes.empty() && rendered < kMaxSamples) step(bytes);
    }

private:
    void resume() {
        effect->dispatcher(effect, vst::effSetSampleRate, 0, 0, nullptr, static_cast<float>(host.rate));
        effect->dispatcher(effect, vst::effSetBlockSize, 0, kMaxBlock, nullptr, 0.0f);
        effect->dispatcher(effect, vst::effMainsChanged, 0, 1, nullptr, 0.0f);
    }

    std::size_t samplesOf(double ms) const {
        return std::min<std::size_t>(kMaxSamples / 8, static_cast<std::size_t>(ms * host.rate / 1000.0) + 1);
    }

    void push(float sample) {
        pending.push_back(sample);
        ++rendered;
    }

    void step(Bytes& bytes) {
        switch (bytes.u8() % 12) {
            case 0: {  // raw bit patterns
                const int count = bytes.u8() + 1;
                for (int i = 0; i < count; ++i) push(bytes.bits());
                break;
            }
            case 1: {  // extremes, each repeated a little
                const int count = bytes.u8() % 16 + 1;
                for (int i = 0; i < count; ++i) {
                    const float value = bytes.extreme();
                    for (int r = bytes.u8() % 8; r >= 0; --r) push(value);
                }
                break;
            }
            case 2: {  // a damped burst
                const int polarity = bytes.u8() & 1 ? 1 : -1;
                const double lobeMs = 0.05 + 12.0 * bytes.unit();
                const double laterMs = 0.05 + 12.0 * bytes.unit();
                double amplitude = 1.3 * std::pow(bytes.unit(), 2.0);
                const double decay = bytes.unit() * 1.2;
                const int halfWaves = bytes.u8() % 16 + 1;
                int sign = polarity;
                for (int wave = 0; wave < halfWaves; ++wave) {
                    const std::size_t length = samplesOf(wave == 0 ? lobeMs : laterMs);
                    for (std::size_t t = 0; t < length; ++t)
                        push(static_cast<float>(
                            sign * amplitude *
                            std::sin(std::numbers::pi * (static_cast<double>(t) + 0.5) / static_cast<double>(length))));
                    sign = -sign;
                    amplitude *= decay;
                }
                break;
            }
            case 3: {  // steady hum: what the calibration takes as background
                const double level = 0.02 * bytes.unit() + 1e-5;
                const std::size_t total = samplesOf(800.0 * bytes.unit());
                const std::size_t halfWave = std::max<std::size_t>(1, samplesOf(0.5) | 1);
                for (std::size_t t = 0; t < total; ++t) {
                    const std::size_t k = t % halfWave;
                    const double sign = (t / halfWave) % 2 ? -1.0 : 1.0;
                    push(static_cast<float>(
                        sign * level *
                        std::sin(std::numbers::pi * (static_cast<double>(k) + 0.5) / static_cast<double>(halfWave))));
                }
                break;
            }
            case 4: {  // digital silence
                for (std::size_t t = samplesOf(600.0 * bytes.unit()); t > 0; --t) push(0.0f);
                break;
            }
            case 5: {  // white noise
                const double level = std::pow(bytes.unit(), 3.0) * 2.0;
                std::uint32_t state = bytes.u32() | 1;
                for (std::size_t t = samplesOf(200.0 * bytes.unit()); t > 0; --t) {
                    state ^= state << 13;
                    state ^= state >> 17;
                    state ^= state << 5;
                    push(static_cast<float>(level * (static_cast<double>(state) / 2147483648.0 - 1.0)));
                }
                break;
            }
            case 6: {  // a parameter write between blocks
                flush();
                const int index = static_cast<int>(bytes.u8() % 34) - 1;  // -1 and 31, 32 are out of range
                const int kind = bytes.u8() % 3;
                const float value = kind == 0   ? static_cast<float>(bytes.unit())
                                    : kind == 1 ? bytes.extreme()
                                                : bytes.bits();
                effect->setParameter(effect, index, value);
                if (!std::isfinite(effect->getParameter(effect, index))) {
                    std::fprintf(stderr, "parameter %d written as %g\n", index, static_cast<double>(value));
                    finding("a parameter reads back non-finite");
                }
                break;
            }
            case 7: {  // block size for what follows
                flush();
                const int choice = bytes.u8();
                blockSize = choice < 32 ? choice : choice < 128 ? choice * 4 : std::min(kMaxBlock, choice * 32);
                // The quiet loop's lanes go with it: eight (where the
                // processor has AVX2), four or one.
                plugin->getEngine().setQuietLanes(choice % 3 == 0 ? 8 : choice % 3 == 1 ? 4 : 1);
                break;
            }
            case 8: {  // incoming MIDI for the next block
                flush();
                const int count = bytes.u8() % 5;
                std::vector<vst::VstMidiEvent> midi(static_cast<std::size_t>(count));
                std::vector<vst::VstEvent*> pointers;
                for (vst::VstMidiEvent& event : midi) {
                    event.type = bytes.u8() % 8 == 0 ? 6 : vst::kVstMidiType;  // now and then not MIDI
                    event.byteSize = sizeof event;
                    event.deltaFrames = bytes.u8() % 64;
                    event.midiData[0] = static_cast<char>(0x80 | (bytes.u8() % 0x70));
                    event.midiData[1] = static_cast<char>(bytes.u8() & 0x7F);
                    event.midiData[2] = static_cast<char>(bytes.u8() & 0x7F);
                    pointers.push_back(reinterpret_cast<vst::VstEvent*>(&event));
                }
                std::vector<unsigned char> storage(sizeof(vst::VstEvents) + pointers.size() * sizeof(vst::VstEvent*));
                auto* list = reinterpret_cast<vst::VstEvents*>(storage.data());
                list->numEvents = count;
                std::copy(pointers.begin(), pointers.end(), list->events);
                effect->dispatcher(effect, vst::effProcessEvents, 0, 0, list, 0.0f);
                break;
            }
            case 9: {  // a new sample rate
                flush();
                host.rate = kRates[bytes.u8() % std::size(kRates)];
                effect->dispatcher(effect, vst::effMainsChanged, 0, 0, nullptr, 0.0f);
                resume();
                break;
            }
            case 10: {  // a program change, in range or not
                flush();
                effect->dispatcher(effect, vst::effSetProgram, 0, static_cast<int>(bytes.u8() % 20) - 2, nullptr, 0.0f);
                break;
            }
            case 11: {  // the signal moves to the other input
                flush();
                rightInput = !rightInput;
                break;
            }
        }
        if (pending.size() >= static_cast<std::size_t>(kMaxBlock) * 4) flush();
    }

    /// Processes the samples rendered so far in blocks of the current size
    /// (0 means: one empty block, then the samples in blocks of the largest size).
    void flush() {
        if (blockSize == 0) process(0);
        std::size_t done = 0;
        while (done < pending.size()) {
            const std::size_t size = static_cast<std::size_t>(blockSize ? blockSize : kMaxBlock);
            const int length = static_cast<int>(std::min(size, pending.size() - done));
            process(length, done);
            done += static_cast<std::size_t>(length);
        }
        pending.clear();
    }

    void process(int length, std::size_t from = 0) {
        const std::size_t n = static_cast<std::size_t>(length);
        silent.assign(n, 0.0f);
        signal.assign(pending.begin() + static_cast<std::ptrdiff_t>(from),
                      pending.begin() + static_cast<std::ptrdiff_t>(from + n));
        outLeft.assign(n, 12345.0f);
        outRight.assign(n, 12345.0f);
        float* inputs[2] = {rightInput ? silent.data() : signal.data(), rightInput ? signal.data() : silent.data()};
        float* outputs[2] = {outLeft.data(), outRight.data()};
        host.blockLength = length;
        host.processing = true;
        effect->processReplacing(effect, inputs, outputs, length);
        host.processing = false;
        for (std::size_t i = 0; i < n; ++i) {
            const float zero = 0.0f;
            if (std::memcmp(&outLeft[i], &zero, sizeof zero) != 0 || std::memcmp(&outRight[i], &zero, sizeof zero) != 0)
                finding("an output sample that is not 0.0");
        }
    }

    Host host;
    VstTriggerPlugin* plugin = nullptr;
    vst::AEffect* effect = nullptr;
    std::vector<float> pending, signal, silent, outLeft, outRight;
    std::size_t rendered = 0;
    int blockSize = 512;
    bool rightInput = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes bytes(data, size);
    Driver driver;
    driver.run(bytes);
    return 0;
}

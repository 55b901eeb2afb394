// What a host sees of the built plug-in, written as text so that the builds
// for Linux, 32-bit and 64-bit Windows can be compared line for line: the
// identity, every parameter and program, and the events and automation of a
// recording played at several sample rates and block partitions. Floats are
// written as their bits.
//
//   host_transcript PLUGIN RECORDING.wav [--x87-precision 24|53] [--flush-to-zero]
//   host_transcript --defaults PLUGIN      (Windows) the defaults file under ProgramData
//
// The options set the host's floating-point state before the plug-in is
// loaded, as a host may leave it: the x87 precision control (32-bit Windows)
// and the SSE flush-to-zero and denormals-are-zero flags.
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <xmmintrin.h>
#ifdef _WIN32
#include <float.h>
#include <windows.h>
#endif

#include "tests/common/random.h"
#include "tests/host/test_host.h"
#ifdef _WIN32
#include "core/defaults_store.h"
#include "platform/files.h"
#endif

namespace {

using testhost::TestHost;

constexpr int kDefaultsLatch = 20;
constexpr int kHitCurve = 7;
constexpr int kSsNote = 13;

std::string bits(float value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", std::bit_cast<std::uint32_t>(value));
    return text;
}

/// The first channel of a 16-bit PCM WAV file as floats; empty on failure.
std::vector<float> readWav(const char* path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto word = [&bytes](std::size_t at, int size) {
        std::uint32_t value = 0;
        for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes[at + static_cast<std::size_t>(i)];
        return value;
    };
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4))
        return {};
    unsigned channels = 0, bitsPerSample = 0;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::uint32_t size = word(at + 4, 4);
        if (size > bytes.size() - at - 8) return {};
        if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && size >= 16) {
            if (word(at + 8, 2) != 1) return {};  // PCM only
            channels = word(at + 10, 2);
            bitsPerSample = word(at + 22, 2);
        } else if (std::memcmp(bytes.data() + at, "data", 4) == 0 && channels > 0 && bitsPerSample == 16) {
            std::vector<float> samples;
            for (std::size_t p = at + 8; p + 2 * channels <= at + 8 + size; p += 2 * channels)
                samples.push_back(static_cast<float>(static_cast<std::int16_t>(word(p, 2))) / 32768.0f);
            return samples;
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

void identity(TestHost& host) {
    const vst::AEffect& e = *host.effect();
    std::printf("entry %s\nmagic %08x id %s version %d flags %08x\n", host.entryName().c_str(),
                static_cast<unsigned>(e.magic), testhost::fourCharString(e.uniqueID).c_str(), e.version,
                static_cast<unsigned>(e.flags));
    std::printf("params %d programs %d inputs %d outputs %d delay %d\n", e.numParams, e.numPrograms, e.numInputs,
                e.numOutputs, e.initialDelay);
    for (vst::VstInt32 opcode : {vst::effGetEffectName, vst::effGetVendorString, vst::effGetProductString})
        std::printf("text %d \"%s\"\n", opcode, host.textRequest(opcode).text().c_str());
    std::printf("vendor version %ld vst %ld\n", static_cast<long>(host.dispatch(vst::effGetVendorVersion)),
                static_cast<long>(host.dispatch(vst::effGetVstVersion)));
    for (const char* capability : {"sendVstEvents", "sendVstMidiEvent", "receiveVstEvents", "receiveVstMidiEvent"})
        std::printf("canDo %s %ld\n", capability, static_cast<long>(host.canDo(capability)));
}

void parameters(TestHost& host) {
    const int count = host.effect()->numParams;
    for (int index = 0; index < count; ++index) {
        std::printf("param %d \"%s\" \"%s\" %s \"%s\"\n", index, host.parameterName(index).c_str(),
                    host.parameterLabel(index).c_str(), bits(host.getParameter(index)).c_str(),
                    host.parameterDisplay(index).c_str());
    }
    // Values as the host sets them, read back and shown (the velocity,
    // curve and note mappings), on a program of their own.
    host.dispatch(vst::effSetProgram, 0, 15);
    for (int index : {0, 5, 6, 7, 8, 12, 13, 23, 24, 27, 28}) {
        for (float value : {0.0f, 0.1f, 0.33f, 0.5f, 0.77f, 1.0f}) {
            host.setParameter(index, value);
            std::printf("set %d %s -> %s \"%s\"\n", index, bits(value).c_str(), bits(host.getParameter(index)).c_str(),
                        host.parameterDisplay(index).c_str());
        }
    }
}

void programs(TestHost& host) {
    const int count = host.effect()->numPrograms;
    for (int program = 0; program < count; ++program) {
        host.dispatch(vst::effSetProgram, 0, program);
        std::string values;
        for (int index = 0; index < host.effect()->numParams; ++index) values += " " + bits(host.getParameter(index));
        std::printf("program %d \"%s\"%s\n", program, host.programName().c_str(), values.c_str());
    }
}

struct Rendering {
    float rate;
    std::vector<int> blocks;
    std::size_t samples;  // 0: the whole recording
};

void render(const char* plugin, const std::vector<float>& recording, const Rendering& r, const char* name) {
    TestHost host(plugin);
    host.setParameter(kDefaultsLatch, 1.0f);  // the machine's defaults file stays out of this
    host.resume(r.rate, r.blocks.front());
    const std::size_t length = r.samples ? std::min(r.samples, recording.size()) : recording.size();
    std::vector<float> left(recording.begin(), recording.begin() + static_cast<std::ptrdiff_t>(length));
    // A weaker copy on the right channel, which only "Swap L & R" would read.
    std::vector<float> right(left.size());
    for (std::size_t i = 0; i < left.size(); ++i) right[i] = left[i] * 0.5f;
    host.clearRecords();
    host.process(left, right, r.blocks);
    std::printf("rendering %s at %g Hz: %zu samples, %lld blocks\n", name, static_cast<double>(r.rate), length,
                host.blocksProcessed());
    for (const testhost::HostEvent& e : host.events())
        std::printf("event %lld %d %02x %d %d %d\n", e.position, e.type, e.status(), e.data1(), e.data2(),
                    static_cast<int>(e.midi.noteOffVelocity));
    for (const testhost::Automation& a : host.automations())
        std::printf("automate %d %s\n", a.index, bits(a.value).c_str());
    std::string values;
    for (int index = 0; index < host.effect()->numParams; ++index) values += " " + bits(host.getParameter(index));
    std::printf("after%s\n", values.c_str());
}

int transcript(const char* plugin, const char* recordingPath) {
    const std::vector<float> recording = readWav(recordingPath);
    if (recording.empty()) {
        std::fprintf(stderr, "cannot read %s\n", recordingPath);
        return 1;
    }
    {
        TestHost host(plugin);
        if (!host.effect()) {
            std::fprintf(stderr, "cannot load %s: %s\n", plugin, host.error().c_str());
            return 1;
        }
        host.setParameter(kDefaultsLatch, 1.0f);
        identity(host);
        programs(host);
        parameters(host);
    }
    testsupport::Random random(18);
    std::vector<int> uneven;
    for (int i = 0; i < 200; ++i) uneven.push_back(1 + static_cast<int>(random.next() % 1500));
    const Rendering renderings[] = {
        {48000.0f, {512}, 0},  {44100.0f, {1}, 300000},      {96000.0f, {4096}, 0},
        {22050.0f, uneven, 0}, {192000.0f, {64, 7, 333}, 0}, {8000.0f, {1000, 24}, 0},
    };
    const char* names[] = {"512", "1", "4096", "uneven", "64-7-333", "1000-24"};
    for (std::size_t i = 0; i < std::size(renderings); ++i) render(plugin, recording, renderings[i], names[i]);
    return 0;
}

#ifdef _WIN32
std::wstring environment(const wchar_t* name) {
    wchar_t value[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(value, length) : std::wstring();
}

std::string fileText(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    std::string text(65536, '\0');
    DWORD read = 0;
    ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &read, nullptr);
    CloseHandle(file);
    text.resize(read);
    return text;
}

int failures = 0;
void check(bool ok, const char* what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what);
    if (!ok) ++failures;
}

/// Saves an instance's settings as "Save Default" does and has a new one
/// take them. Only a click on the panel's button saves, and a host cannot
/// click: the save goes through the plug-in's own defaults store, built into
/// this program for Windows, with the instance's values.
bool saveAndRead(const char* plugin, float curve) {
    {
        TestHost host(plugin);
        if (!host.effect()) return false;
        host.setParameter(kDefaultsLatch, 1.0f);
        host.resume(48000.0f);
        std::vector<float> silence(480);
        host.process(silence, silence, {480});
        host.setParameter(kHitCurve, curve);
        host.process(silence, silence, {480});
        DefaultsRecord record{};
        for (std::size_t line = 0; line < record.size(); ++line)
            record[line] = host.getParameter(kDefaultsFileOrder[line]);
        DefaultsStore store(platform::commonAppDataFolder());
        if (!store.post(record)) return false;
        store.finish();
        if (store.failures() != 0) return false;
        host.close();
    }
    TestHost fresh(plugin);
    if (!fresh.effect()) return false;
    fresh.resume(48000.0f);
    std::vector<float> silence(96000);
    fresh.process(silence, silence, {512});
    return fresh.getParameter(kHitCurve) == curve;
}

/// The defaults file lands below the machine's ProgramData (which the
/// caller may point anywhere through the environment) and is read back; a
/// symbolic link in place of a folder stops both.
int defaultsCheck(const char* plugin) {
    const std::wstring programData = environment(L"ProgramData");
    check(!programData.empty(), "ProgramData is set");
    const std::wstring vendor = programData + L"\\Quarrybell", product = vendor + L"\\Brannowick";
    const std::wstring file = product + L"\\BrannowickFree.dat";
    DeleteFileW(file.c_str());

    check(saveAndRead(plugin, 0.25f), "a new instance takes the saved curve");
    const std::string text = fileText(file);
    check(text.rfind("gain1;", 0) == 0, "the file is in the machine's ProgramData folder");
    check(text.find("hitCurve;0.250000\r\n") != std::string::npos, "the saved curve is in it, with CR LF");
    int lines = 0;
    for (char c : text) lines += c == '\n';
    check(lines == 21, "21 lines");

    // The product folder replaced by a link to a folder of its own.
    const std::wstring elsewhere = programData + L"\\Elsewhere";
    CreateDirectoryW(elsewhere.c_str(), nullptr);
    DeleteFileW(file.c_str());
    RemoveDirectoryW(product.c_str());
    if (CreateSymbolicLinkW(product.c_str(), elsewhere.c_str(),
                            SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
        GetFileAttributesW(product.c_str()) != INVALID_FILE_ATTRIBUTES &&
        (GetFileAttributesW(product.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT)) {
        const std::wstring planted = elsewhere + L"\\BrannowickFree.dat";
        const std::string plantedText = "hitCurve;0.750000\r\n";
        HANDLE out = CreateFileW(planted.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        WriteFile(out, plantedText.data(), static_cast<DWORD>(plantedText.size()), &written, nullptr);
        CloseHandle(out);
        check(!saveAndRead(plugin, 0.125f), "a link in place of a folder is neither read nor written through");
        check(fileText(planted) == plantedText, "the file behind the link is untouched");
        RemoveDirectoryW(product.c_str());
    } else {
        std::printf("skip symbolic links: this system makes no directory links (wine 8 makes none)\n");
    }
    return failures == 0 ? 0 : 1;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::vector<const char*> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--x87-precision" && i + 1 < args.size()) {
#if defined(_WIN32) && !defined(_WIN64)
            const unsigned precision = args[++i] == "24" ? _PC_24 : args[i] == "53" ? _PC_53 : _PC_64;
            _controlfp(precision, _MCW_PC);
#else
            std::fprintf(stderr, "--x87-precision applies to 32-bit Windows only\n");
            return 2;
#endif
        } else if (args[i] == "--flush-to-zero") {
            _mm_setcsr(_mm_getcsr() | 0x8040);  // FTZ and DAZ
#ifdef _WIN32
        } else if (args[i] == "--defaults" && i + 1 < args.size()) {
            return defaultsCheck(args[++i].c_str());
#endif
        } else {
            positional.push_back(argv[i + 1]);
        }
    }
    if (positional.size() != 2) {
        std::fprintf(stderr, "usage: host_transcript PLUGIN RECORDING.wav [--x87-precision 24|53] [--flush-to-zero]\n");
        return 2;
    }
    return transcript(positional[0], positional[1]);
}

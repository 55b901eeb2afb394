// Whatever a host sends, the plug-in neither crashes nor writes past the
// buffers it is given, and it stays usable; its outputs are always silent.
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tests/integration/plugin_fixture.h"

namespace integration {
namespace {

using testhost::TestHost;
using testhost::TextBuffer;

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool allZero(const std::vector<float>& samples) {
    for (float s : samples)
        if (!sameBits(s, 0.0f)) return false;
    return true;
}

/// Every display text, for comparing states.
std::vector<std::string> allDisplays(TestHost& host) {
    std::vector<std::string> texts;
    for (int i = 0; i < kParameterCount; ++i) texts.push_back(host.parameterDisplay(i));
    return texts;
}

/// The checks that a plug-in is still whole after abuse.
void expectUsable(TestHost& host, bool process) {
    ASSERT_NE(host.effect(), nullptr);
    EXPECT_EQ(host.effect()->uniqueID, vst::fourCharCode('K', 'w', 'Z', 'q'));
    EXPECT_EQ(host.textRequest(vst::effGetEffectName).text(), "Brannowick FREE");
    EXPECT_EQ(host.textRequest(vst::effGetVendorString).text(), "Quarrybell");
    for (int index = 0; index < kParameterCount; ++index) {
        SCOPED_TRACE(index);
        EXPECT_TRUE(std::isfinite(host.getParameter(index)));
        const TextBuffer display = host.textRequest(vst::effGetParamDisplay, index);
        if (!display.untouched()) {
            ASSERT_TRUE(display.terminator().has_value());
            EXPECT_LE(*display.terminator(), 8u);
            EXPECT_TRUE(display.untouchedFrom(9));
        }
    }
    if (process) {
        host.resume(44100.0f, 256);
        std::vector<float> signal(3000);
        for (std::size_t i = 0; i < signal.size(); ++i) signal[i] = 0.8f * std::sin(0.05f * static_cast<float>(i));
        const testhost::ProcessResult out = host.process(signal, signal, {256, 17});
        EXPECT_TRUE(allZero(out.left));
        EXPECT_TRUE(allZero(out.right));
    }
}

TEST(Lifetime, LoadAndRelease200TimesInOneProcess) {
    for (int round = 0; round < 200; ++round) {
        TestHost host(kPluginPath);
        ASSERT_NE(host.effect(), nullptr) << "round " << round << ": " << host.error();
        ASSERT_EQ(host.effect()->uniqueID, vst::fourCharCode('K', 'w', 'Z', 'q'));
        host.resume(48000.0f, 128);
        host.setParameter(param::kDefaultsLatch, 1.0f);
        host.setParameter(round % kParameterCount == param::kSaveDefault ? param::kHitCurve : round % kParameterCount,
                          0.7f);
        const testhost::ProcessResult out =
            host.process(std::vector<float>(300, 0.25f), std::vector<float>(300), {128});
        ASSERT_TRUE(allZero(out.left));
        host.suspend();
    }
}

TEST(Lifetime, InstancesKeepSeparateState) {
    TestHost first(kPluginPath);
    TestHost second(kPluginPath);
    ASSERT_NE(first.effect(), nullptr);
    ASSERT_NE(second.effect(), nullptr);
    first.clearRecords();
    second.clearRecords();
    first.setParameter(param::kHitCurve, 0.8f);
    first.dispatch(vst::effSetProgram, 0, 3);
    first.setParameter(param::kAutoInput, 1.0f);
    EXPECT_EQ(second.getParameter(param::kHitCurve), 0.5f);
    EXPECT_EQ(second.dispatch(vst::effGetProgram), 0);
    EXPECT_TRUE(second.automations().empty()) << "callbacks go to the instance's own host";
    EXPECT_EQ(first.automations().size(), 2 * kCalibrationStart.size());
}

// A non-finite value changes nothing at all.
TEST_F(PluginTest, NonFiniteValuesChangeNothing) {
    for (int index = 0; index < kParameterCount; ++index) {
        for (float v : {kNaN, kInfinity, -kInfinity}) {
            SCOPED_TRACE(testing::Message() << "index " << index << " written " << v);
            const auto values = allValues(host);
            const auto displays = allDisplays(host);
            host.setParameter(index, v);
            EXPECT_EQ(allValues(host), values);
            EXPECT_EQ(allDisplays(host), displays);
        }
    }
    EXPECT_TRUE(host.automations().empty());
    expectUsable(host, true);
}

// Finite values far outside 0..1, every conversion to an integer saturating.
TEST(HostileValues, EveryIndexTakesThemAndThePluginStaysUsable) {
    const float values[] = {-1.0f,
                            2.0f,
                            1e30f,
                            -1e30f,
                            std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::lowest(),
                            std::numeric_limits<float>::denorm_min(),
                            kNaN,
                            kInfinity,
                            -kInfinity};
    // "Save Default" raised would make processing write the machine's
    // defaults file, so that instance is checked without processing.
    for (bool withSaveRequest : {false, true}) {
        SCOPED_TRACE(withSaveRequest ? "with save request, not processed" : "processed");
        TestHost host(kPluginPath);
        ASSERT_NE(host.effect(), nullptr);
        host.setParameter(param::kDefaultsLatch, 1.0f);
        for (int index = 0; index < kParameterCount; ++index) {
            for (float v : values) {
                if (index == param::kSaveDefault && v > 0.5f && !withSaveRequest) continue;
                host.setParameter(index, v);
            }
        }
        expectUsable(host, !withSaveRequest);
    }
}

TEST_F(PluginTest, HostileValuesGiveTheFormulasResults) {
    struct Case {
        int index;
        float written;
        const char* display;
    };
    const Case cases[] = {
        {param::kHitMinVel, 1e30f, nullptr}, {param::kSsMaxVel, -1e30f, nullptr},   {param::kScanTime, 2.0f, "18"},
        {param::kScanTime, -1.0f, "-5"},     {param::kHitCurve, 2.0f, "2.000000"},  {param::kHitNote, 1e30f, nullptr},
        {param::kSsNote, -1e30f, nullptr},   {param::kInLScaler, 2.0f, "9.000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "index " << c.index << " written " << c.written);
        host.setParameter(c.index, c.written);
        const TextBuffer shown = host.textRequest(vst::effGetParamDisplay, c.index);
        ASSERT_TRUE(shown.terminator().has_value());
        EXPECT_LE(*shown.terminator(), 8u);
        if (c.display) {
            EXPECT_EQ(shown.text(), c.display);
        }
    }
    EXPECT_EQ(host.getParameter(param::kScanTime), -0.875f) << "(-5 - 2) x 0.125";
    EXPECT_EQ(host.getParameter(param::kHitMaxVel), 1.0f) << "the raised partner stays at 127";
    EXPECT_EQ(host.getParameter(param::kSsMinVel), 0.0f) << "the lowered partner stays at 1";
}

// Texts a host asks for stay within the interface's lengths: the terminator
// comes early enough and nothing after the allowed length is touched.
TEST_F(PluginTest, TextsStayWithinTheirLengths) {
    struct Request {
        const char* what;
        vst::VstInt32 opcode;
        int index;
        std::size_t longest;  // characters, terminator not counted
    };
    std::vector<Request> requests = {
        {"effect name", vst::effGetEffectName, 0, 32},
        {"vendor", vst::effGetVendorString, 0, 32},
        {"product", vst::effGetProductString, 0, 32},
        {"program name", vst::effGetProgramName, 0, 24},
    };
    for (int index = -1; index <= kParameterCount; ++index) {
        requests.push_back({"parameter name", vst::effGetParamName, index, 12});
        requests.push_back({"parameter label", vst::effGetParamLabel, index, 8});
        requests.push_back({"parameter display", vst::effGetParamDisplay, index, 8});
    }
    for (int index = 0; index < kProgramCount; ++index)
        requests.push_back({"indexed program name", vst::effGetProgramNameIndexed, index, 24});

    auto checkAll = [&](const char* state) {
        for (const Request& request : requests) {
            SCOPED_TRACE(testing::Message() << state << ", " << request.what << " " << request.index);
            const TextBuffer text = host.textRequest(request.opcode, request.index);
            if (text.untouched()) continue;
            ASSERT_TRUE(text.terminator().has_value());
            EXPECT_LE(*text.terminator(), request.longest);
            EXPECT_TRUE(text.untouchedFrom(request.longest + 1));
        }
    };
    checkAll("at start");

    // Long names in every program, and values that make long display texts.
    const std::string longName(40, 'N');
    std::vector<char> name(longName.begin(), longName.end());
    name.push_back(0);
    for (int program = kProgramCount - 1; program >= 0; --program) {
        host.dispatch(vst::effSetProgram, 0, program);
        host.dispatch(vst::effSetProgramName, 0, 0, name.data());
    }
    for (int index : {param::kHitMinVel, param::kSsMaxVel, param::kScanTime, param::kHitNote})
        host.setParameter(index, -1e30f);
    for (int index : {param::kInLScaler, param::kSsScaler, param::kHitCurve, param::kSsCurve, param::kHitDecay})
        host.setParameter(index, 1e30f);
    checkAll("long names, huge values");
    for (int index : {param::kInLScaler, param::kSsScaler, param::kHitCurve, param::kSsCurve, param::kHitDecay})
        host.setParameter(index, -1234.5678f);
    checkAll("negative values");
    EXPECT_EQ(host.programName(), longName.substr(0, 24));
}

TEST_F(PluginTest, OutputsAreSilentForAnyInput) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    const std::size_t frames = 5000;
    struct Input {
        const char* what;
        std::vector<float> left, right;
    };
    std::vector<Input> inputs;
    inputs.push_back({"silence", std::vector<float>(frames), std::vector<float>(frames)});
    Input sine{"full-scale sine", {}, {}}, noisy{"noise", {}, {}}, square{"square", {}, {}};
    for (std::size_t i = 0; i < frames; ++i) {
        sine.left.push_back(std::sin(0.03f * static_cast<float>(i)));
        sine.right.push_back(-sine.left.back());
        noisy.left.push_back(noise(random));
        noisy.right.push_back(noise(random));
        square.left.push_back((i / 40) % 2 ? 1.0f : -1.0f);
        square.right.push_back(0.0f);
    }
    inputs.push_back(std::move(sine));
    inputs.push_back(std::move(noisy));
    inputs.push_back(std::move(square));
    inputs.push_back({"DC above full scale", std::vector<float>(frames, 3.0f), std::vector<float>(frames, -3.0f)});
    inputs.push_back({"huge", std::vector<float>(frames, 1e30f), std::vector<float>(frames, -1e30f)});
    inputs.push_back({"denormal", std::vector<float>(frames, std::numeric_limits<float>::denorm_min()),
                      std::vector<float>(frames, -std::numeric_limits<float>::denorm_min())});
    inputs.push_back({"NaN", std::vector<float>(frames, kNaN), std::vector<float>(frames, kNaN)});
    inputs.push_back({"infinity", std::vector<float>(frames, kInfinity), std::vector<float>(frames, -kInfinity)});

    const std::vector<std::vector<int>> blockings = {{1}, {64}, {512}, {4096}, {37, 0, 1000, 3}};
    host.setParameter(param::kDefaultsLatch, 1.0f);
    host.resume(44100.0f, 512);
    for (bool swapped : {false, true}) {
        host.setParameter(param::kSwapLR, swapped ? 1.0f : 0.0f);
        for (const Input& input : inputs) {
            for (const std::vector<int>& blocks : blockings) {
                SCOPED_TRACE(testing::Message()
                             << input.what << (swapped ? ", swapped" : "") << ", first block " << blocks.front());
                const testhost::ProcessResult out = host.process(input.left, input.right, blocks);
                EXPECT_TRUE(allZero(out.left));
                EXPECT_TRUE(allZero(out.right));
            }
        }
    }
    expectUsable(host, false);
}

TEST_F(PluginTest, ProcessingBeforeResumeIsSilentToo) {
    host.setParameter(param::kDefaultsLatch, 1.0f);
    const std::vector<float> signal(2000, 0.5f);
    const testhost::ProcessResult out = host.process(signal, signal, {100});
    EXPECT_TRUE(allZero(out.left));
    EXPECT_TRUE(allZero(out.right));
}

// A host may send more MIDI in one block than the plug-in keeps room for.
TEST_F(PluginTest, FloodOfIncomingMidiIsTakenSafely) {
    host.setParameter(param::kDefaultsLatch, 1.0f);
    host.resume(44100.0f, 256);
    std::vector<vst::VstMidiEvent> flood(200);
    for (std::size_t i = 0; i < flood.size(); ++i) {
        flood[i].type = vst::kVstMidiType;
        flood[i].byteSize = sizeof(vst::VstMidiEvent);
        flood[i].deltaFrames = static_cast<vst::VstInt32>(i % 256);
        flood[i].midiData[0] = static_cast<char>(i % 2 ? 0x80 : 0x90);
        flood[i].midiData[1] = static_cast<char>(i % 128);
        flood[i].midiData[2] = 100;
    }
    for (int round = 0; round < 4; ++round) {
        host.sendMidi(flood);
        host.sendMidi({});
        const testhost::ProcessResult out = host.process(std::vector<float>(256), std::vector<float>(256), {256});
        EXPECT_TRUE(allZero(out.left));
    }
    for (const testhost::HostEvent& event : host.events()) {
        EXPECT_EQ(event.type, vst::kVstMidiType);
        EXPECT_GE(event.deltaFrames, 0);
        EXPECT_LT(event.deltaFrames, 256);
    }
    expectUsable(host, true);
}

}  // namespace
}  // namespace integration

// Shared pieces of the tests that load the built plug-in through the test host.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "tests/host/test_host.h"

namespace integration {

inline constexpr const char* kPluginPath = BRANNOWICK_PLUGIN_PATH;
inline constexpr int kParameterCount = 31;
inline constexpr int kProgramCount = 16;

/// Parameter indices, named after the host names.
namespace param {
inline constexpr int kInLScaler = 0;
inline constexpr int kAutoInput = 1;
inline constexpr int kPhaseL = 2;
inline constexpr int kSwapLR = 3;
inline constexpr int kHitOnOff = 4;
inline constexpr int kHitMinVel = 5;
inline constexpr int kHitMaxVel = 6;
inline constexpr int kHitCurve = 7;
inline constexpr int kHitNote = 8;
inline constexpr int kSsOnOff = 9;
inline constexpr int kSsMinVel = 10;
inline constexpr int kSsMaxVel = 11;
inline constexpr int kSsCurve = 12;
inline constexpr int kSsNote = 13;
inline constexpr int kGuiVu = 17;
inline constexpr int kSaveDefault = 19;
inline constexpr int kDefaultsLatch = 20;  // unnamed
inline constexpr int kPreset = 21;
inline constexpr int kReset = 22;
inline constexpr int kSsScaler = 23;
inline constexpr int kShortSs = 24;
inline constexpr int kLongSs = 25;
inline constexpr int kNoiseThreshold = 26;  // "Internal"
inline constexpr int kHitDecay = 27;
inline constexpr int kScanTime = 28;
inline constexpr int kRingLimit = 29;  // "Internal"
inline constexpr int kDebug = 30;
}  // namespace param

/// The normalised value that reads back for velocity n: (n - 1) / 126 as a float.
inline float velocityValue(int n) { return static_cast<float>((n - 1) / 126.0); }
/// The normalised value of note n: n / 127 as a float.
inline float noteValue(int n) { return static_cast<float>(n / 127.0); }

/// What the host receives when "Auto Input" is switched on: the start of a calibration.
inline const std::vector<testhost::Automation> kCalibrationStart = {
    {param::kRingLimit, 0.0f}, {param::kShortSs, 0.0f},   {param::kLongSs, 0.0f},   {param::kScanTime, 0.0f},
    {param::kHitDecay, 0.02f}, {param::kInLScaler, 1.0f}, {param::kSsScaler, 1.0f},
};

/// Every parameter value as getParameter answers it.
inline std::array<float, kParameterCount> allValues(testhost::TestHost& host) {
    std::array<float, kParameterCount> values{};
    for (int i = 0; i < kParameterCount; ++i) values[static_cast<std::size_t>(i)] = host.getParameter(i);
    return values;
}

/// A freshly loaded plug-in whose start-up callbacks have been forgotten.
class PluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host.loaded()) << host.error();
        ASSERT_NE(host.effect(), nullptr);
        host.clearRecords();
    }

    void selectProgram(int program) { host.dispatch(vst::effSetProgram, 0, program); }
    int currentProgram() { return static_cast<int>(host.dispatch(vst::effGetProgram)); }

    testhost::TestHost host{kPluginPath};
};

}  // namespace integration

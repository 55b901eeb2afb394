// The plug-in's parameter indices as a host sees them (its VST interface,
// which does not change with the engine's insides).
#pragma once

namespace converter::param {

enum : int {
    kInputScaler = 0,
    kAutoInput = 1,
    kPhase = 2,
    kSwap = 3,
    kHitOn = 4,
    kHitMinVel = 5,
    kHitMaxVel = 6,
    kHitCurve = 7,
    kHitNote = 8,
    kSsOn = 9,
    kSsMinVel = 10,
    kSsMaxVel = 11,
    kSsCurve = 12,
    kSsNote = 13,
    kDefaultsLatch = 20,  // unnamed: set when the instance's settings were restored
    kSsScaler = 23,
    kShortSs = 24,
    kLongSs = 25,
    kNoiseThreshold = 26,
    kHitDecay = 27,
    kScanTime = 28,
    kRingLimit = 29,
    kDebug = 30,
    kCount = 31,
};

}  // namespace converter::param

// The plug-in's parameter indices, as a host sees them.
#pragma once

enum ParameterIndex : int {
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
    kGuiHit = 14,
    kGuiSs = 15,
    kGuiReset = 16,
    kGuiVu = 17,
    kGuiClip = 18,
    kSaveDefault = 19,
    kDefaultsLatch = 20,  // unnamed: the defaults file was applied or the host restored the settings
    kPreset = 21,
    kReset = 22,
    kSsScaler = 23,
    kShortSs = 24,
    kLongSs = 25,
    kNoiseThreshold = 26,
    kHitDecay = 27,
    kScanTime = 28,
    kRingLimit = 29,
    kDebug = 30,
};

constexpr int kParameterCount = 31;

/// The parameters the editor shows, pushed to the host again after a reset.
constexpr int kShownParameterCount = kSaveDefault + 1;

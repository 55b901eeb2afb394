#include "converter/summary.h"

#include <algorithm>
#include <cstdio>

#include "converter/outputs.h"
#include "core/parameter_ids.h"

namespace converter {

namespace {

void count(StrokeCount& stroke, int velocity) {
    stroke.minVelocity = stroke.count == 0 ? velocity : std::min(stroke.minVelocity, velocity);
    stroke.maxVelocity = stroke.count == 0 ? velocity : std::max(stroke.maxVelocity, velocity);
    ++stroke.count;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

/// What a user types for the setting: the host's display text where it has
/// one, otherwise the unit the value stands for.
std::string shownValue(const FinalSetting& setting) {
    char text[64];
    switch (setting.index) {
        case kShortSs:
        case kLongSs:
            std::snprintf(text, sizeof text, "%.1f ms", static_cast<double>(setting.value) * 1000.0);
            return text;
        case kNoiseThreshold:
            std::snprintf(text, sizeof text, "%.6f (raw level)", static_cast<double>(setting.value));
            return text;
        case kRingLimit:
            std::snprintf(text, sizeof text, "%.3f", static_cast<double>(setting.value) * 1000.0);
            return text;
        default:
            return trimmed(setting.display);
    }
}

const char* settingLabel(int index) {
    switch (index) {
        case kInputScaler:
            return "gain";
        case kNoiseThreshold:
            return "noise threshold";
        case kHitDecay:
            return "hit decay";
        case kScanTime:
            return "scan time";
        case kShortSs:
            return "side-stick window from";
        case kLongSs:
            return "side-stick window to";
        case kSsScaler:
            return "side-stick scaler";
        case kRingLimit:
            return "ringing limit";
        default:
            return "";
    }
}

std::string velocityRange(const StrokeCount& stroke) {
    if (stroke.count == 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%d to %d", stroke.minVelocity, stroke.maxVelocity);
    return text;
}

}  // namespace

Summary summarise(const std::string& input, const Conversion& conversion) {
    Summary summary;
    summary.input = input;
    summary.sampleRate = conversion.sampleRate;
    summary.seconds = conversion.sampleRate > 0 ? static_cast<double>(conversion.frames) / conversion.sampleRate : 0.0;
    for (const NoteEvent& event : conversion.events) {
        const bool noteOn = (event.status & 0xF0) == 0x90 && event.velocity > 0;
        if (!noteOn) {
            if ((event.status & 0xF0) != 0x80 && (event.status & 0xF0) != 0x90) ++summary.otherEvents;
            continue;
        }
        switch (event.kind) {
            case EventClass::HeadHit:
                count(summary.headHits, event.velocity);
                break;
            case EventClass::SideStick:
                count(summary.sideSticks, event.velocity);
                break;
            case EventClass::Diagnostic:
                ++summary.diagnosticNotes;
                continue;
            case EventClass::Other:
                ++summary.otherEvents;
                continue;
        }
        ++summary.histogram[static_cast<std::size_t>(std::clamp((event.velocity - 1) / 16, 0, 7))];
    }
    const int strokes = summary.headHits.count + summary.sideSticks.count;
    summary.strokesPerSecond = summary.seconds > 0 ? strokes / summary.seconds : 0.0;
    return summary;
}

std::string summaryText(const Summary& summary, const Conversion& conversion) {
    std::string out;
    char line[256];
    std::snprintf(line, sizeof line, "%s: %.2f s at %.0f Hz\n", summary.input.c_str(), summary.seconds,
                  summary.sampleRate);
    out += line;
    std::snprintf(line, sizeof line, "  head hits   %5d   velocity %s\n", summary.headHits.count,
                  velocityRange(summary.headHits).c_str());
    out += line;
    std::snprintf(line, sizeof line, "  side-sticks %5d   velocity %s\n", summary.sideSticks.count,
                  velocityRange(summary.sideSticks).c_str());
    out += line;
    if (summary.diagnosticNotes > 0) {
        std::snprintf(line, sizeof line, "  diagnostic  %5d   (\"Debug\" notes)\n", summary.diagnosticNotes);
        out += line;
    }
    std::snprintf(line, sizeof line, "  strokes per second %.2f\n", summary.strokesPerSecond);
    out += line;
    if (!summary.midiTiming.empty()) out += "  MIDI file at " + summary.midiTiming + "\n";
    out += "  velocities:\n";
    const int most = std::max(1, *std::max_element(summary.histogram.begin(), summary.histogram.end()));
    for (std::size_t bin = 0; bin < summary.histogram.size(); ++bin) {
        const int low = static_cast<int>(bin) * 16 + 1;
        const int high = std::min(127, low + 15);
        const int bar = (summary.histogram[bin] * 40 + most - 1) / most;
        std::snprintf(line, sizeof line, "    %3d-%3d %5d%s%s\n", low, high, summary.histogram[bin], bar > 0 ? " " : "",
                      std::string(static_cast<std::size_t>(bar), '#').c_str());
        out += line;
    }
    out += "  settings at the end (host name: value as shown; normalised):\n";
    for (const FinalSetting& setting : conversion.finalSettings) {
        std::snprintf(line, sizeof line, "    %-24s %-12s %-22s %.6f\n", settingLabel(setting.index),
                      (setting.name + ":").c_str(), shownValue(setting).c_str(), static_cast<double>(setting.value));
        out += line;
    }
    return out;
}

std::string summaryJson(const Summary& summary, const Conversion& conversion) {
    std::string out = "{\"input\":" + jsonString(summary.input);
    char text[256];
    std::snprintf(text, sizeof text, ",\"seconds\":%.6f,\"sampleRate\":%.0f", summary.seconds, summary.sampleRate);
    out += text;
    auto stroke = [&](const char* name, const StrokeCount& count) {
        std::snprintf(text, sizeof text, ",\"%s\":{\"count\":%d,\"minVelocity\":%d,\"maxVelocity\":%d}", name,
                      count.count, count.minVelocity, count.maxVelocity);
        out += text;
    };
    stroke("headHits", summary.headHits);
    stroke("sideSticks", summary.sideSticks);
    std::snprintf(text, sizeof text, ",\"diagnosticNotes\":%d,\"strokesPerSecond\":%.6f,\"histogram\":[",
                  summary.diagnosticNotes, summary.strokesPerSecond);
    out += text;
    for (std::size_t bin = 0; bin < summary.histogram.size(); ++bin) {
        if (bin) out += ',';
        out += std::to_string(summary.histogram[bin]);
    }
    out += "]";
    if (!summary.midiTiming.empty()) out += ",\"midiTiming\":" + jsonString(summary.midiTiming);
    out += ",\"settings\":[";
    bool first = true;
    for (const FinalSetting& setting : conversion.finalSettings) {
        std::snprintf(text, sizeof text, "%s{\"index\":%d,\"name\":", first ? "" : ",", setting.index);
        out += text;
        out += jsonString(setting.name) + ",\"display\":" + jsonString(trimmed(setting.display)) +
               ",\"shown\":" + jsonString(shownValue(setting));
        std::snprintf(text, sizeof text, ",\"value\":%.9g}", static_cast<double>(setting.value));
        out += text;
        first = false;
    }
    return out + "]}\n";
}

}  // namespace converter

// The picture of a conversion: the channel the plug-in read, every stroke
// marked at its time in the colour of its class with its velocity, and the
// noise threshold and the decaying retrigger mask over the signal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "converter/conversion.h"

namespace converter {

struct PlotRange {
    double from = 0.0;  // seconds
    double to = 0.0;
};

/// One strip of the picture: a time span drawn across a rectangle.
struct PlotRow {
    double from, to;  // seconds
    int left, top, width, height;
    double xOf(double seconds) const { return left + (seconds - from) / (to - from) * width; }
    /// Centre line of the stroke markers.
    int markerY() const { return top + 12; }
};

struct PlotLayout {
    int width = 0;
    int height = 0;
    /// The first row shows the whole range; the rest, when the range is long,
    /// show it in pieces of at most a few seconds' detail each.
    std::vector<PlotRow> rows;
};

/// Rows for a range: an overview, then, for a range over 12 s, up to 8 zoomed
/// rows of equal length, each at most 10 s where that takes no more rows.
PlotLayout plotLayout(const PlotRange& range);

/// Marker colours, as 0xRRGGBB.
constexpr std::uint32_t kHeadHitColour = 0x1F5FD0;
constexpr std::uint32_t kSideStickColour = 0x20A040;
constexpr std::uint32_t kDiagnosticColour = 0x9A9A9A;
constexpr int kMarkerRadius = 4;

/// The picture as PNG bytes; empty with `error` set on failure.
std::string plotPng(const Conversion& conversion, const PlotRange& range, const std::string& title, std::string& error);

}  // namespace converter

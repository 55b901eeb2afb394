// The picture of a conversion: the channel the plug-in read as a level in
// dBFS, the noise threshold and the decaying retrigger mask as levels on the
// same axis, every stroke marked at its time in the colour of its class with
// its velocity and the reason for its class, the candidates the detector
// dropped with their reason, double triggers, and the time before the
// detector armed. Long recordings are drawn as pages at one readable scale,
// from a reduced copy of the recording, so that memory stays small whatever
// the length.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "converter/conversion.h"

namespace converter {

struct PlotRange {
    double from = 0.0;  // seconds
    double to = 0.0;
};

/// The level axis, from the floor up to full scale.
constexpr double kFloorDb = -96.0;

/// One strip of the picture: a time span drawn across a rectangle.
struct PlotRow {
    double from, to;  // seconds
    int left, top, width, height;
    double xOf(double seconds) const { return left + (seconds - from) / (to - from) * width; }
    /// Centre line of the stroke markers.
    int markerY() const { return top + 12; }
    /// Top of the level area, where 0 dBFS lies; kFloorDb lies at the bottom.
    int levelTop() const { return top + 64; }
    double yOfDb(double db) const;
};

struct PlotLayout {
    int width = 0;
    int height = 0;
    /// The first row shows the whole page; the rest, when the page is long,
    /// show it in pieces of at most a few seconds' detail each.
    std::vector<PlotRow> rows;
};

/// Rows for a range: an overview, then, for a range over 12 s, up to 8 zoomed
/// rows of equal length, each at most 10 s where that takes no more rows.
PlotLayout plotLayout(const PlotRange& range);

/// The pages of a range: one for up to 80 s, else pages of 60 s (an overview
/// and six rows of 10 s each), the last one shorter.
std::vector<PlotRange> plotPages(const PlotRange& range);

/// Marker colours, as 0xRRGGBB.
constexpr std::uint32_t kHeadHitColour = 0x1F5FD0;
constexpr std::uint32_t kSideStickColour = 0x20A040;
constexpr std::uint32_t kDiagnosticColour = 0x9A9A9A;
constexpr std::uint32_t kDroppedColour = 0xC0207A;
constexpr std::uint32_t kNoiseColour = 0xE08A00;
constexpr std::uint32_t kMaskColour = 0xD02030;
constexpr int kMarkerRadius = 4;

/// Two strokes closer than this cannot both have been played.
constexpr double kDoubleTriggerMs = 15.0;

/// The recording reduced to what the picture draws, in columns of a fixed
/// number of samples: each column's loudest sample and the detector's levels.
class PlotColumns {
public:
    /// Columns of `samplesPerColumn` samples from sample `from` on, for at
    /// most `to` samples (the end of the picture's range).
    PlotColumns(std::int64_t from, std::int64_t to, double samplesPerColumn);

    /// Samples of the channel the plug-in reads, from sample `start` on.
    void addSamples(std::int64_t start, const float* samples, std::int64_t count);
    /// The detector's levels at sample `at`.
    void addProbe(std::int64_t at, const Probe& probe);

    /// Loudest |sample| and the levels over the samples [begin, end), in raw
    /// units; onset NaN where no onset was looked for there.
    struct Levels {
        float peak = 0.0f;
        float noise = NAN;
        float onset = NAN;
        bool any = false;
    };
    Levels over(std::int64_t begin, std::int64_t end) const;
    std::size_t count() const { return peaks.size(); }
    /// Column `index` alone, and where its loudest sample lies.
    Levels at(std::size_t index) const;
    std::int64_t peakOf(std::size_t index) const;
    /// The first sample at which the detector looked for onsets; -1 if never.
    std::int64_t armedAt() const { return armed; }
    double samplesPerColumn() const { return perColumn; }

private:
    std::int64_t first, last;
    double perColumn;
    std::vector<float> peaks, noises, onsets;
    std::vector<std::int64_t> peakSamples;  // where each column's loudest sample lies
    std::int64_t armed = -1;
};

/// What the picture (and the label exports) say at one time.
struct PlotMark {
    enum class Kind { HeadHit, SideStick, Dropped, DoubleTrigger };
    Kind kind;
    std::int64_t sample;
    int velocity = 0;    // strokes only
    std::string reason;  // "down", "up 1.8 ms", "mask", "crosstalk", "8 ms after", ...
};

/// The strokes of `events` (the plug-in's notes) with the reasons the
/// diagnostic notes of the same recording give (`diagnostics`, from a run
/// with "Debug" on), the candidates they show as dropped, double triggers,
/// and the rises of the signal that the retrigger mask or the noise threshold
/// kept from starting a stroke. In time order.
std::vector<PlotMark> plotMarks(const std::vector<NoteEvent>& events, const std::vector<NoteEvent>& diagnostics,
                                const PlotColumns& columns, double sampleRate);

/// What the title says beside the name: the settings and the counts.
std::string plotSummary(const Conversion& conversion, const std::vector<PlotMark>& marks);

/// Draws the pages of `range` and hands the bytes to `write` as they are
/// made: a PNG for one page, a PDF with one page each for `pdf`. False with
/// `error` set on failure.
bool drawPicture(const Conversion& conversion, const PlotColumns& columns, const std::vector<PlotMark>& marks,
                 const PlotRange& range, const std::string& title, bool pdf,
                 const std::function<bool(const char*, std::size_t)>& write, std::string& error);

/// The marks as an Audacity label track (start, end and label, tab separated)
/// and as a Sonic Visualiser annotation layer (.svl).
std::string audacityLabels(const std::vector<PlotMark>& marks, double sampleRate);
std::string sonicVisualiserLayer(const std::vector<PlotMark>& marks, double sampleRate, std::int64_t frames,
                                 const std::string& name);

}  // namespace converter

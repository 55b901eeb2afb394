#include "converter/plot.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>

#include "converter/outputs.h"
#include "core/parameter_ids.h"

namespace converter {

namespace {

constexpr int kWidth = 1800;
constexpr int kLeftMargin = 78;  // room for the dBFS labels
constexpr int kRightMargin = 30;
constexpr int kTitleHeight = 84;
constexpr int kOverviewHeight = 190;
constexpr int kRowHeight = 250;
constexpr int kRowGap = 34;
constexpr double kShortestZoom = 10.0;  // seconds
constexpr int kMostZoomRows = 8;
constexpr double kLongestPage = 80.0;  // seconds on one page
constexpr double kPageSeconds = 60.0;
constexpr double kDbStep = 12.0;

// Diagnostic note numbers, as the engine sends them.
constexpr int kNegativeOnset = 1;
constexpr int kPositiveOnset = 2;
constexpr int kRestartAboveStrike = 6;
constexpr int kEmitStart = 10;
constexpr int kEmitEnd = 11;
constexpr int kDroppedAsRinging = 13;
constexpr int kPolarityChange = 14;

void colour(cairo_t* cr, std::uint32_t rgb, double alpha = 1.0) {
    cairo_set_source_rgba(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, alpha);
}

std::uint32_t markColour(PlotMark::Kind kind) {
    switch (kind) {
        case PlotMark::Kind::HeadHit:
            return kHeadHitColour;
        case PlotMark::Kind::SideStick:
            return kSideStickColour;
        case PlotMark::Kind::Dropped:
        case PlotMark::Kind::DoubleTrigger:
            return kDroppedColour;
    }
    return kDiagnosticColour;
}

double niceStep(double span, int wanted) {
    const double raw = span / wanted;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double factor : {1.0, 2.0, 5.0, 10.0})
        if (raw <= factor * power) return factor * power;
    return 10.0 * power;
}

double dbOf(double level) { return level > 0.0 ? 20.0 * std::log10(level) : -1e9; }

bool isNoteOn(const NoteEvent& event) { return (event.status & 0xF0) == 0x90 && event.velocity > 0; }

/// Texts laid out on a few lines so that none overlaps another: each goes on
/// the first line where it fits after the last text there, or is left out.
class LabelLines {
public:
    LabelLines(int lines, double top, double spacing)
        : ends(static_cast<std::size_t>(lines), -1e9), top(top), spacing(spacing) {}
    /// The baseline for a text from `x` of `width`, or NaN when no line has room.
    double place(double x, double width) {
        for (std::size_t line = 0; line < ends.size(); ++line)
            if (x >= ends[line] + 3) {
                ends[line] = x + width;
                return top + spacing * static_cast<double>(line);
            }
        return NAN;
    }

private:
    std::vector<double> ends;
    double top, spacing;
};

struct Painter {
    cairo_t* cr;
    const Conversion& conversion;
    const PlotColumns& columns;
    const std::vector<PlotMark>& marks;

    double sampleRate() const { return conversion.sampleRate; }

    void text(double x, double y, const std::string& words) {
        cairo_move_to(cr, x, y);
        cairo_show_text(cr, words.c_str());
    }
    double widthOf(const std::string& words) {
        cairo_text_extents_t extents;
        cairo_text_extents(cr, words.c_str(), &extents);
        return extents.x_advance;
    }

    void row(const PlotRow& row, bool overview) {
        const double levelTop = row.levelTop();
        const double bottom = row.top + row.height;

        colour(cr, 0xFFFFFF);
        cairo_rectangle(cr, row.left, row.top, row.width, row.height);
        cairo_fill(cr);
        colour(cr, 0xF4F6FA);
        cairo_rectangle(cr, row.left, levelTop, row.width, bottom - levelTop);
        cairo_fill(cr);

        // Before the detector armed: no stroke can be found there.
        const double armed = columns.armedAt() < 0 ? row.to : static_cast<double>(columns.armedAt()) / sampleRate();
        if (armed > row.from) {
            const double x0 = row.left, x1 = std::min(row.xOf(std::min(armed, row.to)), double(row.left + row.width));
            colour(cr, 0xE6E6E6);
            cairo_rectangle(cr, x0, levelTop, x1 - x0, bottom - levelTop);
            cairo_fill(cr);
            cairo_set_font_size(cr, 11);
            colour(cr, 0x666666);
            if (x1 - x0 > 80) text(x0 + 4, levelTop + 14, "not armed");
            if (x1 - x0 > 240) text(x0 + 4, levelTop + 27, "(measuring the background)");
        }

        // The level axis: dBFS with a line every 12 dB.
        cairo_set_font_size(cr, 10);
        for (double db = 0.0; db >= kFloorDb - 1e-9; db -= kDbStep) {
            const double y = std::round(row.yOfDb(db)) + 0.5;
            colour(cr, db == 0.0 ? 0xBBBBBB : 0xDDDDDD);
            cairo_set_line_width(cr, 1);
            cairo_move_to(cr, row.left, y);
            cairo_line_to(cr, row.left + row.width, y);
            cairo_stroke(cr);
            if (overview && static_cast<int>(-db) % 24 != 0) continue;
            char label[24];
            std::snprintf(label, sizeof label, "%.0f dBFS", db);
            colour(cr, 0x555555);
            text(row.left - 6 - widthOf(label), y + 3.5, label);
        }

        // Time grid and labels.
        const double step = niceStep(row.to - row.from, 12);
        cairo_set_font_size(cr, 11);
        for (double t = std::ceil(row.from / step) * step; t <= row.to + 1e-9; t += step) {
            const double x = std::round(row.xOf(t)) + 0.5;
            colour(cr, 0xDDDDDD);
            cairo_set_line_width(cr, 1);
            cairo_move_to(cr, x, levelTop);
            cairo_line_to(cr, x, bottom);
            cairo_stroke(cr);
            char label[32];
            std::snprintf(label, sizeof label, step < 1.0 ? "%.1f s" : "%.0f s", t);
            colour(cr, 0x555555);
            text(x + 2, bottom + 13, label);
        }

        // The signal's level under each pixel column, and the detector's
        // levels beside it.
        std::vector<PlotColumns::Levels> levels(static_cast<std::size_t>(row.width));
        for (int column = 0; column < row.width; ++column) {
            const auto begin = static_cast<std::int64_t>(
                std::floor((row.from + (row.to - row.from) * column / row.width) * sampleRate()));
            const auto end = std::max(
                begin + 1, static_cast<std::int64_t>(
                               std::floor((row.from + (row.to - row.from) * (column + 1) / row.width) * sampleRate())));
            levels[static_cast<std::size_t>(column)] = columns.over(begin, end);
        }
        colour(cr, 0x7A8696);
        cairo_set_line_width(cr, 1);
        for (int column = 0; column < row.width; ++column) {
            const PlotColumns::Levels& at = levels[static_cast<std::size_t>(column)];
            if (!at.any) continue;
            const double y = std::max<double>(levelTop, row.yOfDb(dbOf(at.peak)));
            if (y >= bottom) continue;
            cairo_move_to(cr, row.left + column + 0.5, bottom);
            cairo_line_to(cr, row.left + column + 0.5, y);
        }
        cairo_stroke(cr);
        curve(
            row, levels, [](const PlotColumns::Levels& l) { return l.noise; }, kNoiseColour, 1.4, true);
        curve(
            row, levels, [](const PlotColumns::Levels& l) { return l.onset; }, kMaskColour, 1.4, false);

        // Strokes, dropped candidates and double triggers: a marker on the top
        // line, velocities beside it and reasons below, never over each other.
        LabelLines velocities(2, row.markerY() + 4, 11), reasons(overview ? 1 : 3, row.markerY() + 26, 11);
        // Strokes last, over any other mark.
        for (const bool strokes : {false, true})
            for (const PlotMark& mark : marks) {
                const double t = static_cast<double>(mark.sample) / sampleRate();
                if (t < row.from || t > row.to) continue;
                const double x = row.xOf(t);
                const std::uint32_t rgb = markColour(mark.kind);
                const bool stroke = mark.kind == PlotMark::Kind::HeadHit || mark.kind == PlotMark::Kind::SideStick;
                if (stroke != strokes) continue;
                colour(cr, rgb, stroke ? 0.55 : 0.8);
                cairo_set_line_width(cr, 1);
                const double dash[] = {2.0, 2.0};
                cairo_set_dash(cr, dash, stroke ? 0 : 2, 0);
                cairo_move_to(cr, std::round(x) + 0.5, row.markerY() + kMarkerRadius);
                cairo_line_to(cr, std::round(x) + 0.5, bottom);
                cairo_stroke(cr);
                cairo_set_dash(cr, nullptr, 0, 0);
                colour(cr, rgb);
                if (stroke) {
                    cairo_arc(cr, x, row.markerY(), kMarkerRadius, 0, 2 * M_PI);
                    cairo_fill(cr);
                } else if (mark.kind == PlotMark::Kind::Dropped) {
                    // A cross: a candidate that made no note.
                    cairo_set_line_width(cr, 1.6);
                    cairo_move_to(cr, x - kMarkerRadius, row.markerY() - kMarkerRadius);
                    cairo_line_to(cr, x + kMarkerRadius, row.markerY() + kMarkerRadius);
                    cairo_move_to(cr, x - kMarkerRadius, row.markerY() + kMarkerRadius);
                    cairo_line_to(cr, x + kMarkerRadius, row.markerY() - kMarkerRadius);
                    cairo_stroke(cr);
                } else {
                    // A ring around the second note of a double trigger.
                    cairo_set_line_width(cr, 1.6);
                    cairo_arc(cr, x, row.markerY(), kMarkerRadius + 3, 0, 2 * M_PI);
                    cairo_stroke(cr);
                }
                cairo_set_font_size(cr, overview ? 9 : 11);
                if (stroke) {
                    const std::string label = std::to_string(mark.velocity);
                    const double y = velocities.place(x + kMarkerRadius + 1, widthOf(label));
                    if (std::isfinite(y)) text(x + kMarkerRadius + 1, y, label);
                }
                if (!mark.reason.empty() && !(overview && stroke)) {
                    cairo_set_font_size(cr, 10);
                    const std::string label =
                        mark.kind == PlotMark::Kind::DoubleTrigger ? "double " + mark.reason : mark.reason;
                    const double y = reasons.place(x - 2, widthOf(label));
                    if (std::isfinite(y)) text(x - 2, y, label);
                }
            }

        colour(cr, 0x333333);
        cairo_set_line_width(cr, 1);
        cairo_rectangle(cr, row.left + 0.5, row.top + 0.5, row.width - 1, row.height - 1);
        cairo_stroke(cr);
    }

    template <typename Pick>
    void curve(const PlotRow& row, const std::vector<PlotColumns::Levels>& levels, Pick pick, std::uint32_t rgb,
               double width, bool dashed) {
        colour(cr, rgb, 0.95);
        cairo_set_line_width(cr, width);
        const double dash[] = {5.0, 3.0};
        cairo_set_dash(cr, dash, dashed ? 2 : 0, 0);
        bool drawing = false;
        for (int column = 0; column < row.width; ++column) {
            const float level = pick(levels[static_cast<std::size_t>(column)]);
            if (!std::isfinite(level) || !(level > 0.0f)) {
                drawing = false;
                continue;
            }
            const double y = std::clamp(row.yOfDb(dbOf(level)), double(row.levelTop()), double(row.top + row.height));
            if (drawing)
                cairo_line_to(cr, row.left + column + 0.5, y);
            else
                cairo_move_to(cr, row.left + column + 0.5, y);
            drawing = true;
        }
        cairo_stroke(cr);
        cairo_set_dash(cr, nullptr, 0, 0);
    }

    void heading(const PlotLayout& layout, const std::string& title, const std::string& summary) {
        colour(cr, 0xFFFFFF);
        cairo_rectangle(cr, 0, 0, layout.width, layout.height);
        cairo_fill(cr);
        colour(cr, 0x222222);
        cairo_set_font_size(cr, 16);
        text(kLeftMargin, 22, title);
        cairo_set_font_size(cr, 12);
        colour(cr, 0x333333);
        text(kLeftMargin, 42, summary);
        double x = kLeftMargin;
        auto legend = [&](std::uint32_t rgb, const char* words, int shape) {
            colour(cr, rgb);
            if (shape == 0) {
                cairo_arc(cr, x + 5, 62, kMarkerRadius, 0, 2 * M_PI);
                cairo_fill(cr);
            } else if (shape == 1) {
                cairo_set_line_width(cr, 1.6);
                cairo_move_to(cr, x + 1, 58);
                cairo_line_to(cr, x + 9, 66);
                cairo_move_to(cr, x + 1, 66);
                cairo_line_to(cr, x + 9, 58);
                cairo_stroke(cr);
            } else {
                cairo_set_line_width(cr, 2);
                cairo_move_to(cr, x, 62);
                cairo_line_to(cr, x + 14, 62);
                cairo_stroke(cr);
            }
            colour(cr, 0x333333);
            text(x + 18, 66, words);
            x += 18 + widthOf(words) + 22;
        };
        cairo_set_font_size(cr, 12);
        legend(kHeadHitColour, "head hit (velocity; reason: first lobe down, or up and outside the side-stick window)",
               0);
        legend(kSideStickColour, "side-stick (first lobe up, its length in the window)", 0);
        legend(kDroppedColour, "dropped, with why", 1);
        legend(0x7A8696, "level", 2);
        legend(kNoiseColour, "noise threshold", 2);
        legend(kMaskColour, "retrigger mask: what an onset must clear", 2);
    }
};

}  // namespace

double PlotRow::yOfDb(double db) const {
    const double top = levelTop();
    const double bottom = this->top + height;
    return top + (0.0 - std::max(db, kFloorDb)) / (0.0 - kFloorDb) * (bottom - top);
}

PlotLayout plotLayout(const PlotRange& range) {
    PlotLayout layout;
    layout.width = kWidth;
    const double span = range.to - range.from;
    const int rowWidth = kWidth - kLeftMargin - kRightMargin;
    int top = kTitleHeight;
    const bool zoomed = span > 1.2 * kShortestZoom;
    layout.rows.push_back(
        PlotRow{range.from, range.to, kLeftMargin, top, rowWidth, zoomed ? kOverviewHeight : kRowHeight});
    top += layout.rows.back().height + kRowGap;
    if (zoomed) {
        const int count = std::min(kMostZoomRows, static_cast<int>(std::ceil(span / kShortestZoom - 1e-9)));
        const double piece = span / count;
        for (int i = 0; i < count; ++i) {
            layout.rows.push_back(
                PlotRow{range.from + i * piece, range.from + (i + 1) * piece, kLeftMargin, top, rowWidth, kRowHeight});
            top += kRowHeight + kRowGap;
        }
    }
    layout.height = top;
    return layout;
}

std::vector<PlotRange> plotPages(const PlotRange& range) {
    if (range.to - range.from <= kLongestPage) return {range};
    std::vector<PlotRange> pages;
    for (double from = range.from; from < range.to - 1e-9; from += kPageSeconds)
        pages.push_back(PlotRange{from, std::min(range.to, from + kPageSeconds)});
    return pages;
}

PlotColumns::PlotColumns(std::int64_t from, std::int64_t to, double samplesPerColumn)
    : first(from), last(to), perColumn(std::max(1.0, samplesPerColumn)) {}

void PlotColumns::addSamples(std::int64_t start, const float* samples, std::int64_t count) {
    for (std::int64_t i = std::max<std::int64_t>(0, first - start); i < count && start + i < last; ++i) {
        const auto column = static_cast<std::size_t>(static_cast<double>(start + i - first) / perColumn);
        if (column >= peaks.size()) {
            peaks.resize(column + 1, 0.0f);
            noises.resize(column + 1, NAN);
            onsets.resize(column + 1, NAN);
            peakSamples.resize(column + 1, start + i);
        }
        if (std::fabs(samples[i]) > peaks[column]) {
            peaks[column] = std::fabs(samples[i]);
            peakSamples[column] = start + i;
        }
    }
}

void PlotColumns::addProbe(std::int64_t at, const Probe& probe) {
    if (armed < 0 && std::isfinite(probe.onsetLevel)) armed = std::max<std::int64_t>(at, 0);
    if (at < first || at >= last) return;
    const auto column = static_cast<std::size_t>(static_cast<double>(at - first) / perColumn);
    if (column >= peaks.size()) {
        peaks.resize(column + 1, 0.0f);
        noises.resize(column + 1, NAN);
        onsets.resize(column + 1, NAN);
        peakSamples.resize(column + 1, at);
    }
    noises[column] = probe.noiseThreshold;
    // The lowest level an onset had to clear in the column.
    if (std::isfinite(probe.onsetLevel) && !(onsets[column] <= probe.onsetLevel)) onsets[column] = probe.onsetLevel;
}

PlotColumns::Levels PlotColumns::at(std::size_t index) const {
    Levels levels;
    if (index >= peaks.size()) return levels;
    levels = Levels{peaks[index], noises[index], onsets[index], true};
    return levels;
}

std::int64_t PlotColumns::peakOf(std::size_t index) const {
    return index < peakSamples.size() ? peakSamples[index] : -1;
}

PlotColumns::Levels PlotColumns::over(std::int64_t begin, std::int64_t end) const {
    Levels levels;
    if (end <= first || begin >= last || peaks.empty()) return levels;
    const auto from =
        static_cast<std::size_t>(std::max(0.0, std::floor(static_cast<double>(begin - first) / perColumn)));
    const auto to =
        std::min(peaks.size(), static_cast<std::size_t>(std::ceil(static_cast<double>(end - first) / perColumn)));
    for (std::size_t i = from; i < std::max(to, from + 1) && i < peaks.size(); ++i) {
        levels.peak = std::max(levels.peak, peaks[i]);
        if (std::isfinite(noises[i])) levels.noise = noises[i];
        if (std::isfinite(onsets[i]) && !(levels.onset <= onsets[i])) levels.onset = onsets[i];
        levels.any = true;
    }
    return levels;
}

std::vector<PlotMark> plotMarks(const std::vector<NoteEvent>& events, const std::vector<NoteEvent>& diagnostics,
                                const PlotColumns& columns, double sampleRate) {
    std::vector<PlotMark> marks;
    // The note-ons of the diagnostic notes that tell reasons, in time order.
    std::vector<NoteEvent> notes;
    std::vector<std::int64_t> starts;  // where strikes started
    for (const NoteEvent& event : diagnostics) {
        if (event.kind != EventClass::Diagnostic || !isNoteOn(event)) continue;
        switch (event.note) {
            case kNegativeOnset:
            case kPositiveOnset:
                starts.push_back(event.sample);
                [[fallthrough]];
            case kRestartAboveStrike:
            case kEmitStart:
            case kEmitEnd:
            case kDroppedAsRinging:
            case kPolarityChange:
                notes.push_back(event);
                break;
            default:
                break;
        }
    }
    std::stable_sort(notes.begin(), notes.end(),
                     [](const NoteEvent& a, const NoteEvent& b) { return a.sample < b.sample; });
    std::sort(starts.begin(), starts.end());
    const auto firstAfter = [&notes](std::int64_t sample) {
        return std::upper_bound(notes.begin(), notes.end(), sample,
                                [](std::int64_t at, const NoteEvent& note) { return at < note.sample; });
    };
    std::vector<std::int64_t> strokes;
    for (const NoteEvent& event : events)
        if (isNoteOn(event) && (event.kind == EventClass::HeadHit || event.kind == EventClass::SideStick))
            strokes.push_back(event.sample);
    auto near = [](const std::vector<std::int64_t>& times, std::int64_t at, std::int64_t within) {
        const auto found = std::lower_bound(times.begin(), times.end(), at - within);
        return found != times.end() && *found <= at + within;
    };

    // Each stroke with the reason for its class: the classification note
    // just before it and the length of the lobe that was classed.
    const double samplesPerMs = sampleRate / 1000.0;
    std::int64_t previous = -1;
    for (const NoteEvent& event : events) {
        if (!isNoteOn(event) || (event.kind != EventClass::HeadHit && event.kind != EventClass::SideStick)) continue;
        PlotMark mark{event.kind == EventClass::HeadHit ? PlotMark::Kind::HeadHit : PlotMark::Kind::SideStick,
                      event.sample,
                      event.velocity,
                      {}};
        // The strike's first lobe: the direction its start note gives, turned
        // by each polarity change after it.
        int direction = 0;
        for (auto it = firstAfter(event.sample); it != notes.begin();) {
            --it;
            if (event.sample - it->sample > static_cast<std::int64_t>(100 * samplesPerMs)) break;
            if (it->note == kPolarityChange) direction = direction == 0 ? -1 : -direction;
            if (it->note == kNegativeOnset || it->note == kPositiveOnset) {
                const int start = it->note == kNegativeOnset ? -1 : 1;
                direction = direction == 0 ? start : direction * start;  // -1 after an odd number of changes
                break;
            }
        }
        // The length of the lobe that was classed, in samples; a byte, so
        // lobes of 128 samples and more are not told.
        double lobe = -1.0;
        for (auto it = firstAfter(event.sample); it != notes.begin() && (it - 1)->sample == event.sample;) {
            --it;
            if (it->note == kEmitEnd && it->velocity > 2) lobe = it->velocity / samplesPerMs;
        }
        char reason[48] = "";
        if (direction < 0 && mark.kind == PlotMark::Kind::HeadHit)
            std::snprintf(reason, sizeof reason, "down");
        else if (direction != 0 && lobe >= 0.0)
            std::snprintf(reason, sizeof reason, "up %.1f ms", lobe);
        else if (direction != 0)
            std::snprintf(reason, sizeof reason, mark.kind == PlotMark::Kind::HeadHit ? "up, long lobe" : "up");
        mark.reason = reason;
        marks.push_back(mark);
        if (previous >= 0 && event.sample - previous < static_cast<std::int64_t>(kDoubleTriggerMs * samplesPerMs)) {
            char after[32];
            std::snprintf(after, sizeof after, "%.1f ms after", (event.sample - previous) / samplesPerMs);
            marks.push_back(PlotMark{PlotMark::Kind::DoubleTrigger, event.sample, 0, after});
        }
        previous = event.sample;
    }

    // Candidates the diagnostic notes show as dropped.
    for (const NoteEvent& note : notes) {
        if (note.note == kRestartAboveStrike || note.note == kDroppedAsRinging)
            marks.push_back(PlotMark{PlotMark::Kind::Dropped, note.sample, 0, "noise"});
        else if (note.note == kEmitStart && !near(strokes, note.sample, 0))
            marks.push_back(PlotMark{PlotMark::Kind::Dropped, note.sample, 0, "crosstalk"});
    }

    // Rises of the signal that started no strike, marked at their peak: under
    // the retrigger mask, or just under the noise threshold, while the
    // detector looked for onsets.
    const auto around = static_cast<std::int64_t>(5 * samplesPerMs);
    const auto before =
        static_cast<std::size_t>(std::max(1.0, std::ceil(3 * samplesPerMs / columns.samplesPerColumn())));
    std::int64_t lastRise = -1;
    for (std::size_t i = before; i < columns.count(); ++i) {
        const PlotColumns::Levels here = columns.at(i);
        if (!std::isfinite(here.onset) || !std::isfinite(here.noise) || !(here.noise > 0.0f)) continue;
        float earlier = 0.0f;
        for (std::size_t j = i - before; j < i; ++j) earlier = std::max(earlier, columns.at(j).peak);
        if (!(here.peak > 2.0f * earlier)) continue;
        const std::int64_t at = columns.peakOf(i);
        if (lastRise >= 0 && at - lastRise < 2 * around) continue;
        if (near(starts, at, around) || near(strokes, at, around)) continue;
        const char* why = here.peak < here.onset && here.peak >= here.noise          ? "mask"
                          : here.peak < here.noise && here.peak >= 0.5f * here.noise ? "below threshold"
                                                                                     : nullptr;
        if (!why) continue;
        marks.push_back(PlotMark{PlotMark::Kind::Dropped, at, 0, why});
        lastRise = at;
    }
    std::stable_sort(marks.begin(), marks.end(),
                     [](const PlotMark& a, const PlotMark& b) { return a.sample < b.sample; });
    return marks;
}

std::string plotSummary(const Conversion& conversion, const std::vector<PlotMark>& marks) {
    int hits = 0, sideSticks = 0, dropped = 0, doubles = 0;
    std::map<std::string, int> why;
    for (const PlotMark& mark : marks) {
        if (mark.kind == PlotMark::Kind::HeadHit) ++hits;
        if (mark.kind == PlotMark::Kind::SideStick) ++sideSticks;
        if (mark.kind == PlotMark::Kind::DoubleTrigger) ++doubles;
        if (mark.kind == PlotMark::Kind::Dropped) {
            ++dropped;
            ++why[mark.reason];
        }
    }
    auto shown = [&](int index) -> std::string {
        for (const FinalSetting& setting : conversion.finalSettings)
            if (setting.index == index) {
                std::string text = setting.display;
                text.erase(0, text.find_first_not_of(' '));
                text.erase(text.find_last_not_of(' ') + 1);
                return text;
            }
        return "?";
    };
    auto value = [&](int index) {
        for (const FinalSetting& setting : conversion.finalSettings)
            if (setting.index == index) return static_cast<double>(setting.value);
        return 0.0;
    };
    char text[400];
    std::string reasons;
    for (const auto& [reason, count] : why)
        reasons += (reasons.empty() ? " (" : ", ") + std::to_string(count) + " " + reason;
    if (!reasons.empty()) reasons += ")";
    std::snprintf(text, sizeof text,
                  "%d head hits, %d side-sticks, %d dropped%s, %d double triggers.   At the end: gain %s, noise "
                  "threshold %.1f dBFS, hit decay %s, ScanTime %s, side-stick window %.2f to %.2f ms, SS scaler %s",
                  hits, sideSticks, dropped, reasons.c_str(), doubles, shown(kInputScaler).c_str(),
                  dbOf(value(kNoiseThreshold)), shown(kHitDecay).c_str(), shown(kScanTime).c_str(),
                  value(kShortSs) * 1000.0, value(kLongSs) * 1000.0, shown(kSsScaler).c_str());
    return text;
}

namespace {

struct Writer {
    const std::function<bool(const char*, std::size_t)>& write;
    bool failed = false;
};

cairo_status_t writeBytes(void* closure, const unsigned char* data, unsigned int length) {
    auto* writer = static_cast<Writer*>(closure);
    if (!writer->write(reinterpret_cast<const char*>(data), length)) {
        writer->failed = true;
        return CAIRO_STATUS_WRITE_ERROR;
    }
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

bool drawPicture(const Conversion& conversion, const PlotColumns& columns, const std::vector<PlotMark>& marks,
                 const PlotRange& range, const std::string& title, bool pdf,
                 const std::function<bool(const char*, std::size_t)>& write, std::string& error) {
    const double duration = static_cast<double>(conversion.frames) / conversion.sampleRate;
    if (!(range.from < duration)) {
        error = "the time range starts after the end of the recording";
        return false;
    }
    const std::vector<PlotRange> pages = plotPages(range);
    if (!pdf && pages.size() > 1) {
        char why[200];
        std::snprintf(why, sizeof why,
                      "%.0f s make %zu pages at a readable scale and a PNG holds one: give a .pdf name, or "
                      "--from and --to for at most %.0f s",
                      range.to - range.from, pages.size(), kLongestPage);
        error = why;
        return false;
    }
    // The counts of the range drawn.
    std::vector<PlotMark> shown;
    for (const PlotMark& mark : marks) {
        const double t = static_cast<double>(mark.sample) / conversion.sampleRate;
        if (t >= range.from && t <= range.to) shown.push_back(mark);
    }
    const std::string summary = plotSummary(conversion, shown);
    Writer writer{write};
    std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> document(nullptr, cairo_surface_destroy);
    if (pdf) document.reset(cairo_pdf_surface_create_for_stream(writeBytes, &writer, kWidth, 1000));
    for (std::size_t page = 0; page < pages.size(); ++page) {
        const PlotLayout layout = plotLayout(pages[page]);
        std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> image(nullptr, cairo_surface_destroy);
        cairo_surface_t* surface = nullptr;
        if (pdf) {
            cairo_pdf_surface_set_size(document.get(), layout.width, layout.height);
            surface = document.get();
        } else {
            image.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, layout.width, layout.height));
            surface = image.get();
        }
        if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
            error = cairo_surface_status(surface) == CAIRO_STATUS_NO_MEMORY ? "out of memory"
                                                                            : "cannot make a picture of that size";
            return false;
        }
        std::unique_ptr<cairo_t, void (*)(cairo_t*)> context(cairo_create(surface), cairo_destroy);
        cairo_t* cr = context.get();
        cairo_select_font_face(cr, "Liberation Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        Painter painter{cr, conversion, columns, marks};
        std::string heading = title;
        if (pages.size() > 1) heading += "   page " + std::to_string(page + 1) + " of " + std::to_string(pages.size());
        painter.heading(layout, heading, summary);
        for (std::size_t i = 0; i < layout.rows.size(); ++i)
            painter.row(layout.rows[i], i == 0 && layout.rows.size() > 1);
        if (pdf) {
            cairo_show_page(cr);
        } else {
            cairo_surface_flush(surface);
            if (cairo_surface_write_to_png_stream(surface, writeBytes, &writer) != CAIRO_STATUS_SUCCESS) {
                error = writer.failed ? "cannot be written" : "cannot encode the picture";
                return false;
            }
        }
    }
    if (pdf) {
        cairo_surface_finish(document.get());
        if (cairo_surface_status(document.get()) != CAIRO_STATUS_SUCCESS || writer.failed) {
            error = writer.failed ? "cannot be written" : "cannot encode the picture";
            return false;
        }
    }
    return true;
}

std::string audacityLabels(const std::vector<PlotMark>& marks, double sampleRate) {
    std::string out;
    char line[160];
    for (const PlotMark& mark : marks) {
        const double t = static_cast<double>(mark.sample) / sampleRate;
        const char* kind = mark.kind == PlotMark::Kind::HeadHit     ? "head hit"
                           : mark.kind == PlotMark::Kind::SideStick ? "side-stick"
                           : mark.kind == PlotMark::Kind::Dropped   ? "dropped"
                                                                    : "double trigger";
        if (mark.kind == PlotMark::Kind::HeadHit || mark.kind == PlotMark::Kind::SideStick)
            std::snprintf(line, sizeof line, "%.6f\t%.6f\t%s %d%s%s\n", t, t, kind, mark.velocity,
                          mark.reason.empty() ? "" : ", ", mark.reason.c_str());
        else
            std::snprintf(line, sizeof line, "%.6f\t%.6f\t%s: %s\n", t, t, kind, mark.reason.c_str());
        out += line;
    }
    return out;
}

std::string sonicVisualiserLayer(const std::vector<PlotMark>& marks, double sampleRate, std::int64_t frames,
                                 const std::string& name) {
    auto escaped = [](const std::string& text) {
        std::string out;
        for (char c : text) {
            if (c == '&')
                out += "&amp;";
            else if (c == '<')
                out += "&lt;";
            else if (c == '>')
                out += "&gt;";
            else if (c == '"')
                out += "&quot;";
            else
                out.push_back(c);
        }
        return out;
    };
    char text[256];
    std::snprintf(text, sizeof text,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE sonic-visualiser>\n<sv>\n  <data>\n"
                  "    <model id=\"1\" name=\"%s\" sampleRate=\"%.0f\" start=\"0\" end=\"%lld\" type=\"sparse\" "
                  "dimensions=\"1\" resolution=\"1\" notifyOnAdd=\"true\" dataset=\"0\"/>\n"
                  "    <dataset id=\"0\" dimensions=\"1\">\n",
                  escaped(name).c_str(), sampleRate, static_cast<long long>(frames));
    std::string out = text;
    // The labels as in the Audacity track, one point each.
    const std::string labels = audacityLabels(marks, sampleRate);
    std::size_t at = 0;
    for (const PlotMark& mark : marks) {
        const std::size_t end = labels.find('\n', at);
        const std::string line = labels.substr(at, end - at);
        at = end + 1;
        const std::string label = line.substr(line.rfind('\t') + 1);
        out += "      <point frame=\"" + std::to_string(mark.sample) + "\" label=\"" + escaped(label) + "\"/>\n";
    }
    out += "    </dataset>\n  </data>\n  <display>\n    <layer id=\"2\" type=\"timeinstants\" name=\"" + escaped(name) +
           "\" model=\"1\"/>\n  </display>\n</sv>\n";
    return out;
}

}  // namespace converter

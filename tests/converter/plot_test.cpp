// The picture: its size follows the layout, every stroke is marked where its
// event lies, in the colour of its class, with no mark where there is no
// stroke; levels on a dBFS axis; each class's reason and each dropped
// candidate where the events say; long recordings as pages in bounded memory.
#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "converter/plot.h"
#include "tests/converter/converter_support.h"
#include "tests/integration/trigger_signal.h"

namespace {

using namespace convertertest;
using converter::PlotLayout;
using converter::PlotRange;

// Owns a cairo image and answers its pixels as 0xRRGGBB. `at` does not check its coordinates, so
// callers must stay inside the width and height.
struct Picture {
    std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> surface{nullptr, cairo_surface_destroy};
    int width() const { return cairo_image_surface_get_width(surface.get()); }
    int height() const { return cairo_image_surface_get_height(surface.get()); }
    std::uint32_t at(int x, int y) const {
        // Cairo requires a flush before its pixel memory is read directly, as drawing may still be
        // pending.
        cairo_surface_flush(surface.get());
        // Rows are found by the stride, which counts bytes and may be larger than four times the
        // width.
        const unsigned char* row = cairo_image_surface_get_data(surface.get()) +
                                   static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(surface.get());
        std::uint32_t pixel;
        std::memcpy(&pixel, row + 4 * x, 4);
        // In the RGB24 format the top byte of each 32-bit pixel is unused and may hold anything,
        // so it is masked off before colours are compared.
        return pixel & 0xFFFFFF;
    }
};

// A PNG can load in various pixel formats depending on how it was saved. Painting it onto an RGB24
// image gives `at` a single layout to read.
Picture load(const std::string& path) {
    Picture picture;
    picture.surface.reset(cairo_image_surface_create_from_png(path.c_str()));
    cairo_surface_t* image =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, cairo_image_surface_get_width(picture.surface.get()),
                                   cairo_image_surface_get_height(picture.surface.get()));
    cairo_t* cr = cairo_create(image);
    cairo_set_source_surface(cr, picture.surface.get(), 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    // This frees the PNG's surface, so it comes after the painting and after the context that
    // refers to it is gone.
    picture.surface.reset(image);
    return picture;
}

/// Equal colours, but for the rounding where anti-aliased edges of marks of
/// the same colour overlap.
bool sameColour(std::uint32_t a, std::uint32_t b) {
    // Compares blue, green and red in turn, with a difference of up to 2 allowed in each: 0xE6 and
    // 0xE8 count as equal, 0xE6 and 0xE9 do not.
    for (int shift : {0, 8, 16})
        if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 2) return false;
    return true;
}

// Any kind other than the two strokes falls through to the diagnostic colour.
std::uint32_t colourOf(const std::string& kind) {
    return kind == "head hit"     ? converter::kHeadHitColour
           : kind == "side-stick" ? converter::kSideStickColour
                                  : converter::kDiagnosticColour;
}

// Checks the markers' line of each row in both directions: every uncovered stroke has its colour,
// and every stroke colour has its stroke. `events` may cover more time than the picture, since
// each row picks out its own; they must be in drawing order for the test of covered marks.
void expectMarks(const Picture& picture, const PlotLayout& layout, const std::vector<Event>& events) {
    // The layout is computed here and not read from the picture, so a size mismatch would make
    // every position below meaningless. The ASSERT leaves this helper at once.
    ASSERT_EQ(picture.width(), layout.width);
    ASSERT_EQ(picture.height(), layout.height);
    int checked = 0;
    for (const converter::PlotRow& row : layout.rows) {
        std::vector<std::pair<double, std::uint32_t>> marks;
        for (const Event& event : events) {
            // Turns the sample number into seconds, which holds for recordings at 48 kHz.
            const double t = static_cast<double>(event.sample) / 48000.0;
            // The upper half of the status byte is the message, 0x90 for note-on, and the lower
            // half is the channel, which is ignored. Both ends of the row are included, so a
            // stroke on the border of two rows is expected in both.
            if ((event.status & 0xF0) == 0x90 && t >= row.from && t <= row.to)
                marks.emplace_back(row.xOf(t), colourOf(event.kind));
        }
        // Each mark's centre has its class's colour, unless a mark of another
        // class is drawn over it.
        for (std::size_t i = 0; i < marks.size(); ++i) {
            bool covered = false;
            // Only later marks can lie on top, so the search starts at i + 1. Two markers touch
            // when their centres are at most two radii apart; marks of the same class do not
            // count, as the colour stays right.
            for (std::size_t j = i + 1; j < marks.size(); ++j)
                covered = covered || (marks[j].second != marks[i].second &&
                                      std::fabs(marks[j].first - marks[i].first) <= 2 * converter::kMarkerRadius);
            if (covered) continue;
            EXPECT_TRUE(
                sameColour(picture.at(static_cast<int>(std::floor(marks[i].first)), row.markerY()), marks[i].second))
                << "stroke at x " << marks[i].first << " of the row from " << row.from << " s";
            ++checked;
        }
        // No mark without a stroke: every pixel of a class colour on the
        // markers' line lies at a mark.
        for (int x = row.left; x < row.left + row.width; ++x) {
            const std::uint32_t pixel = picture.at(x, row.markerY());
            if (!sameColour(pixel, converter::kHeadHitColour) && !sameColour(pixel, converter::kSideStickColour))
                continue;
            bool near = false;
            // One pixel beyond the radius is allowed for the soft edge of the marker and for the
            // rounding of its centre.
            for (const auto& mark : marks) near = near || std::fabs(mark.first - x) <= converter::kMarkerRadius + 1;
            EXPECT_TRUE(near) << "a mark at x " << x << " of the row from " << row.from << " s with no stroke";
        }
    }
    // Without a minimum the test would pass on a picture where no stroke was looked at. A stroke
    // counts once for each row that shows it, so the overview and a zoomed row give two.
    EXPECT_GT(checked, 20);
}

// The events come from the CSV file of the same run as the picture, so the marks are compared with
// what the converter reported and not with a stored list.
TEST(ConverterPlot, TheExampleMarksEveryStrokeWhereItsEventIs) {
    TempFolder folder;
    const RunResult run = runConverter(
        {BRANNOWICK_EXAMPLE_PATH, "-o", folder / "take.mid", "--csv", "--plot", folder / "take.png", "-q"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<Event> events = readCsv(folder / "take.csv");
    // The range has to be the example's full 24 s, because the layout computed here must equal the
    // one the converter chose for the whole recording.
    const PlotLayout layout = converter::plotLayout(PlotRange{0.0, 24.0});
    ASSERT_EQ(layout.rows.size(), 4u) << "an overview and three zoomed rows";
    expectMarks(load(folder / "take.png"), layout, events);

    // A time range: one row for it alone.
    const RunResult part = runConverter(
        {BRANNOWICK_EXAMPLE_PATH, "--no-midi", "--plot", folder / "part.png", "--from", "15.5", "--to", "19", "-q"});
    ASSERT_EQ(part.status, 0) << part.err;
    const PlotLayout partLayout = converter::plotLayout(PlotRange{15.5, 19.0});
    ASSERT_EQ(partLayout.rows.size(), 1u);
    // The events of the full run serve here as well: the part must show the same strokes at the
    // same times, so a `--from` that changed the detection or shifted the times would fail.
    expectMarks(load(folder / "part.png"), partLayout, events);
}

}  // namespace

namespace {

using convertertest::Event;

/// The rows of the label track: time and label.
std::vector<std::pair<double, std::string>> readLabels(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::pair<double, std::string>> labels;
    std::string line;
    while (std::getline(in, line)) {
        // A row is start, tab, end, tab, label. If the first tab is missing, the second search
        // starts again from position 0, finds nothing either, and the row is reported as
        // unreadable.
        const std::size_t tab = line.find('\t'), second = line.find('\t', tab + 1);
        if (tab == std::string::npos || second == std::string::npos) {
            // A bad row is kept with an impossible time instead of being skipped, so it still
            // counts in the totals and its text appears if a comparison fails.
            labels.emplace_back(-1.0, "unreadable: " + line);
            continue;
        }
        EXPECT_EQ(line.substr(0, tab), line.substr(tab + 1, second - tab - 1)) << "a point, not a span";
        labels.emplace_back(std::stod(line.substr(0, tab)), line.substr(second + 1));
    }
    return labels;
}

/// Pixels near `rgb` in a rectangle.
int pixelsOf(const Picture& picture, std::uint32_t rgb, int left, int top, int width, int height) {
    // The rectangle is clipped to the picture, which keeps `at` within its bounds. A rectangle
    // wholly outside, or one with a negative height, counts 0.
    int count = 0;
    for (int y = std::max(0, top); y < std::min(picture.height(), top + height); ++y)
        for (int x = std::max(0, left); x < std::min(picture.width(), left + width); ++x) {
            const std::uint32_t pixel = picture.at(x, y);
            int distance = 0;
            for (int shift : {0, 8, 16})
                distance = std::max(distance, std::abs(static_cast<int>((pixel >> shift) & 0xFF) -
                                                       static_cast<int>((rgb >> shift) & 0xFF)));
            count += distance <= 40;
        }
    return count;
}

// Looks at the lowest byte, blue, alone. That is enough to tell dark lettering from a light
// ground, but a strong yellow would count as dark too.
int darkPixels(const Picture& picture, int left, int top, int width, int height) {
    int count = 0;
    for (int y = std::max(0, top); y < std::min(picture.height(), top + height); ++y)
        for (int x = std::max(0, left); x < std::min(picture.width(), left + width); ++x)
            count += (picture.at(x, y) & 0xFF) < 0x90;
    return count;
}

TEST(ConverterPlot, LevelsOnALabelledDbfsAxisWithTheNoiseThresholdAtItsLevel) {
    TempFolder folder;
    const RunResult run = runConverter({BRANNOWICK_EXAMPLE_PATH, "--no-midi", "--json", "--plot", folder / "take.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The threshold is taken from the settings the converter reports for this run, so the line is
    // checked against the level in use and not against a constant. It is a linear amplitude: 0.01
    // would be 20 * log10(0.01) = -40 dBFS.
    const double threshold = std::stod(jsonValue(run.out, "value", settingEntry(run.out, 26)));
    ASSERT_GT(threshold, 0.0);
    const double db = 20.0 * std::log10(threshold);
    const Picture picture = load(folder / "take.png");
    const PlotLayout layout = converter::plotLayout(PlotRange{0.0, 24.0});
    // The last row, long after the calibration settled: the threshold's
    // dashed line lies at its level on the axis, and nowhere far from it.
    const converter::PlotRow& row = layout.rows.back();
    const int y = static_cast<int>(std::lround(row.yOfDb(db)));
    // Three pixel rows around the level allow for rounding and a soft edge. The line is dashed, so
    // more than a quarter of the width in coloured pixels is asked for, not all of it.
    const int at = pixelsOf(picture, converter::kNoiseColour, row.left, y - 1, row.width, 3);
    EXPECT_GT(at, row.width / 4) << "the noise threshold is not at " << db << " dBFS";
    // The area from the top of the levels down to 6 pixels above the line must be nearly free of
    // the colour, with a twentieth of the width allowed for stray blends.
    EXPECT_LT(pixelsOf(picture, converter::kNoiseColour, row.left, row.levelTop(), row.width, y - 6 - row.levelTop()),
              row.width / 20);
    // Every 12 dB a grid line with its label in the margin, down to the floor.
    for (double level = 0.0; level >= converter::kFloorDb; level -= 12.0) {
        SCOPED_TRACE(level);
        const int line = static_cast<int>(std::lround(row.yOfDb(level)));
        // The window lies in the margin, from 70 to 6 pixels left of the plot and 11 pixels high
        // around the grid line, so the grid line itself is not counted as lettering.
        EXPECT_GT(darkPixels(picture, row.left - 70, line - 6, 64, 11), 20) << "no label";
    }
    // Before the detector armed, half a second in, the level area is grey.
    const converter::PlotRow& first = layout.rows[1];
    // Row 0 is the overview, so row 1 is the first zoomed one and starts the recording. The two
    // probes, at 0.1 s and 1.5 s, lie on either side of the arming, 40 pixels below the top of the
    // levels, where the plain ground shows.
    EXPECT_TRUE(sameColour(picture.at(static_cast<int>(first.xOf(0.1)), first.levelTop() + 40), 0xE6E6E6));
    EXPECT_TRUE(sameColour(picture.at(static_cast<int>(first.xOf(1.5)), first.levelTop() + 40), 0xF4F6FA));
    // The ends of the axis are exact: 0 dBFS at the top of the level area, the floor at the bottom
    // of the row, and anything lower is held at the floor so it cannot be drawn into the next row.
    EXPECT_EQ(row.yOfDb(0.0), row.levelTop());
    EXPECT_EQ(row.yOfDb(converter::kFloorDb), row.top + row.height);
    EXPECT_EQ(row.yOfDb(-200.0), row.top + row.height) << "below the floor, at the floor";
}

// Compares two runs on one recording: the labels and picture of a normal run against the
// diagnostic notes of a `--debug` run. Joining them by sample number works because both runs place
// the same stroke at the same sample.
TEST(ConverterPlot, ReasonsForEachClassAreWhatTheDiagnosticNotesSay) {
    TempFolder folder;
    const RunResult run = runConverter({BRANNOWICK_EXAMPLE_PATH, "-o", folder / "take.mid", "--csv", "-q", "--plot",
                                        folder / "take.png", "--labels", folder / "take.txt"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The diagnostic notes of the same recording: where strikes started and
    // down or up, and the length of the lobe each stroke was classed by.
    const RunResult traced =
        runConverter({BRANNOWICK_EXAMPLE_PATH, "-o", folder / "debug.mid", "--csv", "-q", "--debug", "-b", "32"});
    ASSERT_EQ(traced.status, 0) << traced.err;
    std::map<long long, int> lobes, starts;
    for (const Event& event : readCsv(folder / "debug.csv")) {
        if ((event.status & 0xF0) != 0x90) continue;
        // Note 11 lies at the stroke's own sample and carries the length of the lobe, in samples,
        // as its velocity.
        if (event.note == 11) lobes[event.sample] = event.velocity;
        // Notes 1 and 2 lie where a strike started, which may be earlier than the stroke's event,
        // so they are kept in order and searched by position instead of by an exact key.
        if (event.note == 1 || event.note == 2) starts[event.sample] = event.note;
    }
    const std::vector<Event> events = readCsv(folder / "take.csv");
    const auto labels = readLabels(folder / "take.txt");
    const Picture picture = load(folder / "take.png");
    const PlotLayout layout = converter::plotLayout(PlotRange{0.0, 24.0});
    int sideSticks = 0, drawn = 0;
    for (const Event& event : events) {
        if ((event.status & 0xF0) != 0x90) continue;
        const double t = event.sample / 48000.0;
        // One sample lasts about 20.8 microseconds, so a tolerance of 1 microsecond means the same
        // sample while forgiving the rounding of the printed time. Labels for dropped candidates
        // and double triggers are passed over, since they could share the time.
        const auto label = std::find_if(labels.begin(), labels.end(), [&](const auto& l) {
            return std::fabs(l.first - t) < 1e-6 && l.second.rfind("dropped", 0) != 0 &&
                   l.second.rfind("double", 0) != 0;
        });
        ASSERT_NE(label, labels.end()) << "no label for the stroke at " << t << " s";
        // `upper_bound` finds the first start after the stroke, and the one before it is the last
        // start at or before the stroke. The ASSERT keeps `std::prev` from stepping in front of
        // the first element.
        const auto start = starts.upper_bound(event.sample);
        ASSERT_NE(start, starts.begin());
        // A start of 1 means down. Whatever is not a head hit that began downwards has to be a
        // side-stick, which the ASSERT below insists on.
        if (event.kind == "head hit" && std::prev(start)->second == 1) {
            EXPECT_EQ(label->second, "head hit " + std::to_string(event.velocity) + ", down");
            continue;
        }
        ASSERT_EQ(event.kind, "side-stick") << "a head hit with its first lobe up at " << t;
        char expected[64];
        // Samples become milliseconds at 48 samples each: a lobe of 72 samples is printed as 1.5
        // ms. `at` throws if the stroke has no note 11, which ends the test with an error.
        std::snprintf(expected, sizeof expected, "side-stick %d, up %.1f ms", event.velocity,
                      lobes.at(event.sample) / 48.0);
        EXPECT_EQ(label->second, expected);
        ++sideSticks;
        // The reason is drawn under the marker, in the side-stick's colour.
        for (std::size_t r = 1; r < layout.rows.size(); ++r) {
            const converter::PlotRow& row = layout.rows[r];
            if (t < row.from || t > row.to) continue;
            const int x = static_cast<int>(row.xOf(t));
            // Looks in a box of 60 by 36 pixels starting 15 below the markers' line, clear of the
            // marker itself. The comparison adds 1 to `drawn` when enough coloured pixels are
            // found.
            drawn += pixelsOf(picture, converter::kSideStickColour, x - 2, row.markerY() + 15, 60, 36) > 15;
        }
    }
    // Makes sure the side-stick branch was really taken; with head hits alone its checks would not
    // have run. The next check lets one reason be missing from the picture.
    EXPECT_GE(sideSticks, 5);
    EXPECT_GE(drawn, sideSticks - 1) << "reasons left out";

    // The Sonic Visualiser layer holds the same points at the same frames.
    const RunResult layer = runConverter({BRANNOWICK_EXAMPLE_PATH, "--no-midi", "-q", "--labels", folder / "take.svl"});
    ASSERT_EQ(layer.status, 0) << layer.err;
    std::ifstream svl(folder / "take.svl");
    const std::string xml((std::istreambuf_iterator<char>(svl)), std::istreambuf_iterator<char>());
    EXPECT_EQ(xml.rfind("<?xml", 0), 0u);
    EXPECT_NE(xml.find("type=\"timeinstants\""), std::string::npos);
    std::size_t points = 0;
    // Steps from one point element to the next. The searched text is 14 characters long, so the
    // number starts at `at + 14`, and `std::stoll` stops at the closing quote.
    for (std::size_t at = xml.find("<point frame=\""); at != std::string::npos;
         at = xml.find("<point frame=\"", at + 1)) {
        const long long frame = std::stoll(xml.substr(at + 14));
        // Checked before `labels` is indexed, as a surplus point would otherwise read past its
        // end. The total after the loop catches the opposite, a label without a point.
        ASSERT_LT(points, labels.size());
        EXPECT_EQ(frame, std::llround(labels[points].first * 48000.0));
        ++points;
    }
    EXPECT_EQ(points, labels.size());
}

/// A take of loud strokes, each followed 60 ms later by one sixteen times
/// quieter: above the noise threshold, under the retrigger mask.
std::vector<float> maskedTake(std::vector<std::size_t>& quietStarts) {
    // The quiet starts are appended to `quietStarts` in time order and are positions in the
    // returned samples. The 60 ms are counted from the start of the loud stroke, not from its end,
    // which is 2880 samples at 48 kHz.
    triggersignal::Shape shape;
    triggersignal::Recorder recorder(shape, 99);
    recorder.background(1500.0);
    for (int i = 0; i < 6; ++i) {
        const std::size_t loud = recorder.strike(triggersignal::Strike{-1, 0.8}).start;
        recorder.backgroundUntil(loud + triggersignal::samplesOf(60.0, shape.sampleRate));
        quietStarts.push_back(recorder.strike(triggersignal::Strike{-1, 0.05}).start);
        recorder.background(700.0);
    }
    return recorder.samples();
}

// The generator gives the exact starts of the quiet strokes, so the test can demand that no note
// lies near them, that a label explains them and that a cross is drawn at the label's time.
TEST(ConverterPlot, ACandidateUnderTheRetriggerMaskIsMarkedDroppedWhereItIs) {
    std::vector<std::size_t> quiet;
    const std::vector<float> take = maskedTake(quiet);
    TempFolder folder;
    const std::string input = folder / "take.wav";
    ASSERT_TRUE(writeAudio(input, take, 1, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    const RunResult run = runConverter({input, "-o", folder / "take.mid", "--csv", "-q", "--plot", folder / "take.png",
                                        "--labels", folder / "take.txt"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<Event> events = readCsv(folder / "take.csv");
    const auto labels = readLabels(folder / "take.txt");
    const Picture picture = load(folder / "take.png");
    // The range is the take's own length, so that this layout agrees with the one the converter
    // makes for the whole file.
    const double seconds = static_cast<double>(take.size()) / 48000.0;
    const PlotLayout layout = converter::plotLayout(PlotRange{0.0, seconds});
    int marked = 0;
    for (std::size_t start : quiet) {
        const double t = static_cast<double>(start) / 48000.0;
        SCOPED_TRACE(t);
        for (const Event& event : events)
            ASSERT_GT(std::fabs(event.sample / 48000.0 - t), 0.003) << "the quiet stroke made a note";
        const auto label = std::find_if(labels.begin(), labels.end(), [&](const auto& l) {
            // At its peak, in its first lobe of 4 ms.
            return l.first >= t && l.first - t < 0.004 && l.second == "dropped: mask";
        });
        // A quiet stroke without a label is skipped here and not failed on the spot; the count
        // after the loop asks for at least 5 of the 6.
        if (label == labels.end()) continue;
        ++marked;
        // A cross in the dropped colour on the markers' line, there.
        for (std::size_t r = layout.rows.size() > 1 ? 1 : 0; r < layout.rows.size(); ++r) {
            const converter::PlotRow& row = layout.rows[r];
            if (label->first < row.from || label->first > row.to) continue;
            // A box of 11 by 11 pixels centred on the label's time. The arms of a cross are thin,
            // so more than 5 pixels of the colour are enough.
            EXPECT_GT(pixelsOf(picture, converter::kDroppedColour, static_cast<int>(row.xOf(label->first)) - 5,
                               row.markerY() - 5, 11, 11),
                      5);
        }
    }
    EXPECT_GE(marked, 5) << "quiet strokes under the mask not marked dropped";
    // And nothing else is marked dropped.
    EXPECT_EQ(
        std::count_if(labels.begin(), labels.end(), [](const auto& l) { return l.second.rfind("dropped", 0) == 0; }),
        marked);
}

// Needs a long input and a measurement of one process, so it writes its own file and starts the
// converter by hand instead of through `runConverter`.
TEST(ConverterPlot, ThirtyMinutesArePagesDrawnInBoundedMemory) {
    TempFolder folder;
    // The example 75 times over.
    const std::vector<float> example = readAudio(BRANNOWICK_EXAMPLE_PATH).at(0);
    {
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 1;
        info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open((folder / "long.flac").c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr);
        // Appending the 24 s example 75 times gives 1800 s. The samples are written piece by
        // piece, so the test does not hold the long recording in memory either.
        for (int i = 0; i < 75; ++i) sf_writef_float(file, example.data(), static_cast<sf_count_t>(example.size()));
        sf_close(file);
    }
    // Starting the child directly gives a process number to hand to `wait4`, which reports the
    // resources used by that child alone.
    const pid_t child = fork();
    if (child == 0) {
        // If a stream cannot be reopened or `execl` fails, the child leaves through `_exit`. This
        // skips the test program's exit handlers and buffered output, which belong to the parent,
        // and 127 makes the status check fail.
        if (!std::freopen("/dev/null", "w", stdout) || !std::freopen((folder / "err").c_str(), "w", stderr)) _exit(127);
        // The list of arguments must end with a null pointer, and the cast gives it pointer type,
        // which a variadic call cannot work out for itself.
        execl(kConverter, kConverter, (folder / "long.flac").c_str(), "--no-midi", "-q", "--plot",
              (folder / "long.pdf").c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    ASSERT_EQ(wait4(child, &status, 0, &usage), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Linux counts `ru_maxrss` in KiB, so the limit is 50 MiB. The decoded take alone would need
    // 1800 * 48000 * 4 bytes, about 346 MB as floats, so a converter that kept all samples would
    // fail clearly.
    EXPECT_LT(usage.ru_maxrss, 50 * 1024) << "KiB at most";  // the sanitizers' shadow memory comes on top
#endif
    std::ifstream in(folder / "long.pdf", std::ios::binary);
    const std::string pdf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(pdf.rfind("%PDF-", 0), 0u);
    int pages = 0;
    // The space after `/Page` matters: without it the search would also match `/Type /Pages`, the
    // node that groups the pages, and the count would be too high.
    for (std::size_t at = pdf.find("/Type /Page "); at != std::string::npos; at = pdf.find("/Type /Page ", at + 1))
        ++pages;
    EXPECT_EQ(pages, 30) << "a page a minute";
    ASSERT_EQ(converter::plotPages(PlotRange{0.0, 1800.0}).size(), 30u);
    // Every page at the readable scale: rows of 10 s.
    for (const PlotRange& page : converter::plotPages(PlotRange{0.0, 1800.0})) {
        // Seven rows are the overview and six zoomed rows of 10 s, which together make the page's
        // 60 s. The loop therefore starts at row 1.
        const PlotLayout pageLayout = converter::plotLayout(page);
        ASSERT_EQ(pageLayout.rows.size(), 7u);
        for (std::size_t r = 1; r < pageLayout.rows.size(); ++r)
            EXPECT_DOUBLE_EQ(pageLayout.rows[r].to - pageLayout.rows[r].from, 10.0);
    }

    // A PNG holds one page: asked for one, the converter says what to do and
    // writes nothing.
    const RunResult png = runConverter({folder / "long.flac", "--no-midi", "-q", "--plot", folder / "long.png"});
    EXPECT_EQ(png.status, 1);
    EXPECT_NE(png.err.find("give a .pdf name"), std::string::npos) << png.err;
    // A refused picture must not leave an empty or half-written file under the name that was asked
    // for.
    EXPECT_FALSE(std::filesystem::exists(folder / "long.png"));
}

}  // namespace

namespace {

using converter::NoteEvent;
using converter::PlotMark;

// Builds a note-on for the tables below. The note and velocity are narrowed to a byte, so values
// have to stay within MIDI's 0 to 127.
NoteEvent noteOn(std::int64_t sample, int note, int velocity, converter::EventClass kind) {
    return NoteEvent{sample, 0x90, static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(velocity), kind};
}

// Calls `plotMarks` directly with handmade events and diagnostics, which reaches combinations a
// recording may not contain.
TEST(ConverterPlotMarks, DropsAndDoubleTriggersAsTheNotesSay) {
    using converter::EventClass;
    // The same columns go to every case, so the differences between the expected marks come from
    // the notes alone.
    const converter::PlotColumns none(0, 0, 1.0);
    struct Case {
        const char* what;
        std::vector<NoteEvent> events, diagnostics;
        std::vector<std::pair<PlotMark::Kind, std::string>> marks;
    };
    // Sample 48000 is 1 s at the rate passed below. The starts in the table lie 100 samples
    // earlier, so a stroke is matched with a start before it.
    const NoteEvent hit = noteOn(48000, 38, 90, EventClass::HeadHit);
    // A start of note 1 means down, and each note 14 turns the direction over: one makes it up,
    // two make it down again. The length from note 11 appears for up alone, 72 samples giving 1.5
    // ms. A second note 480 samples later is 10 ms and a double trigger; 960 samples, 20 ms, is
    // not. Note 10 without a played note gives `crosstalk`, and notes 6 and 13 give `noise`.
    const Case cases[] = {
        {"a head hit whose strike started down",
         {hit},
         {noteOn(47900, 1, 2, EventClass::Diagnostic), noteOn(48000, 11, 60, EventClass::Diagnostic)},
         {{PlotMark::Kind::HeadHit, "down"}}},
        {"a side-stick whose first lobe turned up",
         {noteOn(48000, 37, 90, EventClass::SideStick)},
         {noteOn(47900, 1, 2, EventClass::Diagnostic), noteOn(47950, 14, 40, EventClass::Diagnostic),
          noteOn(48000, 11, 72, EventClass::Diagnostic)},
         {{PlotMark::Kind::SideStick, "up 1.5 ms"}}},
        {"a head hit whose first lobe turned twice",
         {hit},
         {noteOn(47900, 1, 2, EventClass::Diagnostic), noteOn(47950, 14, 40, EventClass::Diagnostic),
          noteOn(47970, 14, 40, EventClass::Diagnostic)},
         {{PlotMark::Kind::HeadHit, "down"}}},
        {"a second note 10 ms after the first",
         {hit, noteOn(48480, 38, 40, EventClass::HeadHit)},
         {},
         {{PlotMark::Kind::HeadHit, ""},
          {PlotMark::Kind::HeadHit, ""},
          {PlotMark::Kind::DoubleTrigger, "10.0 ms after"}}},
        {"a second note 20 ms after the first",
         {hit, noteOn(48960, 38, 40, EventClass::HeadHit)},
         {},
         {{PlotMark::Kind::HeadHit, ""}, {PlotMark::Kind::HeadHit, ""}}},
        {"a stroke emitted without its note: the crosstalk gate",
         {},
         {noteOn(48000, 10, 50, EventClass::Diagnostic)},
         {{PlotMark::Kind::Dropped, "crosstalk"}}},
        {"a start dropped as noise",
         {},
         {noteOn(48000, 6, 2, EventClass::Diagnostic), noteOn(96000, 13, 9, EventClass::Diagnostic)},
         {{PlotMark::Kind::Dropped, "noise"}, {PlotMark::Kind::Dropped, "noise"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<PlotMark> marks = converter::plotMarks(c.events, c.diagnostics, none, 48000.0);
        std::vector<std::pair<PlotMark::Kind, std::string>> found;
        // Kind and reason are kept and the time is left out. The lists are compared in order, so a
        // double trigger is expected as an extra mark after both of its strokes, not in place of
        // one.
        for (const PlotMark& mark : marks) found.emplace_back(mark.kind, mark.reason);
        EXPECT_EQ(found, c.marks);
    }
}

}  // namespace

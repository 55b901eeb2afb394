// The picture of the bundled example: its size follows the layout, and every
// stroke is marked where its event lies, in the colour of its class, with no
// mark where there is no stroke.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "converter/plot.h"
#include "tests/converter/converter_support.h"

namespace {

using namespace convertertest;
using converter::PlotLayout;
using converter::PlotRange;

struct Picture {
    std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> surface{nullptr, cairo_surface_destroy};
    int width() const { return cairo_image_surface_get_width(surface.get()); }
    int height() const { return cairo_image_surface_get_height(surface.get()); }
    std::uint32_t at(int x, int y) const {
        cairo_surface_flush(surface.get());
        const unsigned char* row = cairo_image_surface_get_data(surface.get()) +
                                   static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(surface.get());
        std::uint32_t pixel;
        std::memcpy(&pixel, row + 4 * x, 4);
        return pixel & 0xFFFFFF;
    }
};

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
    picture.surface.reset(image);
    return picture;
}

/// Equal colours, but for the rounding where anti-aliased edges of marks of
/// the same colour overlap.
bool sameColour(std::uint32_t a, std::uint32_t b) {
    for (int shift : {0, 8, 16})
        if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 2) return false;
    return true;
}

std::uint32_t colourOf(const std::string& kind) {
    return kind == "head hit"     ? converter::kHeadHitColour
           : kind == "side-stick" ? converter::kSideStickColour
                                  : converter::kDiagnosticColour;
}

void expectMarks(const Picture& picture, const PlotLayout& layout, const std::vector<Event>& events) {
    ASSERT_EQ(picture.width(), layout.width);
    ASSERT_EQ(picture.height(), layout.height);
    int checked = 0;
    for (const converter::PlotRow& row : layout.rows) {
        std::vector<std::pair<double, std::uint32_t>> marks;
        for (const Event& event : events) {
            const double t = static_cast<double>(event.sample) / 48000.0;
            if ((event.status & 0xF0) == 0x90 && t >= row.from && t <= row.to)
                marks.emplace_back(row.xOf(t), colourOf(event.kind));
        }
        // Each mark's centre has its class's colour, unless a mark of another
        // class is drawn over it.
        for (std::size_t i = 0; i < marks.size(); ++i) {
            bool covered = false;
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
            for (const auto& mark : marks) near = near || std::fabs(mark.first - x) <= converter::kMarkerRadius + 1;
            EXPECT_TRUE(near) << "a mark at x " << x << " of the row from " << row.from << " s with no stroke";
        }
    }
    EXPECT_GT(checked, 20);
}

TEST(ConverterPlot, TheExampleMarksEveryStrokeWhereItsEventIs) {
    TempFolder folder;
    const RunResult run = runConverter(
        {BRANNOWICK_EXAMPLE_PATH, "-o", folder / "take.mid", "--csv", "--plot", folder / "take.png", "-q"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<Event> events = readCsv(folder / "take.csv");
    const PlotLayout layout = converter::plotLayout(PlotRange{0.0, 24.0});
    ASSERT_EQ(layout.rows.size(), 4u) << "an overview and three zoomed rows";
    expectMarks(load(folder / "take.png"), layout, events);

    // A time range: one row for it alone.
    const RunResult part = runConverter(
        {BRANNOWICK_EXAMPLE_PATH, "--no-midi", "--plot", folder / "part.png", "--from", "15.5", "--to", "19", "-q"});
    ASSERT_EQ(part.status, 0) << part.err;
    const PlotLayout partLayout = converter::plotLayout(PlotRange{15.5, 19.0});
    ASSERT_EQ(partLayout.rows.size(), 1u);
    expectMarks(load(folder / "part.png"), partLayout, events);
}

}  // namespace

#include "converter/plot.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace converter {

namespace {

constexpr int kWidth = 1800;
constexpr int kMargin = 50;
constexpr int kTitleHeight = 56;
constexpr int kOverviewHeight = 170;
constexpr int kRowHeight = 210;
constexpr int kRowGap = 34;
constexpr double kShortestZoom = 10.0;  // seconds
constexpr int kMostZoomRows = 8;

void colour(cairo_t* cr, std::uint32_t rgb, double alpha = 1.0) {
    cairo_set_source_rgba(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, alpha);
}

std::uint32_t classColour(EventClass kind) {
    switch (kind) {
        case EventClass::HeadHit:
            return kHeadHitColour;
        case EventClass::SideStick:
            return kSideStickColour;
        default:
            return kDiagnosticColour;
    }
}

double niceStep(double span, int wanted) {
    const double raw = span / wanted;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double factor : {1.0, 2.0, 5.0, 10.0})
        if (raw <= factor * power) return factor * power;
    return 10.0 * power;
}

struct Painter {
    cairo_t* cr;
    const Conversion& conversion;
    float scale;  // raw level at the top edge of a row's signal area

    double sampleRate() const { return conversion.sampleRate; }

    void row(const PlotRow& row, bool overview) {
        const double signalTop = row.top + 24;
        const double middle = signalTop + (row.top + row.height - signalTop) / 2.0;
        const double half = (row.top + row.height - signalTop) / 2.0;
        auto yOf = [&](double level) { return middle - level / scale * half; };

        colour(cr, 0xFFFFFF);
        cairo_rectangle(cr, row.left, row.top, row.width, row.height);
        cairo_fill(cr);
        colour(cr, 0xF4F6FA);
        cairo_rectangle(cr, row.left, signalTop, row.width, row.height - (signalTop - row.top));
        cairo_fill(cr);

        // Time grid and labels.
        const double step = niceStep(row.to - row.from, 12);
        cairo_set_font_size(cr, 11);
        for (double t = std::ceil(row.from / step) * step; t <= row.to + 1e-9; t += step) {
            const double x = std::round(row.xOf(t)) + 0.5;
            colour(cr, 0xDDDDDD);
            cairo_set_line_width(cr, 1);
            cairo_move_to(cr, x, signalTop);
            cairo_line_to(cr, x, row.top + row.height);
            cairo_stroke(cr);
            char label[32];
            std::snprintf(label, sizeof label, step < 1.0 ? "%.1f s" : "%.0f s", t);
            colour(cr, 0x555555);
            cairo_move_to(cr, x + 2, row.top + row.height + 13);
            cairo_show_text(cr, label);
        }

        // The signal: the extremes of the samples under each pixel column.
        const double first = row.from * sampleRate() - static_cast<double>(conversion.traceStart);
        const double perColumn = (row.to - row.from) * sampleRate() / row.width;
        const auto last = static_cast<std::int64_t>(conversion.trace.size());
        colour(cr, 0x56606E);
        cairo_set_line_width(cr, 1);
        for (int column = 0; column < row.width; ++column) {
            const auto begin = static_cast<std::int64_t>(std::floor(first + perColumn * column));
            const auto end =
                std::max(begin + 1, static_cast<std::int64_t>(std::floor(first + perColumn * (column + 1))));
            if (begin >= last || begin < 0) continue;
            float low = conversion.trace[static_cast<std::size_t>(begin)], high = low;
            for (auto s = begin; s < std::min(end, last); ++s) {
                low = std::min(low, conversion.trace[static_cast<std::size_t>(s)]);
                high = std::max(high, conversion.trace[static_cast<std::size_t>(s)]);
            }
            const double x = row.left + column + 0.5;
            cairo_move_to(cr, x, yOf(high) - 0.5);
            cairo_line_to(cr, x, yOf(low) + 0.5);
        }
        cairo_stroke(cr);

        // Noise threshold and the level an onset must clear, both sides of zero.
        curve(
            row, yOf, [](const Probe& p) { return p.noiseThreshold; }, 0xE08A00, 1.2, true);
        curve(
            row, yOf, [](const Probe& p) { return p.onsetLevel; }, 0xD02030, 1.4, false);

        // Strokes.
        double lastLabel = -1e9;
        cairo_set_font_size(cr, overview ? 9 : 11);
        for (const NoteEvent& event : conversion.events) {
            if ((event.status & 0xF0) != 0x90 || event.velocity == 0) continue;
            const double t = static_cast<double>(event.sample) / sampleRate();
            if (t < row.from || t > row.to) continue;
            const double x = row.xOf(t);
            const std::uint32_t rgb = classColour(event.kind);
            colour(cr, rgb, 0.55);
            cairo_set_line_width(cr, 1);
            cairo_move_to(cr, std::round(x) + 0.5, row.markerY() + kMarkerRadius);
            cairo_line_to(cr, std::round(x) + 0.5, row.top + row.height);
            cairo_stroke(cr);
            colour(cr, rgb);
            cairo_arc(cr, x, row.markerY(), event.kind == EventClass::Diagnostic ? 2.0 : kMarkerRadius, 0, 2 * M_PI);
            cairo_fill(cr);
            if (event.kind != EventClass::Diagnostic && x - lastLabel >= 22) {
                char label[8];
                std::snprintf(label, sizeof label, "%d", event.velocity);
                cairo_move_to(cr, x + kMarkerRadius + 1, row.markerY() + 4);
                cairo_show_text(cr, label);
                lastLabel = x;
            }
        }

        colour(cr, 0x333333);
        cairo_set_line_width(cr, 1);
        cairo_rectangle(cr, row.left + 0.5, row.top + 0.5, row.width - 1, row.height - 1);
        cairo_stroke(cr);
    }

    template <typename YOf, typename Pick>
    void curve(const PlotRow& row, YOf yOf, Pick pick, std::uint32_t rgb, double width, bool dashed) {
        if (conversion.probes.empty()) return;
        colour(cr, rgb, 0.9);
        cairo_set_line_width(cr, width);
        const double dash[] = {5.0, 3.0};
        cairo_set_dash(cr, dash, dashed ? 2 : 0, 0);
        for (int side : {1, -1}) {
            bool drawing = false;
            for (int column = 0; column <= row.width; ++column) {
                const double t = row.from + (row.to - row.from) * column / row.width;
                const auto probe = static_cast<std::int64_t>(t * sampleRate()) / Conversion::kProbeInterval;
                if (probe < 0 || probe >= static_cast<std::int64_t>(conversion.probes.size())) {
                    drawing = false;
                    continue;
                }
                const float level = pick(conversion.probes[static_cast<std::size_t>(probe)]);
                if (!std::isfinite(level) || level > scale) {
                    drawing = false;
                    continue;
                }
                const double y = yOf(side * level);
                if (drawing)
                    cairo_line_to(cr, row.left + column, y);
                else
                    cairo_move_to(cr, row.left + column, y);
                drawing = true;
            }
            cairo_stroke(cr);
        }
        cairo_set_dash(cr, nullptr, 0, 0);
    }
};

cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

PlotLayout plotLayout(const PlotRange& range) {
    PlotLayout layout;
    layout.width = kWidth;
    const double span = range.to - range.from;
    const int rowWidth = kWidth - 2 * kMargin;
    int top = kTitleHeight;
    const bool zoomed = span > 1.2 * kShortestZoom;
    layout.rows.push_back(PlotRow{range.from, range.to, kMargin, top, rowWidth, zoomed ? kOverviewHeight : kRowHeight});
    top += layout.rows.back().height + kRowGap;
    if (zoomed) {
        const int count = std::min(kMostZoomRows, static_cast<int>(std::ceil(span / kShortestZoom - 1e-9)));
        const double piece = span / count;
        for (int i = 0; i < count; ++i) {
            layout.rows.push_back(
                PlotRow{range.from + i * piece, range.from + (i + 1) * piece, kMargin, top, rowWidth, kRowHeight});
            top += kRowHeight + kRowGap;
        }
    }
    layout.height = top;
    return layout;
}

std::string plotPng(const Conversion& conversion, const PlotRange& range, const std::string& title,
                    std::string& error) {
    const double duration = static_cast<double>(conversion.frames) / conversion.sampleRate;
    if (!(range.from < duration)) {
        error = "the time range starts after the end of the recording";
        return {};
    }
    const PlotLayout layout = plotLayout(range);
    std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, layout.width, layout.height), cairo_surface_destroy);
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        error = "cannot make a picture of that size";
        return {};
    }
    std::unique_ptr<cairo_t, void (*)(cairo_t*)> context(cairo_create(surface.get()), cairo_destroy);
    cairo_t* cr = context.get();
    cairo_select_font_face(cr, "Liberation Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    colour(cr, 0xFFFFFF);
    cairo_paint(cr);

    // One vertical scale for every row: the loudest sample in the range (the
    // trace holds the range only).
    float peak = 0.0f;
    for (float sample : conversion.trace) peak = std::max(peak, std::fabs(sample));
    const float scale = peak > 0.0f ? peak * 1.05f : 1.0f;

    colour(cr, 0x222222);
    cairo_set_font_size(cr, 16);
    cairo_move_to(cr, kMargin, 24);
    cairo_show_text(cr, title.c_str());
    cairo_set_font_size(cr, 12);
    double x = kMargin;
    auto legend = [&](std::uint32_t rgb, const char* text, bool dot) {
        colour(cr, rgb);
        if (dot) {
            cairo_arc(cr, x + 5, 40, kMarkerRadius, 0, 2 * M_PI);
            cairo_fill(cr);
        } else {
            cairo_set_line_width(cr, 2);
            cairo_move_to(cr, x, 40);
            cairo_line_to(cr, x + 14, 40);
            cairo_stroke(cr);
        }
        colour(cr, 0x333333);
        cairo_move_to(cr, x + 18, 44);
        cairo_show_text(cr, text);
        cairo_text_extents_t extents;
        cairo_text_extents(cr, text, &extents);
        x += 18 + extents.x_advance + 24;
    };
    legend(kHeadHitColour, "head hit (velocity)", true);
    legend(kSideStickColour, "side-stick (velocity)", true);
    legend(kDiagnosticColour, "diagnostic note", true);
    legend(0x56606E, "signal", false);
    legend(0xE08A00, "noise threshold", false);
    legend(0xD02030, "retrigger mask: level an onset must clear", false);

    Painter painter{cr, conversion, scale};
    for (std::size_t i = 0; i < layout.rows.size(); ++i) painter.row(layout.rows[i], i == 0 && layout.rows.size() > 1);

    std::string png;
    cairo_surface_flush(surface.get());
    if (cairo_surface_write_to_png_stream(surface.get(), appendBytes, &png) != CAIRO_STATUS_SUCCESS) {
        error = "cannot encode the picture";
        return {};
    }
    return png;
}

}  // namespace converter

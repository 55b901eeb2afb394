// Draws the peer benchmark's cost curve (`peer_benchmark --curve FILE.csv`)
// as a PNG: CPU time per sample against the rate of zero crossings, ours with
// "Auto Input" on and off beside the peer, one panel per block size, with the
// slope of each of our lines (least squares) in ns per crossing.
//
//   cost_plot CURVE.csv OUT.png [SAMPLE RATE, default 48000]
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Point {
    double crossings, ours, peer;
};

struct Series {
    std::vector<Point> points;
};

/// Least-squares slope of ns per sample against crossings a second, as ns
/// per crossing: (ns / sample) / (crossings / s) x (samples / s).
double slopePerCrossing(const std::vector<Point>& points, double rate, bool ours) {
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const Point& p : points) {
        const double y = ours ? p.ours : p.peer;
        n += 1;
        sx += p.crossings;
        sy += y;
        sxx += p.crossings * p.crossings;
        sxy += p.crossings * y;
    }
    const double denominator = n * sxx - sx * sx;
    return denominator > 0 ? (n * sxy - sx * sy) / denominator * rate : 0.0;
}

void line(cairo_t* cr, const std::vector<Point>& points, bool ours, double x0, double y0, double w, double h,
          double xMax, double yMax) {
    bool first = true;
    for (const Point& p : points) {
        const double x = x0 + w * p.crossings / xMax;
        const double y = y0 + h - h * std::min(ours ? p.ours : p.peer, yMax) / yMax;
        if (first)
            cairo_move_to(cr, x, y);
        else
            cairo_line_to(cr, x, y);
        first = false;
    }
    cairo_stroke(cr);
    for (const Point& p : points) {
        const double x = x0 + w * p.crossings / xMax;
        const double y = y0 + h - h * std::min(ours ? p.ours : p.peer, yMax) / yMax;
        cairo_arc(cr, x, y, 2.5, 0, 2 * M_PI);
        cairo_fill(cr);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: cost_plot CURVE.csv OUT.png [SAMPLE RATE]\n");
        return 2;
    }
    const double rate = argc > 3 ? std::atof(argv[3]) : 48000.0;
    std::ifstream in(argv[1]);
    std::string text;
    std::getline(in, text);  // header
    // block -> auto input -> points
    std::map<int, std::map<int, Series>> series;
    double yMax = 0.0;
    while (std::getline(in, text)) {
        std::istringstream fields(text);
        std::string cell;
        std::vector<double> values;
        while (std::getline(fields, cell, ',')) values.push_back(std::atof(cell.c_str()));
        if (values.size() != 5) continue;
        series[static_cast<int>(values[0])][static_cast<int>(values[1])].points.push_back(
            {values[2], values[3], values[4]});
        yMax = std::max({yMax, values[3], values[4]});
    }
    if (series.empty()) {
        std::fprintf(stderr, "cost_plot: no points in %s\n", argv[1]);
        return 1;
    }
    yMax = std::ceil(yMax / 10.0) * 10.0;
    const double xMax = 25000.0;

    const int panelWidth = 420, panelHeight = 300, margin = 60;
    const int width = static_cast<int>(series.size()) * (panelWidth + margin) + margin;
    const int height = panelHeight + 2 * margin + 70;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_select_font_face(cr, "Liberation Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 12);

    int panel = 0;
    for (const auto& [block, byAuto] : series) {
        const double x0 = margin + panel * (panelWidth + margin), y0 = margin;
        const double w = panelWidth, h = panelHeight;
        // Axes, grid and labels.
        cairo_set_line_width(cr, 1.0);
        cairo_set_source_rgb(cr, 0.88, 0.88, 0.88);
        for (double x = 0; x <= xMax; x += 5000) {
            cairo_move_to(cr, x0 + w * x / xMax, y0);
            cairo_line_to(cr, x0 + w * x / xMax, y0 + h);
        }
        for (double y = 0; y <= yMax; y += 10) {
            cairo_move_to(cr, x0, y0 + h - h * y / yMax);
            cairo_line_to(cr, x0 + w, y0 + h - h * y / yMax);
        }
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_rectangle(cr, x0, y0, w, h);
        cairo_stroke(cr);
        char label[160];
        for (double x = 0; x <= xMax; x += 5000) {
            std::snprintf(label, sizeof label, "%.0f", x);
            cairo_move_to(cr, x0 + w * x / xMax - 12, y0 + h + 16);
            cairo_show_text(cr, label);
        }
        for (double y = 0; y <= yMax; y += 10) {
            std::snprintf(label, sizeof label, "%.0f", y);
            cairo_move_to(cr, x0 - 24, y0 + h - h * y / yMax + 4);
            cairo_show_text(cr, label);
        }
        std::snprintf(label, sizeof label, "block %d: ns per sample against zero crossings a second", block);
        cairo_move_to(cr, x0, y0 - 12);
        cairo_show_text(cr, label);

        int row = 0;
        for (const auto& [autoInput, s] : byAuto) {
            const double dash[] = {6.0, 4.0};
            cairo_set_dash(cr, dash, autoInput ? 0 : 2, 0);
            cairo_set_line_width(cr, 2.0);
            cairo_set_source_rgb(cr, 0.80, 0.15, 0.10);
            line(cr, s.points, true, x0, y0, w, h, xMax, yMax);
            cairo_set_source_rgb(cr, 0.15, 0.30, 0.75);
            line(cr, s.points, false, x0, y0, w, h, xMax, yMax);
            const double ours = slopePerCrossing(s.points, rate, true);
            const double peer = slopePerCrossing(s.points, rate, false);
            std::snprintf(label, sizeof label, "Auto Input %s (%s): ours %.1f ns, peer %.1f ns a crossing",
                          autoInput ? "on" : "off", autoInput ? "solid" : "dashed", ours, peer);
            std::printf("block %d, %s\n", block, label);
            cairo_set_dash(cr, dash, 0, 0);
            cairo_set_source_rgb(cr, 0, 0, 0);
            cairo_move_to(cr, x0, y0 + h + 40 + 18 * row++);
            cairo_show_text(cr, label);
        }
        ++panel;
    }
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_move_to(cr, margin, height - 14);
    cairo_show_text(cr, "red: this plug-in; blue: the peer; the slopes are least-squares fits over all points");
    cairo_destroy(cr);
    const cairo_status_t status = cairo_surface_write_to_png(surface, argv[2]);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "cost_plot: %s: %s\n", argv[2], cairo_status_to_string(status));
        return 1;
    }
    return 0;
}

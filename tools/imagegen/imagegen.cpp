// Draws the panel's images. Usage: imagegen <output folder>
// The PNG files it writes are kept under resources/images/ and compiled into
// the plug-in; run it again after changing a drawing here.
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace {

// A table in main() pairs each output file's name and pixel size with a drawing function, and
// write() turns one entry into a PNG: it creates a surface, calls the function once per frame and
// saves the result. The drawing functions build on a few shared helpers and know only their frame
// index and frame-local coordinates. They pass state through the cairo context, where colour, line
// width and line cap persist until changed, so they are set before each fill or stroke that
// depends on them. Sizes and centres are literals in the drawing functions and must agree with the
// table, and the drum outlines in background() must agree with hitFrame() and rimFrame().
constexpr double kPi = std::numbers::pi;

struct Rgb {
    double r, g, b;
};

constexpr Rgb kPanel{0.165, 0.165, 0.165};  // (42, 42, 42), as the version label's background
constexpr Rgb kCaption{0.78, 0.78, 0.78};
constexpr Rgb kOrange{1.0, 0.494, 0.031};  // (255, 126, 8), as the curve
constexpr Rgb kLcd{0.035, 0.075, 0.078};

// Linear from a at t = 0 to b at t = 1. Nothing is clamped, so a t outside that range extrapolates
// past the two colours.
Rgb mix(Rgb a, Rgb b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

void source(cairo_t* cr, Rgb c, double alpha = 1.0) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

// Adds a unit circle to the path under a scaled matrix. The path is not part of the state that
// cairo_restore() brings back, so the ellipse stays while the scaling goes, and a later stroke has
// an even width all round. Both radii must be non-zero, since a zero scale puts the context into
// an error state.
void ellipse(cairo_t* cr, double cx, double cy, double rx, double ry) {
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, rx, ry);
    // Without a new sub-path the arc would be joined by a straight line to any current point, such
    // as the one left by an earlier ellipse or by text.
    cairo_new_sub_path(cr);
    cairo_arc(cr, 0, 0, 1, 0, 2 * kPi);
    cairo_restore(cr);
}

// y is the baseline. align is the share of the text's advance that lies left of x: 0 starts at x,
// 0.5 centres on it, 1 ends there.
void text(cairo_t* cr, const char* s, double x, double y, double size, Rgb c, bool bold = false, double align = 0.0) {
    // The widths come from whatever face the system supplies under this name, so a machine without
    // the font can produce different images.
    cairo_select_font_face(cr, "Liberation Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, s, &e);
    source(cr, c);
    // Rounding starts the text on a whole pixel: centred on 404 with an advance of 31, it starts
    // at 388.5, rounded to 389.
    cairo_move_to(cr, std::round(x - e.x_advance * align), y);
    cairo_show_text(cr, s);
}

/// One image: frames of frameHeight stacked top to bottom, each drawn by
/// draw(cr, frame index) with the origin at the frame's top-left corner.
struct Image {
    const char* name;
    int width;
    int height;
    int frameHeight;
    std::function<void(cairo_t*, int)> draw;
};

// Returns false, after a message, when the PNG cannot be saved. The folder must already exist.
// Whatever a frame leaves unpainted stays transparent, as a new ARGB surface starts out clear.
bool write(const Image& image, const std::string& folder) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width, image.height);
    cairo_t* cr = cairo_create(surface);
    // The frame count follows from the heights: 768 / 128 gives frames 0 to 5. frameHeight must be
    // above zero or the loop never ends.
    for (int frame = 0; frame * image.frameHeight < image.height; ++frame) {
        // Save and restore undo the clip and the shift, and also any line width, cap, fill rule or
        // font the drawing set, so each frame starts from cairo's defaults. The clip keeps a
        // drawing from spilling into its neighbours.
        cairo_save(cr);
        cairo_rectangle(cr, 0, frame * image.frameHeight, image.width, image.frameHeight);
        cairo_clip(cr);
        cairo_translate(cr, 0, frame * image.frameHeight);
        image.draw(cr, frame);
        cairo_restore(cr);
    }
    cairo_destroy(cr);
    const std::string path = folder + "/" + image.name;
    const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    if (!ok) std::fprintf(stderr, "imagegen: cannot write %s\n", path.c_str());
    return ok;
}

// ---- pieces ---------------------------------------------------------------------

/// A round light of two states, centred in a square of side size.
void led(cairo_t* cr, double size, Rgb dark, Rgb bright, bool on) {
    const double c = size / 2, r = size / 2 - 1.5;
    // The dark surround is one pixel wider than the light. At size 15 the radii are 7 and 6 about
    // 7.5, which leaves half a pixel free at the edge.
    ellipse(cr, c, c, r + 1, r + 1);
    source(cr, {0.08, 0.08, 0.08});
    cairo_fill(cr);
    // The gradient starts up and to the left of the middle, at (5.5, 5.5) for size 15, so the
    // light looks lit from there.
    cairo_pattern_t* glow = cairo_pattern_create_radial(c - r / 3, c - r / 3, 0, c, c, r);
    const Rgb body = on ? bright : dark;
    const Rgb centre = on ? mix(bright, {1, 1, 1}, 0.55) : mix(dark, bright, 0.25);
    cairo_pattern_add_color_stop_rgb(glow, 0, centre.r, centre.g, centre.b);
    cairo_pattern_add_color_stop_rgb(glow, 1, body.r, body.g, body.b);
    ellipse(cr, c, c, r, r);
    cairo_set_source(cr, glow);
    cairo_fill(cr);
    // The context holds its own reference to the pattern; this drops only the one from its
    // creation.
    cairo_pattern_destroy(glow);
}

/// A small square push button face, grey, lighter when on.
void buttonFace(cairo_t* cr, double width, double height, bool on) {
    // The half-pixel inset puts the one-pixel outline exactly on the border pixels: at width 15
    // the edges run at 0.5 and 14.5 and the line covers 0 to 1 and 14 to 15.
    cairo_rectangle(cr, 0.5, 0.5, width - 1, height - 1);
    source(cr, on ? Rgb{0.36, 0.36, 0.36} : Rgb{0.24, 0.24, 0.24});
    // Preserving the path lets the outline below reuse the same rectangle.
    cairo_fill_preserve(cr);
    source(cr, {0.09, 0.09, 0.09});
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
}

Rgb symbolColour(bool on) { return on ? kOrange : Rgb{0.62, 0.62, 0.62}; }

/// The knob: a disc with a pointer at the angle for frame of frames.
void knob(cairo_t* cr, double size, int frame, int frames) {
    const double c = size / 2, r = size / 2 - 1;
    cairo_pattern_t* body = cairo_pattern_create_linear(0, 0, 0, size);
    cairo_pattern_add_color_stop_rgb(body, 0, 0.42, 0.42, 0.42);
    cairo_pattern_add_color_stop_rgb(body, 1, 0.12, 0.12, 0.12);
    ellipse(cr, c, c, r, r);
    cairo_set_source(cr, body);
    cairo_fill(cr);
    cairo_pattern_destroy(body);
    ellipse(cr, c, c, r * 0.78, r * 0.78);
    source(cr, {0.22, 0.22, 0.22});
    cairo_fill(cr);
    // Clockwise from lower left (frame 0) over the top to lower right.
    const double angle = -0.75 * kPi + 1.5 * kPi * frame / (frames - 1);
    // The angle is measured from straight up, and y grows downwards, hence sine for x and negative
    // cosine for y: angle 0 gives (0, -1).
    const double dx = std::sin(angle), dy = -std::cos(angle);
    cairo_set_line_width(cr, std::max(1.5, size / 12));
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    source(cr, kOrange);
    cairo_move_to(cr, c + dx * r * 0.25, c + dy * r * 0.25);
    cairo_line_to(cr, c + dx * r * 0.85, c + dy * r * 0.85);
    cairo_stroke(cr);
}

void arrow(cairo_t* cr, double x0, double x1, double y, Rgb colour) {
    // The head's base lies 3 pixels behind the tip, so its offset runs against the arrow's
    // direction.
    const double head = x1 > x0 ? -3 : 3;
    source(cr, colour);
    cairo_set_line_width(cr, 1.5);
    cairo_move_to(cr, x0, y);
    cairo_line_to(cr, x1, y);
    cairo_stroke(cr);
    cairo_move_to(cr, x1, y);
    cairo_line_to(cr, x1 + head, y - 3);
    cairo_line_to(cr, x1 + head, y + 3);
    cairo_close_path(cr);
    cairo_fill(cr);
}

// ---- the panel -----------------------------------------------------------------

void background(cairo_t* cr) {
    source(cr, kPanel);
    cairo_paint(cr);

    // Title and the top row's captions beside the three light buttons. The
    // title must end before x = 100, where the version label paints over it.
    text(cr, "Brannowick FREE", 6, 16, 10.5, {0.93, 0.93, 0.93}, true);
    text(cr, "calibrate", 232, 16, 10, kCaption);
    text(cr, "save as default", 360, 16, 10, kCaption);
    text(cr, "reset", 486, 16, 10, kCaption);

    // Sunken areas: the input strip, the two note sections, the drum pad.
    auto well = [cr](double x, double y, double w, double h, Rgb fill) {
        cairo_rectangle(cr, x + 0.5, y + 0.5, w - 1, h - 1);
        source(cr, fill);
        cairo_fill_preserve(cr);
        source(cr, {0.09, 0.09, 0.09});
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
    };
    const Rgb section{0.2, 0.2, 0.2};
    well(3, 26, 80, 238, section);
    well(87, 26, 200, 117, section);
    well(87, 148, 200, 116, section);
    well(294, 43, 220, 214, kLcd);

    // Input strip.
    text(cr, "gain", 43, 45, 10, kCaption, false, 0.5);
    text(cr, "phase", 35, 217, 9, kCaption, false, 1.0);

    // Note sections: title, max and min marks beside the curve display,
    // curve and note captions.
    for (const double top : {26.0, 148.0}) {
        // The sections share one layout relative to top; the test only tells 26 from 148.
        text(cr, top < 100 ? "hit" : "sidestick", 112, top + 13, 11, {0.93, 0.93, 0.93}, true);
        text(cr, "max", 167, top + 27, 8, kCaption, false, 1.0);
        text(cr, "min", 167, top + 105, 8, kCaption, false, 1.0);
        text(cr, "curve", 255, top + 78, 9, kCaption, false, 0.5);
        text(cr, "note", 253.5, top + 91, 9, kCaption, false, 0.5);
    }

    // Drum pad: caption and the unlit outline of rim and head.
    text(cr, "output", 404, 38, 10, kCaption, false, 0.5);
    cairo_set_line_width(cr, 1);
    source(cr, {0.16, 0.3, 0.3});
    // Rim outline, and below it the inner edge and the head. A rim frame placed at (302, 66) has
    // its centre (101, 85) here, and a hit frame at (328, 82) has its centre (76, 64) on the
    // head's (404, 146). Move these together with the frames.
    ellipse(cr, 403, 151, 99, 83);
    cairo_stroke(cr);
    ellipse(cr, 403, 151, 78, 66);
    cairo_stroke(cr);
    ellipse(cr, 404, 146, 74, 62);
    cairo_stroke(cr);
}

/// Frames 1 to 5 go from start to red; frame 0 is empty.
Rgb strokeColour(Rgb start, int frame) { return mix(start, {1.0, 0.0, 0.0}, (frame - 1) / 4.0); }

void hitFrame(cairo_t* cr, int frame) {
    if (frame == 0) return;
    const Rgb colour = strokeColour({1.0, 0.9, 0.0}, frame);
    cairo_pattern_t* fill = cairo_pattern_create_radial(60, 50, 4, 76, 64, 76);
    const Rgb light = mix(colour, {1, 1, 1}, 0.4);
    cairo_pattern_add_color_stop_rgb(fill, 0, light.r, light.g, light.b);
    cairo_pattern_add_color_stop_rgb(fill, 1, colour.r, colour.g, colour.b);
    ellipse(cr, 76, 64, 74, 62);
    cairo_set_source(cr, fill);
    cairo_fill(cr);
    cairo_pattern_destroy(fill);
}

void rimFrame(cairo_t* cr, int frame) {
    if (frame == 0) return;
    // The ring between the rim's outline and the head (which lies at (26, 16)).
    ellipse(cr, 101, 85, 99, 83);
    ellipse(cr, 101, 80, 78, 66);
    // Both ellipses run the same way round, so the default winding rule would fill the middle too;
    // even-odd leaves it open.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    source(cr, strokeColour({1.0, 0.69, 0.0}, frame));
    cairo_fill(cr);
}

void lcdShade(cairo_t* cr) {
    // Fades in from fully transparent at y = 150 to 55 % at the bottom edge; everything above
    // stays clear.
    cairo_pattern_t* shade = cairo_pattern_create_linear(0, 150, 0, 214);
    cairo_pattern_add_color_stop_rgba(shade, 0, 0.0, 0.5, 0.5, 0.0);
    cairo_pattern_add_color_stop_rgba(shade, 1, 0.0, 0.5, 0.5, 0.55);
    cairo_rectangle(cr, 0, 150, 220, 64);
    cairo_set_source(cr, shade);
    cairo_fill(cr);
    cairo_pattern_destroy(shade);
}

void powerSign(cairo_t* cr, bool on) {
    buttonFace(cr, 15, 15, on);
    source(cr, symbolColour(on));
    cairo_set_line_width(cr, 1.5);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // Angles grow clockwise on screen from the right, so this runs from -54 to 234 degrees and
    // leaves a 72-degree gap at the top for the bar.
    cairo_arc(cr, 7.5, 8, 4, -0.3 * kPi, 1.3 * kPi);
    cairo_stroke(cr);
    cairo_move_to(cr, 7.5, 2.5);
    cairo_line_to(cr, 7.5, 7.5);
    cairo_stroke(cr);
}

void phaseSign(cairo_t* cr, bool on) {
    buttonFace(cr, 15, 15, on);
    source(cr, symbolColour(on));
    cairo_set_line_width(cr, 1.3);
    ellipse(cr, 7.5, 7.5, 3.8, 3.8);
    cairo_stroke(cr);
    cairo_move_to(cr, 3, 12);
    cairo_line_to(cr, 12, 3);
    cairo_stroke(cr);
}

void swapSign(cairo_t* cr, bool on) {
    buttonFace(cr, 30, 15, on);
    arrow(cr, 7, 23, 5, symbolColour(on));
    arrow(cr, 23, 7, 10.5, symbolColour(on));
}

void knobBack(cairo_t* cr) {
    ellipse(cr, 16.5, 16.5, 12, 12);
    source(cr, {0.08, 0.08, 0.08});
    cairo_fill(cr);
    source(cr, {0.72, 0.72, 0.72});
    for (int dot = 0; dot < 11; ++dot) {
        // The same sweep as the knob's pointer: 11 dots make 10 steps of 27 degrees, with dot 5 at
        // the top.
        const double angle = -0.75 * kPi + 1.5 * kPi * dot / 10;
        ellipse(cr, 16.5 + 15 * std::sin(angle), 16.5 - 15 * std::cos(angle), 1, 1);
        cairo_fill(cr);
    }
}

void sliderTrack(cairo_t* cr) {
    cairo_rectangle(cr, 0, 0, 12, 94);
    source(cr, {0.1, 0.1, 0.1});
    cairo_fill(cr);
    cairo_rectangle(cr, 5, 3, 2, 88);
    source(cr, {0.03, 0.03, 0.03});
    cairo_fill(cr);
    source(cr, {0.3, 0.3, 0.3});
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, 0.5, 0.5, 11, 93);
    cairo_stroke(cr);
}

void sliderHandle(cairo_t* cr) {
    cairo_rectangle(cr, 0, 0, 9, 13);
    source(cr, kOrange);
    cairo_fill(cr);
    cairo_rectangle(cr, 0, 0, 9, 1);
    source(cr, {1.0, 0.75, 0.45});
    cairo_fill(cr);
    cairo_rectangle(cr, 0, 12, 9, 1);
    source(cr, {0.55, 0.25, 0.0});
    cairo_fill(cr);
    cairo_rectangle(cr, 1, 6, 7, 1);
    source(cr, {0.2, 0.08, 0.0});
    cairo_fill(cr);
}

void channelLetter(cairo_t* cr, int frame) { text(cr, frame == 0 ? "L" : "R", 9, 12, 12, kOrange, true, 0.5); }

/// 12 segments of 8 pixels, the lowest row of each left dark as a gap; the
/// top three are yellow, the rest green.
void meter(cairo_t* cr, bool lit) {
    source(cr, {0.05, 0.05, 0.05});
    cairo_paint(cr);
    for (int segment = 0; segment < 12; ++segment) {
        const bool yellow = segment < 3;
        Rgb colour = yellow ? Rgb{1.0, 0.85, 0.0} : Rgb{0.0, 0.85, 0.25};
        // Unlit segments keep a fifth of their colour over the background: green's 0.85 becomes
        // 0.21. The geometry is the same in both states, so the two images match pixel for pixel.
        if (!lit) colour = mix(colour, {0.05, 0.05, 0.05}, 0.8);
        cairo_rectangle(cr, 1, segment * 8, 6, 7);
        source(cr, colour);
        cairo_fill(cr);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: imagegen <output folder>\n");
        return 2;
    }
    const Rgb redDark{0.45, 0.18, 0.0}, redBright{1.0, 0.55, 0.0};
    const Rgb greenDark{0.0, 0.3, 0.08}, greenBright{0.2, 1.0, 0.3};
    const Rgb clipDark{0.3, 0.0, 0.0}, clipBright{1.0, 0.0, 0.0};
    // Height divided by frame height must equal the number of frames the drawing expects: the
    // knobs' literal 90 matches 3060 / 34 and 1980 / 22. In the two-state images frame 0 is off
    // and frame 1 is on.
    const std::vector<Image> images = {
        {"background.png", 524, 269, 269, [](cairo_t* cr, int) { background(cr); }},
        {"hit.png", 152, 768, 128, hitFrame},
        {"rim.png", 202, 1020, 170, rimFrame},
        {"lcdShade.png", 220, 214, 214, [](cairo_t* cr, int) { lcdShade(cr); }},
        {"ledRedLarge.png", 15, 30, 15, [&](cairo_t* cr, int f) { led(cr, 15, redDark, redBright, f == 1); }},
        {"ledGreenLarge.png", 15, 30, 15, [&](cairo_t* cr, int f) { led(cr, 15, greenDark, greenBright, f == 1); }},
        {"powerButton.png", 15, 30, 15, [](cairo_t* cr, int f) { powerSign(cr, f == 1); }},
        {"phaseButton.png", 15, 30, 15, [](cairo_t* cr, int f) { phaseSign(cr, f == 1); }},
        {"swapButton.png", 30, 30, 15, [](cairo_t* cr, int f) { swapSign(cr, f == 1); }},
        {"clip.png", 8, 16, 8, [&](cairo_t* cr, int f) { led(cr, 8, clipDark, clipBright, f == 1); }},
        {"knobSmall.png", 34, 3060, 34, [](cairo_t* cr, int f) { knob(cr, 34, f, 90); }},
        // 23 wide with 22-pixel frames: the last column stays empty.
        {"smallerKnob.png", 23, 1980, 22, [](cairo_t* cr, int f) { knob(cr, 22, f, 90); }},
        {"smallerKnobBack.png", 33, 33, 33, [](cairo_t* cr, int) { knobBack(cr); }},
        {"vertSliderBackground.png", 12, 94, 94, [](cairo_t* cr, int) { sliderTrack(cr); }},
        {"handle.png", 9, 13, 13, [](cairo_t* cr, int) { sliderHandle(cr); }},
        {"leftRight.png", 18, 30, 15, channelLetter},
        {"Vu.png", 8, 96, 96, [](cairo_t* cr, int) { meter(cr, true); }},
        {"VuBackground.png", 8, 96, 96, [](cairo_t* cr, int) { meter(cr, false); }},
    };
    bool ok = true;
    // write() stands first so that one failure does not stop the remaining images; with ok in
    // front, && would skip them.
    for (const Image& image : images) ok = write(image, argv[1]) && ok;
    return ok ? 0 : 1;
}

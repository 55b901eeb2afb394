// Controls drawn into an off-screen picture, read back pixel by pixel.
#include <gtest/gtest.h>

#include <cmath>

#include "resources/images/embedded_images.h"
#include "tests/vstgui/kit_test_support.h"

using namespace VSTGUI;
using kit_test::frameShown;

namespace {

// A control value and the zero-based frame of the strip it should show; the knob and the movie
// tests share it.
struct FrameCase {
    float value;
    int frame;
};

class KnobFrame : public testing::TestWithParam<FrameCase> {};

TEST_P(KnobFrame, ShowsFloorOfValueTimesLastFrame) {
    constexpr int kFrames = 5, kSize = 10;
    CBitmap* strip = kit_test::makeStrip(kSize, kSize, kFrames);
    auto* knob = new CAnimKnob(CRect(3, 4, 3 + kSize, 4 + kSize), nullptr, 1, kFrames, kSize, strip);
    // The knob holds its own reference, so the test can drop the one from creation. The strip
    // stays alive for the draw call below and goes with the knob.
    strip->forget();
    knob->setValue(GetParam().value);
    COffscreenContext picture(nullptr, 20, 20);
    knob->draw(&picture);
    // The rectangle leaves out its right and bottom edges, so (3, 4) and (12, 13) are its first
    // and last pixels. Checking both shows that a single frame fills the whole area.
    EXPECT_EQ(frameShown(picture.getPixel(3, 4), kFrames), GetParam().frame);
    EXPECT_EQ(frameShown(picture.getPixel(12, 13), kFrames), GetParam().frame);
    EXPECT_EQ(picture.getPixel(2, 4), kTransparentCColor) << "drawn outside its rectangle";
    knob->forget();
}

// With five frames the last index is 4, and fractions are cut off: 0.74 * 4 = 2.96 shows frame 2
// and 0.99 * 4 = 3.96 shows frame 3. Only 1.0 reaches frame 4, and values outside 0..1 stay at the
// end frames.
INSTANTIATE_TEST_SUITE_P(Values, KnobFrame,
                         testing::Values(FrameCase{0.0f, 0}, FrameCase{0.24f, 0}, FrameCase{0.25f, 1},
                                         FrameCase{0.74f, 2}, FrameCase{0.99f, 3}, FrameCase{1.0f, 4},
                                         FrameCase{1.7f, 4}, FrameCase{-0.5f, 0}),
                         [](const auto& info) { return kit_test::valueName(info.param.value); });

class MovieFrame : public testing::TestWithParam<FrameCase> {};

// Unlike the knob, this control rounds: 38/127 gives 1.496 + 0.5 = 1.996, frame 1, while 39/127
// gives 2.035, frame 2. Values below zero show frame 0 and large ones the last frame.
TEST_P(MovieFrame, ShowsNearestFrameForValuesAboveZero) {
    constexpr int kFrames = 6, kHeight = 8;
    CBitmap* strip = kit_test::makeStrip(4, kHeight, kFrames);
    auto* movie = new CMovieBitmap(CRect(0, 0, 4, kHeight), nullptr, 2, kFrames, kHeight, strip);
    strip->forget();
    movie->setValue(GetParam().value);
    COffscreenContext picture(nullptr, 4, kHeight);
    movie->draw(&picture);
    EXPECT_EQ(frameShown(picture.getPixel(1, 1), kFrames), GetParam().frame);
    movie->forget();
}

// trunc(5 v + 0.5) for six frames; 2/11 is the editor's softest stroke, and
// velocity / 127 crosses to the next frame at 39, 64, 89 and 115.
INSTANTIATE_TEST_SUITE_P(Values, MovieFrame,
                         testing::Values(FrameCase{0.0f, 0}, FrameCase{-1.0f, 0}, FrameCase{0.09f, 0},
                                         FrameCase{0.1f, 1}, FrameCase{2.0f / 11.0f, 1}, FrameCase{38 / 127.0f, 1},
                                         FrameCase{39 / 127.0f, 2}, FrameCase{63 / 127.0f, 2},
                                         FrameCase{64 / 127.0f, 3}, FrameCase{88 / 127.0f, 3},
                                         FrameCase{89 / 127.0f, 4}, FrameCase{114 / 127.0f, 4},
                                         FrameCase{115 / 127.0f, 5}, FrameCase{1.0f, 5}, FrameCase{3.0f, 5}),
                         [](const auto& info) { return kit_test::valueName(info.param.value); });

// A control value and the picture row where the handle's topmost pixel should lie; rows count
// downwards.
struct SliderCase {
    float value;
    int handleTop;
};

class SliderHandle : public testing::TestWithParam<SliderCase> {};

// The editor's slider: track 12 x 94, handle 9 x 13 at offset (2, 2), range 92.
TEST_P(SliderHandle, StandsAtItsValueWithZeroAtTheBottom) {
    const CColor track{10, 10, 10, 255}, knob{250, 120, 0, 255};
    CBitmap* background = kit_test::makeSolid(12, 94, track);
    CBitmap* handle = kit_test::makeSolid(9, 13, knob);
    auto* slider = new CVerticalSlider(CRect(0, 0, 12, 94), nullptr, 3, CPoint(2, 2), 94 - 2, handle, background);
    background->forget();
    handle->forget();
    // The travel is the range less the handle's height, 92 - 13 = 79, so that the whole handle
    // stays inside the range.
    EXPECT_EQ(slider->getTravel(), 79);
    slider->setValue(GetParam().value);
    COffscreenContext picture(nullptr, 12, 94);
    slider->draw(&picture);
    int top = -1, bottom = -1;
    // Scans one column through the handle for its first and last row, which proves its height as
    // well as its position.
    for (int y = 0; y < 94; ++y) {
        if (picture.getPixel(6, y) != knob) continue;
        if (top < 0) top = y;
        bottom = y;
    }
    EXPECT_EQ(top, GetParam().handleTop);
    EXPECT_EQ(bottom, GetParam().handleTop + 12);
    EXPECT_EQ(picture.getPixel(1, top), track) << "the handle starts 2 pixels in";
    EXPECT_EQ(picture.getPixel(2, top), knob);
    slider->forget();
}

// The top row is 2 + 79 * (1 - value), rounded: 0.25 gives 61.25, row 61, and 0.5 gives 41.5, row
// 42. Values beyond 0..1 rest at the ends, rows 81 and 2.
INSTANTIATE_TEST_SUITE_P(Values, SliderHandle,
                         testing::Values(SliderCase{0.0f, 81}, SliderCase{1.0f, 2}, SliderCase{0.5f, 42},
                                         SliderCase{0.25f, 61}, SliderCase{-1.0f, 81}, SliderCase{2.0f, 2}),
                         [](const auto& info) { return kit_test::valueName(info.param.value); });

// The meter lights whole segments from the bottom and, once the value drops,
// falls by a tenth per redraw at the frame's idle.
TEST(VuMeter, LightsSegmentsAndFallsByATenthPerRedraw) {
    const CColor lit{0, 220, 60, 255}, unlit{20, 30, 20, 255};
    CBitmap* on = kit_test::makeSolid(8, 96, lit);
    CBitmap* off = kit_test::makeSolid(8, 96, unlit);
    // 96 rows shared by 12 segments make 8 rows a segment, the factor used in the checks below.
    auto* meter = new CVuMeter(CRect(0, 0, 8, 96), on, off, 12, kVertical);
    on->forget();
    off->forget();
    CFrame frame(CRect(0, 0, 8, 96), nullptr, nullptr);
    // The frame takes over the meter's reference here, so the test must not forget the meter
    // itself.
    frame.addView(meter);

    auto litRows = [&frame, lit] {
        int rows = 0;
        for (int y = 0; y < 96; ++y) rows += frame.getPicture().getPixel(4, y) == lit;
        return rows;
    };

    // 0.7 * 12 = 8.4 rounds to 8 segments, which light rows 32 to 95; row 31 is the first unlit
    // one.
    meter->setValue(0.7f);
    frame.idle();
    EXPECT_EQ(litRows(), 8 * 8);
    EXPECT_EQ(frame.getPicture().getPixel(4, 95 - 64), unlit) << "lit from the bottom";

    // The shown level drops by 0.1 at each idle and is rounded to whole segments, so the steps are
    // uneven: 0.4 gives 4.8, 5 segments, 0.3 gives 3.6, 4 segments, but 0.2 gives 2.4, only 2.
    meter->setValue(0.0f);
    // 0.6, 0.5, ... 0.1, then empty.
    for (const int segments : {7, 6, 5, 4, 2, 1, 0}) {
        // The meter has to stay dirty while it falls, since no further setValue call asks for the
        // next redraw. Once empty it must become clean, or the frame would redraw it for ever.
        ASSERT_TRUE(meter->isDirty()) << "stopped falling early";
        frame.idle();
        EXPECT_EQ(litRows(), segments * 8);
    }
    EXPECT_FALSE(meter->isDirty());

    meter->setValue(0.3f);
    frame.idle();
    EXPECT_EQ(litRows(), 4 * 8) << "a higher value shows at once";
}

// Starts inside out, so the first differing pixel sets all four edges. If none differs, right
// stays -1, which the caller tests for; 1000 only has to exceed the picture's size.
struct Box {
    int left = 1000, top = 1000, right = -1, bottom = -1;
};

// Finds the smallest box around all pixels that differ from the background. Both ends are
// inclusive, so a width is right - left + 1.
Box inkBox(const COffscreenContext& picture, CColor background) {
    Box box;
    for (int y = 0; y < picture.getHeight(); ++y)
        for (int x = 0; x < picture.getWidth(); ++x)
            if (picture.getPixel(x, y) != background) {
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x);
                box.top = std::min(box.top, y);
                box.bottom = std::max(box.bottom, y);
            }
    return box;
}

TEST(TextLabel, DrawsItsTextCentredInItsColours) {
    const CColor back{19, 8, 0, 255};
    auto* label = new CTextLabel(CRect(0, 0, 60, 20), "128");
    auto* font = new CFontDesc("Arial", 11);
    label->setFont(font);
    font->forget();
    // One reference is left after the test gave up its own, so it is the label's. The font pointer
    // stays usable only while the label holds it.
    EXPECT_EQ(font->getNbReference(), 1) << "the label holds the font";
    label->setBackColor(back);
    // The frame gets the background's colour, as it would otherwise count as ink and stretch the
    // box to the whole label.
    label->setFrameColor(back);
    label->setFontColor(kWhiteCColor);

    COffscreenContext picture(nullptr, 60, 20);
    label->draw(&picture);
    const Box ink = inkBox(picture, back);
    ASSERT_GE(ink.right, 0) << "no text drawn";
    // The added 1 makes up for the inclusive edges: ink in columns 20 to 39 has its centre at (20
    // + 39 + 1) / 2 = 30.
    EXPECT_NEAR((ink.left + ink.right + 1) / 2.0, 30.0, 1.5);
    EXPECT_NEAR((ink.top + ink.bottom + 1) / 2.0, 10.0, 2.0);
    EXPECT_GT(ink.right - ink.left, 8) << "three digits of size 11";
    EXPECT_LT(ink.bottom - ink.top, 11);
    // One pixel in the pure font colour is enough, because smoothed glyph edges may be blends of
    // text and background.
    bool white = false;
    for (int y = ink.top; y <= ink.bottom; ++y)
        for (int x = ink.left; x <= ink.right; ++x) white |= picture.getPixel(x, y) == kWhiteCColor;
    EXPECT_TRUE(white) << "the font colour is not used";

    label->setHoriAlign(kLeftText);
    label->draw(&picture);
    EXPECT_LT(inkBox(picture, back).left, 3);
    label->forget();
}

TEST(TextLabel, DrawsItsFrameUnlessAskedNot) {
    const CColor back{42, 42, 42, 255}, edge{200, 0, 0, 255};
    auto* label = new CTextLabel(CRect(2, 2, 30, 14), "");
    label->setBackColor(back);
    label->setFrameColor(edge);
    COffscreenContext picture(nullptr, 32, 16);
    label->draw(&picture);
    // The rectangle from (2, 2) to (30, 14) covers columns 2 to 29 and rows 2 to 13, so (29, 13)
    // is its last pixel and (30, 14) must stay untouched.
    EXPECT_EQ(picture.getPixel(2, 2), edge);
    EXPECT_EQ(picture.getPixel(29, 13), edge);
    EXPECT_EQ(picture.getPixel(3, 3), back);
    EXPECT_EQ(picture.getPixel(30, 14), kTransparentCColor);
    // Without a frame the background has to reach the outermost pixels, or the old edge would
    // remain in the picture.
    label->setStyle(kNoFrame);
    label->draw(&picture);
    EXPECT_EQ(picture.getPixel(2, 2), back);
    label->forget();
}

TEST(DrawContext, LinesAreOnePixelWideUnsmoothedAndLeaveOutTheirEnd) {
    const CColor paper = kWhiteCColor, ink{255, 126, 8, 255};
    COffscreenContext picture(nullptr, 16, 10, paper);
    picture.setFrameColor(ink);
    picture.moveTo(CPoint(2, 2));
    picture.lineTo(CPoint(12, 7));
    // The pen moves to the end point although that pixel is not drawn, so a following lineTo
    // starts there and draws the joint once.
    EXPECT_EQ(picture.getPenPosition(), CPoint(12, 7));
    for (int x = 0; x < 16; ++x) {
        int inked = 0;
        for (int y = 0; y < 10; ++y) {
            const CColor pixel = picture.getPixel(x, y);
            ASSERT_TRUE(pixel == paper || pixel == ink) << "smoothed at " << x << "," << y;
            inked += pixel == ink;
        }
        // The line is wider than it is high, so each of columns 2 to 11 gets exactly one inked
        // pixel; column 12 is the end that is left out.
        EXPECT_EQ(inked, x >= 2 && x < 12 ? 1 : 0) << "column " << x;
    }
    EXPECT_EQ(picture.getPixel(2, 2), ink);
    EXPECT_EQ(picture.getPixel(12, 7), paper);

    // A line one pixel long is a single point.
    picture.moveTo(CPoint(0, 9));
    picture.lineTo(CPoint(1, 9));
    EXPECT_EQ(picture.getPixel(0, 9), ink);
    EXPECT_EQ(picture.getPixel(1, 9), paper);
}

TEST(DrawContext, LineFromFarOutsideDrawsItsVisiblePart) {
    const CColor ink{255, 126, 8, 255};
    COffscreenContext picture(nullptr, 8, 4, kBlackCColor);
    picture.setFrameColor(ink);
    // The end points lie two billion pixels apart, so the line must be cut to the picture rather
    // than stepped through pixel by pixel, and the cut must not shift its row.
    picture.moveTo(CPoint(-1e9, 2));
    picture.lineTo(CPoint(1e9, 2));
    for (int x = 0; x < 8; ++x) EXPECT_EQ(picture.getPixel(x, 2), ink) << "column " << x;
    EXPECT_EQ(picture.getPixel(3, 1), kBlackCColor);
}

TEST(DrawContext, ClipRectangleLimitsDrawing) {
    COffscreenContext picture(nullptr, 10, 10, kBlackCColor);
    // The clip covers pixels 2 to 4 in both directions. It has to hold for lines as well as fills,
    // so the line on row 8 leaves no mark.
    picture.setClipRect(CRect(2, 2, 5, 5));
    picture.setFillColor(kWhiteCColor);
    picture.fillRect(CRect(0, 0, 10, 10));
    picture.setFrameColor(kWhiteCColor);
    picture.moveTo(CPoint(0, 8));
    picture.lineTo(CPoint(10, 8));
    EXPECT_EQ(picture.getPixel(2, 2), kWhiteCColor);
    EXPECT_EQ(picture.getPixel(5, 5), kBlackCColor);
    EXPECT_EQ(picture.getPixel(4, 8), kBlackCColor);
    // The next fill lies outside the old clip and shows only if the reset really lifts it.
    picture.resetClipRect();
    picture.fillRect(CRect(6, 6, 7, 7));
    EXPECT_EQ(picture.getPixel(6, 6), kWhiteCColor);
}

TEST(DrawContext, BitmapsBlendByTheirAlpha) {
    COffscreenContext half(nullptr, 2, 2, CColor{255, 0, 0, 128});
    CBitmap* bitmap = new CBitmap(half);
    COffscreenContext picture(nullptr, 2, 2, CColor{0, 0, 255, 255});
    // Only the left column is drawn, so the right one keeps the plain blue for comparison. An
    // alpha of 128 weighs red by 128/255, about 0.502, giving red 128 and blue 127; the tolerance
    // allows for rounding.
    bitmap->draw(&picture, CRect(0, 0, 1, 2));
    const CColor blended = picture.getPixel(0, 0);
    EXPECT_NEAR(blended.red, 128, 2);
    EXPECT_NEAR(blended.blue, 127, 2);
    EXPECT_EQ(blended.alpha, 255);
    EXPECT_EQ(picture.getPixel(1, 0), (CColor{0, 0, 255, 255}));
    bitmap->forget();
}

TEST(DrawContext, OffscreenPicturesCopyIntoOtherContexts) {
    COffscreenContext source(nullptr, 4, 4, CColor{1, 2, 3, 255});
    source.setFillColor(CColor{200, 100, 50, 255});
    source.fillRect(CRect(2, 2, 4, 4));
    COffscreenContext target(nullptr, 10, 10, kBlackCColor);
    // The offset names the source pixel that lands on the rectangle's top left: target (5, 5)
    // takes source (1, 1), and target (6, 6) takes source (2, 2), the first pixel of the second
    // colour.
    source.copyFrom(&target, CRect(5, 5, 7, 7), CPoint(1, 1));
    EXPECT_EQ(target.getPixel(5, 5), (CColor{1, 2, 3, 255}));
    EXPECT_EQ(target.getPixel(6, 6), (CColor{200, 100, 50, 255}));
    EXPECT_EQ(target.getPixel(7, 7), kBlackCColor);
}

TEST(Bitmap, MissingImageIsEmptyAndDrawsNothing) {
    // The provider is shared by all bitmaps in the process, so each test that depends on it sets
    // it first.
    setResourceProvider(nullptr);
    auto* bitmap = new CBitmap("hit.png");
    EXPECT_EQ(bitmap->getWidth(), 0);
    EXPECT_EQ(bitmap->getHeight(), 0);
    auto* view = new CView(CRect(0, 0, 4, 4));
    view->setBackground(bitmap);
    bitmap->forget();
    COffscreenContext picture(nullptr, 4, 4);
    view->draw(&picture);
    EXPECT_EQ(picture.getPixel(1, 1), kTransparentCColor);
    view->forget();

    // Bytes that are not a PNG must also end in an empty bitmap, not in a failed construction.
    const unsigned char notPng[] = {1, 2, 3, 4};
    CBitmap broken{std::span<const unsigned char>(notPng)};
    EXPECT_EQ(broken.getWidth(), 0);
}

TEST(Bitmap, FindsCompiledInImagesByUpperCaseName) {
    setResourceProvider(&brannowick::images::find);
    EXPECT_FALSE(brannowick::images::find("HIT.PNG").empty());
    EXPECT_TRUE(brannowick::images::find("hit.png").empty()) << "resources are named in upper case";
    // The lower-case name works here although the lookup above rejects it, so the bitmap turns the
    // name into upper case before it asks the provider.
    auto* hit = new CBitmap("hit.png");
    EXPECT_EQ(hit->getWidth(), 152);
    EXPECT_EQ(hit->getHeight(), 768);
    hit->forget();
    auto* missing = new CBitmap("noSuchImage.png");
    EXPECT_EQ(missing->getWidth(), 0);
    missing->forget();
    // Cleared again so that later tests do not find compiled-in images by accident.
    setResourceProvider(nullptr);
}

// A whole frame drawn off screen: views in the order added, later on top.
TEST(Frame, DrawsItsViewsInTheOrderAdded) {
    CFrame frame(CRect(0, 0, 20, 20), nullptr, nullptr);
    CBitmap* red = kit_test::makeSolid(20, 20, CColor{255, 0, 0, 255});
    CBitmap* green = kit_test::makeSolid(10, 10, CColor{0, 255, 0, 255});
    auto* under = new CView(CRect(0, 0, 20, 20));
    under->setBackground(red);
    auto* over = new CView(CRect(5, 5, 15, 15));
    over->setBackground(green);
    red->forget();
    green->forget();
    frame.addView(under);
    frame.addView(over);
    frame.idle();
    EXPECT_EQ(frame.getPicture().getPixel(2, 2), (CColor{255, 0, 0, 255}));
    EXPECT_EQ(frame.getPicture().getPixel(7, 7), (CColor{0, 255, 0, 255}));

    // Redrawing only the dirty view keeps what lies over it on top.
    under->setDirty();
    // The red view covers the whole frame, so repainting it alone would hide the green one. The
    // frame must draw the overlapping view again, and the idle must leave nothing dirty.
    frame.idle();
    EXPECT_EQ(frame.getPicture().getPixel(7, 7), (CColor{0, 255, 0, 255}));
    EXPECT_FALSE(frame.isDirty());
}

}  // namespace

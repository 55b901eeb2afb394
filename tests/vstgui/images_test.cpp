// The panel's images: the committed files, the bytes compiled in, what the
// generator draws, and what the pictures show.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <set>
#include <vector>

#include "resources/images/embedded_images.h"
#include "vstgui/vstgui.h"

using namespace VSTGUI;
namespace fs = std::filesystem;

namespace {

// One row of the table the tests below loop over. Frames are stacked top to bottom, so frame n
// starts at row n * frameHeight and is as wide as the whole image. For hit.png, 768 rows at 128 a
// frame give 6 frames.
struct ExpectedImage {
    const char* name;
    int width;
    int height;
    int frameHeight;
    int frames;
};

// Sizes and frame counts as the editor lays them out.
constexpr ExpectedImage kImages[] = {
    {"background.png", 524, 269, 269, 1},
    {"hit.png", 152, 768, 128, 6},
    {"rim.png", 202, 1020, 170, 6},
    {"lcdShade.png", 220, 214, 214, 1},
    {"ledRedLarge.png", 15, 30, 15, 2},
    {"ledGreenLarge.png", 15, 30, 15, 2},
    {"powerButton.png", 15, 30, 15, 2},
    {"phaseButton.png", 15, 30, 15, 2},
    {"swapButton.png", 30, 30, 15, 2},
    {"clip.png", 8, 16, 8, 2},
    {"knobSmall.png", 34, 3060, 34, 90},
    {"smallerKnob.png", 23, 1980, 22, 90},
    {"smallerKnobBack.png", 33, 33, 33, 1},
    {"vertSliderBackground.png", 12, 94, 94, 1},
    {"handle.png", 9, 13, 13, 1},
    {"leftRight.png", 18, 30, 15, 2},
    {"Vu.png", 8, 96, 96, 1},
    {"VuBackground.png", 8, 96, 96, 1},
};

// Reads in binary mode so that no byte is translated. A file that cannot be opened gives an empty
// vector and no error, so callers must check the size or compare the contents.
std::vector<unsigned char> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Joins four bytes, most significant first, as PNG stores its integers; p must have four readable
// bytes. The bytes 0, 0, 2, 12 give 2 * 256 + 12 = 524. Widening to uint32_t comes before the
// shift because a plain byte would promote to signed int, which cannot hold 0x80 or more shifted
// by 24.
uint32_t bigEndian(const unsigned char* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

std::string upper(std::string s) {
    // std::toupper is undefined for negative values other than EOF, which a plain char may hold,
    // hence the cast to unsigned char first.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

/// An image decoded by the kit, readable pixel by pixel.
class Picture {
public:
    // Decodes by drawing the bitmap into an offscreen context of the same size, since pixels are
    // read back from the context. The bitmap can go once it is drawn.
    explicit Picture(std::span<const unsigned char> png) {
        auto* bitmap = new CBitmap(png);
        // The context is at least 1 by 1, even for a bitmap without size. The width and height
        // members keep the bitmap's own size, so the size checks still see a zero.
        picture = new COffscreenContext(nullptr, std::max<CCoord>(1, bitmap->getWidth()),
                                        std::max<CCoord>(1, bitmap->getHeight()));
        bitmap->draw(picture, CRect(0, 0, bitmap->getWidth(), bitmap->getHeight()));
        width = static_cast<int>(bitmap->getWidth());
        height = static_cast<int>(bitmap->getHeight());
        bitmap->forget();
    }
    // Takes the compiled-in bytes, which are looked up by upper-case name: "hit.png" becomes
    // "HIT.PNG".
    explicit Picture(const char* name) : Picture(brannowick::images::find(upper(name))) {}
    ~Picture() { picture->forget(); }
    // A copy would share the context pointer, and both destructors would then release the same
    // reference.
    Picture(const Picture&) = delete;

    // Coordinates count over the whole strip, so callers add frame * frameHeight to y to reach a
    // later frame.
    CColor at(int x, int y) const { return picture->getPixel(x, y); }
    int width = 0;
    int height = 0;

private:
    COffscreenContext* picture;
};

// Weights the channel sum by alpha: opaque white gives 765, the panel's opaque grey of 42 gives
// 126, and a fully transparent pixel gives 0 whatever its colour.
int brightness(const CColor& c) { return (c.red + c.green + c.blue) * c.alpha / 255; }

/// Summed brightness of one frame of a strip.
long frameBrightness(const Picture& p, int frameHeight, int frame) {
    long sum = 0;
    // With a frame height of 15, frame 1 covers rows 15 to 29.
    for (int y = frame * frameHeight; y < (frame + 1) * frameHeight; ++y)
        for (int x = 0; x < p.width; ++x) sum += brightness(p.at(x, y));
    return sum;
}

// Counts pixels with any alpha above zero, so faint ones count as well. The bottom row is
// excluded.
int opaquePixels(const Picture& p, int top, int bottom) {
    int count = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < p.width; ++x) count += p.at(x, y).alpha > 0;
    return count;
}

TEST(Images, CommittedFilesHaveTheirSizesAndFrameCounts) {
    std::set<std::string> names, found;
    for (const ExpectedImage& expected : kImages) names.insert(expected.name);
    for (const auto& entry : fs::directory_iterator(KIT_IMAGE_DIR))
        if (entry.path().extension() == ".png") found.insert(entry.path().filename().string());
    // Comparing whole sets catches both a listed image that is absent and a PNG in the folder that
    // the table does not list.
    EXPECT_EQ(found, names);

    for (const ExpectedImage& expected : kImages) {
        SCOPED_TRACE(expected.name);
        const std::vector<unsigned char> bytes = readFile(fs::path(KIT_IMAGE_DIR) / expected.name);
        // The 8-byte signature and the 25-byte IHDR chunk make 33 bytes. This has to be fatal,
        // because the checks below index as far as byte 25.
        ASSERT_GE(bytes.size(), 33u);
        const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        ASSERT_TRUE(std::equal(std::begin(signature), std::end(signature), bytes.begin()));
        // The chunk type follows the 8 signature bytes and a 4-byte chunk length, hence offset 12.
        // Width, height, bit depth and colour type come next, at 16, 20, 24 and 25.
        ASSERT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), "IHDR");
        EXPECT_EQ(bigEndian(&bytes[16]), static_cast<uint32_t>(expected.width));
        EXPECT_EQ(bigEndian(&bytes[20]), static_cast<uint32_t>(expected.height));
        EXPECT_EQ(bytes[24], 8) << "8 bits per channel";
        // RGBA, or RGB where the image is opaque all over.
        EXPECT_TRUE(bytes[25] == 6 || bytes[25] == 2) << int{bytes[25]};
        // Checks the table against itself: for knobSmall.png, 3060 / 34 = 90.
        EXPECT_EQ(expected.height / expected.frameHeight, expected.frames);
    }
}

TEST(Images, CompiledInBytesAreTheCommittedFiles) {
    for (const ExpectedImage& expected : kImages) {
        SCOPED_TRACE(expected.name);
        const std::vector<unsigned char> file = readFile(fs::path(KIT_IMAGE_DIR) / expected.name);
        const std::span<const unsigned char> embedded = brannowick::images::find(upper(expected.name));
        // The form with both end iterators compares lengths too, so a shorter or longer copy fails
        // without reading past either end.
        EXPECT_TRUE(std::equal(file.begin(), file.end(), embedded.begin(), embedded.end()));
    }
}

// The committed images are what the generator draws now. Font rendering may
// differ by a shade between library versions, so pixels get a little slack.
TEST(Images, GeneratorDrawsTheCommittedImages) {
    // mkdtemp writes the unique name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char folder[] = "/tmp/imagegen_test_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string command = std::string(KIT_IMAGEGEN) + " " + folder;
    ASSERT_EQ(std::system(command.c_str()), 0);
    int written = 0;
    for (const auto& entry : fs::directory_iterator(folder)) written += entry.path().extension() == ".png";
    // Together with the reads by name below, the count shows that the generator writes no PNG
    // beyond the table.
    EXPECT_EQ(written, static_cast<int>(std::size(kImages)));

    for (const ExpectedImage& expected : kImages) {
        SCOPED_TRACE(expected.name);
        const std::vector<unsigned char> drawnBytes = readFile(fs::path(folder) / expected.name);
        const Picture drawn(drawnBytes), committed(expected.name);
        // The size checks are fatal because the pixel loops run over the expected size and read
        // both pictures there.
        ASSERT_EQ(drawn.width, expected.width);
        ASSERT_EQ(drawn.height, expected.height);
        int differing = 0;
        for (int y = 0; y < expected.height; ++y)
            for (int x = 0; x < expected.width; ++x) {
                const CColor a = drawn.at(x, y), b = committed.at(x, y);
                // A pixel counts once, however many of its channels are off by more than 8.
                differing += std::abs(a.red - b.red) > 8 || std::abs(a.green - b.green) > 8 ||
                             std::abs(a.blue - b.blue) > 8 || std::abs(a.alpha - b.alpha) > 8;
            }
        // Allows half a percent of the pixels, rounded down: 583 for hit.png (116736 pixels), 2
        // for a 15 by 30 button, and none for handle.png, whose 117 pixels divide to 0.
        EXPECT_LE(differing, expected.width * expected.height / 200) << "regenerate the images";
    }
    fs::remove_all(folder);
}

/// The pointer's direction in one knob frame: the centroid of its orange
/// pixels, as degrees clockwise from straight up.
double pointerAngle(const Picture& knob, int frameSize, int frame) {
    double sumX = 0, sumY = 0;
    int count = 0;
    for (int y = 0; y < frameSize; ++y)
        for (int x = 0; x < frameSize; ++x) {
            const CColor c = knob.at(x, frame * frameSize + y);
            // Takes nearly opaque pixels with strong red, medium green and little blue, which
            // leaves out faint edge pixels and greys.
            if (c.alpha > 200 && c.red > 180 && c.green > 60 && c.green < 170 && c.blue < 80) {
                // Measures from the pixel's centre to the frame's centre, so opposite pixels
                // cancel out: in a 34-pixel frame, columns 0 and 33 give -16.5 and 16.5.
                sumX += x + 0.5 - frameSize / 2.0;
                sumY += y + 0.5 - frameSize / 2.0;
                ++count;
            }
        }
    // NaN fails the comparisons made with the result, so a frame without a pointer cannot pass as
    // some angle.
    if (count == 0) return NAN;
    // Passing x first and negating y, which grows downwards, makes up 0 and clockwise positive: a
    // centroid straight to the right gives 90.
    return std::atan2(sumX / count, -sumY / count) * 180 / std::numbers::pi;
}

TEST(Images, KnobPointerTurnsClockwiseFromLowerLeftOverTheTopToLowerRight) {
    for (const auto& [name, frameSize] : {std::pair{"knobSmall.png", 34}, std::pair{"smallerKnob.png", 22}}) {
        SCOPED_TRACE(name);
        const Picture knob(name);
        EXPECT_NEAR(pointerAngle(knob, frameSize, 0), -135, 12);
        EXPECT_NEAR(pointerAngle(knob, frameSize, 89), 135, 12);
        // A sweep of 270 degrees over 89 steps is about 3 degrees a frame, so frame 44 stands near
        // -1.5, well within the tolerance.
        EXPECT_NEAR(pointerAngle(knob, frameSize, 44), 0, 12);
        double previous = -180;
        // Steps of 4 frames turn the pointer about 12 degrees, enough for a strict comparison on
        // so few pixels.
        for (int frame = 0; frame < 90; frame += 4) {
            const double angle = pointerAngle(knob, frameSize, frame);
            EXPECT_GT(angle, previous) << "frame " << frame;
            previous = angle;
        }
    }
    const Picture smaller("smallerKnob.png");
    int inLastColumn = 0;
    for (int y = 0; y < smaller.height; ++y) inLastColumn += smaller.at(22, y).alpha > 0;
    EXPECT_EQ(inLastColumn, 0) << "the 23rd column lies outside the 22-pixel knob";
}

// Frame 0 empty; frames 1 to 5 from yellow (head) or amber (rim) to red.
TEST(Images, StrokeIndicatorsGoFromEmptyThroughYellowToRed) {
    // Sample points are relative to a frame's top left. The green limits apply to frame 1 and tell
    // the head's yellow from the rim's amber.
    struct Strip {
        const char* name;
        int frameHeight;
        int sampleX, sampleY;  // a point on the head, or on the rim's ring
        int firstGreenMin, firstGreenMax;
    };
    for (const Strip& strip : {Strip{"hit.png", 128, 110, 90, 180, 255}, Strip{"rim.png", 170, 101, 160, 120, 200}}) {
        SCOPED_TRACE(strip.name);
        const Picture p(strip.name);
        EXPECT_EQ(opaquePixels(p, 0, strip.frameHeight), 0);
        // Starts above the highest channel value, so frame 1 passes the falling-green check.
        int previousGreen = 256;
        for (int frame = 1; frame < 6; ++frame) {
            const CColor c = p.at(strip.sampleX, frame * strip.frameHeight + strip.sampleY);
            EXPECT_EQ(c.alpha, 255) << "frame " << frame;
            EXPECT_GT(c.red, 200) << "frame " << frame;
            EXPECT_LT(c.blue, 100) << "frame " << frame;
            // Red stays high and blue low, so steadily falling green is what carries the colour
            // from yellow to red.
            EXPECT_LT(c.green, previousGreen) << "frame " << frame;
            previousGreen = c.green;
            if (frame == 1) {
                EXPECT_GE(c.green, strip.firstGreenMin);
                EXPECT_LE(c.green, strip.firstGreenMax);
            }
        }
        EXPECT_LT(previousGreen, 60) << "frame 5 is red";
    }
    const Picture rim("rim.png");
    // The middle of frame 1: column 101 of 202, and row 85 of the 170 below frame 0.
    EXPECT_EQ(rim.at(101, 170 + 85).alpha, 0) << "the rim is a ring: the head shows through";
}

// Two-state images hold off above on; lights are brighter when on.
TEST(Images, TwoStateImagesHoldOffAboveOn) {
    struct TwoState {
        const char* name;
        int frameHeight;
        bool light;
    };
    for (const TwoState& image :
         {TwoState{"ledRedLarge.png", 15, true}, TwoState{"ledGreenLarge.png", 15, true}, TwoState{"clip.png", 8, true},
          TwoState{"powerButton.png", 15, false}, TwoState{"phaseButton.png", 15, false},
          TwoState{"swapButton.png", 15, false}, TwoState{"leftRight.png", 15, false}}) {
        SCOPED_TRACE(image.name);
        const Picture p(image.name);
        int differing = 0;
        for (int y = 0; y < image.frameHeight; ++y)
            for (int x = 0; x < p.width; ++x) differing += p.at(x, y) != p.at(x, y + image.frameHeight);
        EXPECT_GT(differing, 4);
        if (image.light) {
            // The on frame must be over one and a half times as bright: an off sum of 1000 needs
            // more than 1500. Images not marked as lights need only differ.
            EXPECT_GT(frameBrightness(p, image.frameHeight, 1), frameBrightness(p, image.frameHeight, 0) * 3 / 2);
        }
    }
}

// Twelve segments of eight pixels, lit ones yellow at the top and green below.
TEST(Images, MeterHasTwelveSegmentsLitAndUnlit) {
    const Picture lit("Vu.png"), unlit("VuBackground.png");
    int segments = 0;
    bool inSegment = false;
    for (int y = 0; y < 96; ++y) {
        const bool bright = brightness(lit.at(4, y)) > 200;
        // Counts a segment where a dark row turns bright. Neighbouring segments count separately
        // only if a row between them falls to 200 or less.
        segments += bright && !inSegment;
        inSegment = bright;
        if (bright) {
            EXPECT_GT(brightness(lit.at(4, y)), 2 * brightness(unlit.at(4, y))) << "row " << y;
        }
    }
    EXPECT_EQ(segments, 12);
    // Row 3 lies in the top segment (rows 0 to 7) and row 91 in the bottom one (rows 88 to 95).
    const CColor top = lit.at(4, 3), bottom = lit.at(4, 91);
    EXPECT_GT(top.red, 200);
    EXPECT_GT(top.green, 150);
    EXPECT_GT(bottom.green, 2 * bottom.red);
}

TEST(Images, PanelIsDarkGreyWithCaptionsAndATitle) {
    const Picture panel("background.png");
    EXPECT_EQ(panel.at(520, 265), (CColor{42, 42, 42, 255}));
    // Counts pixels brighter than 450 of 765 in a rectangle whose right and bottom edges are
    // excluded. The panel's grey reaches 126, so plain background adds nothing.
    auto brightIn = [&panel](int left, int top, int right, int bottom) {
        int count = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x) count += brightness(panel.at(x, y)) > 450;
        return count;
    };
    EXPECT_GT(brightIn(0, 0, 100, 22), 40) << "title at the top left";
    EXPECT_EQ(brightIn(100, 0, 170, 22), 0) << "the version label's place is left free";
    EXPECT_GT(brightIn(230, 5, 290, 20), 10) << "caption beside the calibrate light";
    EXPECT_GT(brightIn(380, 26, 430, 42), 10) << "caption above the drum pad";
}

TEST(Images, ShadeIsTransparentAboveATealGradientAtTheBottom) {
    const Picture shade("lcdShade.png");
    EXPECT_EQ(opaquePixels(shade, 0, 100), 0);
    const CColor low = shade.at(110, 213), higher = shade.at(110, 180);
    // The shade grows more opaque towards row 213, the last one.
    EXPECT_GT(low.alpha, higher.alpha);
    // Teal here means green well above red, with blue close to green.
    EXPECT_GT(low.green, low.red + 50);
    EXPECT_NEAR(low.green, low.blue, 20);
}

}  // namespace

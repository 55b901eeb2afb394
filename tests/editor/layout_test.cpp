// The panel as it is built and drawn off screen: its 31 views in order and
// place, and what the indicators, labels and fields show.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <typeinfo>

#include "params/parameters.h"
#include "tests/editor/panel_rig.h"

using namespace VSTGUI;
using panel_test::Panel;

namespace {

// One expected view; a row's place in the table is the view's place in the frame.
struct ViewRow {
    const char* what;
    std::function<bool(CView*)> isKind;
    CRect rect;
    int32_t tag;  // the parameter the view shows; -1: none (or the view is no control)
};

template <typename T>
std::function<bool(CView*)> kind() {
    // typeid compares the object's own class, so a view of a derived class is refused; a
    // dynamic_cast would let a button or label pass as the plain CView of the background. The null
    // test comes first because typeid on a dereferenced null pointer throws.
    return [](CView* view) { return view && typeid(*view) == typeid(T); };
}

// Turns left, top, width and height into edges: at(41, 94, 8, 96) is the rectangle from 41, 94 to
// 49, 190.
CRect at(CCoord left, CCoord top, CCoord width, CCoord height) { return CRect(left, top, left + width, top + height); }

const std::vector<ViewRow>& layout() {
    // Built once, on the first call, and shared by later calls. The order matters as much as the
    // rectangles: the background comes first and the shade last, over both indicators, the same
    // layers composeDrumPad puts together.
    static const std::vector<ViewRow> rows = {
        {"background", kind<CView>(), at(0, 0, 524, 269), -1},
        {"input meter", kind<CVuMeter>(), at(41, 94, 8, 96), 17},
        {"phase button", kind<COnOffButton>(), at(37, 206, 15, 15), 2},
        {"channel indicator", kind<CMovieBitmap>(), at(35, 223, 18, 15), -1},
        {"swap button", kind<COnOffButton>(), at(29, 239, 30, 15), 3},
        {"knob plate", kind<CView>(), at(27, 49, 33, 33), -1},
        {"gain knob", kind<CAnimKnob>(), at(32, 55, 22, 22), 0},
        {"clip light", kind<COnOffButton>(), at(41, 86, 8, 8), 18},
        {"save button", kind<COnOffButton>(), at(341, 5, 15, 15), 19},
        {"calibrate button", kind<COnOffButton>(), at(213, 5, 15, 15), 1},
        {"reset button", kind<COnOffButton>(), at(467, 5, 15, 15), 22},
        {"version label", kind<CTextLabel>(), at(100, 6, 70, 12), -1},
        {"hit power", kind<COnOffButton>(), at(92, 27, 15, 15), 4},
        {"hit min slider", kind<CVerticalSlider>(), at(199, 42, 12, 94), 5},
        {"hit max slider", kind<CVerticalSlider>(), at(215, 42, 12, 94), 6},
        {"hit curve knob", kind<CAnimKnob>(), at(238, 59, 34, 34), 7},
        {"hit note field", kind<CustomTextEdit>(), at(241, 120, 25, 13), 8},
        {"hit min label", kind<CTextLabel>(), at(170, 121, 20, 13), -1},
        {"hit max label", kind<CTextLabel>(), at(170, 43, 20, 13), -1},
        {"hit curve view", kind<CurveView>(), at(104, 58, 84, 61), -1},
        {"ss power", kind<COnOffButton>(), at(92, 149, 15, 15), 9},
        {"ss min slider", kind<CVerticalSlider>(), at(199, 164, 12, 94), 10},
        {"ss max slider", kind<CVerticalSlider>(), at(215, 164, 12, 94), 11},
        {"ss curve knob", kind<CAnimKnob>(), at(238, 181, 34, 34), 12},
        {"ss note field", kind<CustomTextEdit>(), at(241, 242, 25, 13), 13},
        {"ss min label", kind<CTextLabel>(), at(170, 243, 20, 13), -1},
        {"ss max label", kind<CTextLabel>(), at(170, 165, 20, 13), -1},
        {"ss curve view", kind<CurveView>(), at(104, 180, 84, 61), -1},
        {"hit indicator", kind<CMovieBitmap>(), at(328, 82, 152, 128), 14},
        {"rim indicator", kind<CMovieBitmap>(), at(302, 66, 202, 170), 15},
        {"LCD shade", kind<CView>(), at(294, 43, 220, 214), -1},
    };
    return rows;
}

void expectLayout(CFrame* frame) {
    // Stops here if the count is off, since the loop asks the frame for kViewCount views by
    // position and has a row for each.
    ASSERT_EQ(frame->getNbViews(), TriggerEditor::kViewCount);
    for (int i = 0; i < TriggerEditor::kViewCount; ++i) {
        const ViewRow& row = layout()[static_cast<size_t>(i)];
        SCOPED_TRACE(testing::Message() << "view " << i + 1 << ": " << row.what);
        CView* view = frame->getView(i);
        EXPECT_TRUE(row.isKind(view));
        EXPECT_EQ(view->getViewSize(), row.rect);
        auto* control = dynamic_cast<CControl*>(view);
        // A view that is no control counts as tag -1, the same value a control without a parameter
        // carries, so one column serves both.
        EXPECT_EQ(control ? control->getTag() : -1, row.tag);
    }
}

/// The drum pad as its images compose it: background, head frame, rim frame,
/// shade, drawn straight from the images rather than through the views.
COffscreenContext* composeDrumPad(int headFrame, int rimFrame) {
    // Returned with one reference, which the caller must give up with forget, as the drum pad test
    // does.
    auto* expected = new COffscreenContext(nullptr, TriggerEditor::kWidth, TriggerEditor::kHeight, kBlackCColor);
    CBitmap background("background.png"), head("hit.png"), rim("rim.png"), shade("lcdShade.png");
    background.draw(expected, at(0, 0, 524, 269));
    // The frames lie one below the other in the image, each as high as the view. Frame 3 of the
    // head starts at 3 * 128 = 384, frame 3 of the rim at 3 * 170 = 510.
    head.draw(expected, at(328, 82, 152, 128), CPoint(0, 128.0 * headFrame));
    rim.draw(expected, at(302, 66, 202, 170), CPoint(0, 170.0 * rimFrame));
    shade.draw(expected, at(294, 43, 220, 214));
    return expected;
}

// Both pictures must use panel coordinates, since the same x and y are read from each. Right and
// bottom edges are left out, so adjoining areas share no pixel, and a result of 0 means the area
// is identical.
int differingPixels(const COffscreenContext& a, const COffscreenContext& b, const CRect& area) {
    int differing = 0;
    for (int y = static_cast<int>(area.top); y < area.bottom; ++y)
        for (int x = static_cast<int>(area.left); x < area.right; ++x)
            differing += a.getPixel(x, y) != b.getPixel(x, y);
    return differing;
}

/// Pixels in area brighter than the given level on every channel: drawn text.
int brightPixels(const COffscreenContext& picture, const CRect& area, int level = 200) {
    int bright = 0;
    for (int y = static_cast<int>(area.top); y < area.bottom; ++y)
        for (int x = static_cast<int>(area.left); x < area.right; ++x) {
            const CColor c = picture.getPixel(x, y);
            // All three channels have to exceed the level, so at 200 a pixel of 201, 201, 201
            // counts and a strong single colour does not.
            bright += c.red > level && c.green > level && c.blue > level;
        }
    return bright;
}

TEST_F(Panel, BuildsTheThirtyOneViewsInOrderAtTheirRectangles) {
    expectLayout(frame());
    EXPECT_STREQ(editor->getVersionLabel()->getText(), "1.1.1");
    EXPECT_EQ(editor->getSize(), CRect(0, 0, 524, 269));
}

TEST_F(Panel, VelocitySlidersTravelSeventyNinePixelsAndSectionsStartAtTheirDefaults) {
    for (NoteSection* section : {&hit(), &sideStick()}) {
        // The slider's travel is shorter than its view: 79 of 94 pixels.
        EXPECT_EQ(section->minVelocitySlider.control->getTravel(), 79);
        EXPECT_EQ(section->minVelocitySlider.control->getDefaultValue(), 0.0f);
        EXPECT_EQ(section->maxVelocitySlider.control->getDefaultValue(), 1.0f);
        EXPECT_EQ(section->curveKnob.control->getDefaultValue(), 0.5f);
        EXPECT_EQ(section->minVelocityLabel->getFont(), section->maxVelocityLabel->getFont())
            << "the two labels share one font";
    }
    EXPECT_EQ(input().gainKnob.control->getNumSubPixmaps(), 90);
    // ln 1.8 / ln 5.8 is about 0.334, so the gain knob's default lies a third of the way up its
    // range.
    EXPECT_FLOAT_EQ(input().gainKnob.control->getDefaultValue(), static_cast<float>(std::log(1.8) / std::log(5.8)));
}

TEST_F(Panel, DrumPadShowsTheFrameOfEachStrokeVelocity) {
    struct Case {
        int velocity;
        int frame;
    };
    // Weak strokes still get a lit frame: 10, 21 and 22 all give 1 and not the dark 0. 39 is about
    // 0.31 and gives 2.
    for (const Case c : {Case{10, 1}, Case{21, 1}, Case{22, 1}, Case{39, 2}, Case{127, 5}}) {
        SCOPED_TRACE(testing::Message() << "velocity " << c.velocity);
        const float v = static_cast<float>(c.velocity / 127.0);

        editor->parameterChanged(14, v);
        EXPECT_EQ(editor->getHitIndicator()->frameForValue(), c.frame);
        COffscreenContext* head = composeDrumPad(c.frame, 0);
        // The area is the shade's rectangle, which encloses both indicators, so it also shows that
        // the one not struck is dark.
        EXPECT_EQ(differingPixels(picture(), *head, at(294, 43, 220, 214)), 0) << "head lit, rim dark";
        head->forget();

        // No reset in between: the side-stick itself has to darken the head, and the hit of the
        // next round the rim.
        editor->parameterChanged(15, v);
        EXPECT_EQ(editor->getRimIndicator()->frameForValue(), c.frame);
        COffscreenContext* rim = composeDrumPad(0, c.frame);
        EXPECT_EQ(differingPixels(picture(), *rim, at(294, 43, 220, 214)), 0) << "rim lit, head dark";
        rim->forget();
    }
}

TEST_F(Panel, LabelsFieldsAndChannelShowTheirParameters) {
    controller.set(5, 0.0f);
    // 63 / 126 is one half. Halfway between the labels' ends 1 and 128 lies 64.5, shown as 65.
    controller.set(6, 63.0f / 126.0f);
    EXPECT_STREQ(hit().minVelocityLabel->getText(), "1");
    EXPECT_STREQ(hit().maxVelocityLabel->getText(), "65");
    controller.set(6, 1.0f);
    EXPECT_STREQ(hit().maxVelocityLabel->getText(), "128");
    // getText would be right even if nothing were painted, so the pixels are checked as well.
    EXPECT_GT(brightPixels(picture(), hit().maxVelocityLabel->getViewSize()), 0) << "the number is drawn";

    struct NoteCase {
        float value;
        const char* text;
    };
    // Notes start at 0, unlike the velocity labels, so 38 / 127 shows 38 with no offset.
    for (const NoteCase c : {NoteCase{38.0f / 127.0f, "38"}, NoteCase{0.0f, "0"}, NoteCase{1.0f, "127"}}) {
        controller.set(8, c.value);
        EXPECT_STREQ(hit().noteField.control->getText(), c.text);
    }
    EXPECT_GT(brightPixels(picture(), hit().noteField.control->getViewSize()), 0);
    EXPECT_GT(brightPixels(picture(), editor->getVersionLabel()->getViewSize()), 0) << "the version is drawn";

    // The channel indicator: L above R in its image.
    CBitmap letters("leftRight.png");
    // R comes first so that going back to 0 has to bring L back.
    for (int swapped : {1, 0}) {
        SCOPED_TRACE(swapped ? "R" : "L");
        controller.set(3, static_cast<float>(swapped));
        EXPECT_EQ(input().swapButton.control->getValue(), static_cast<float>(swapped));
        COffscreenContext expected(nullptr, TriggerEditor::kWidth, TriggerEditor::kHeight, kBlackCColor);
        CBitmap background("background.png");
        background.draw(&expected, at(0, 0, 524, 269));
        // Moves the source down by one letter's height, 15 pixels, for R and by nothing for L.
        letters.draw(&expected, at(35, 223, 18, 15), CPoint(0, 15.0 * swapped));
        EXPECT_EQ(differingPixels(picture(), expected, at(35, 223, 18, 15)), 0);
    }
}

TEST_F(Panel, OpenCloseOpenShowsTheCurrentValuesInTheSameViews) {
    editor->close();
    EXPECT_FALSE(editor->isOpen());
    EXPECT_EQ(editor->getFrame(), nullptr);
    controller.set(8, 40.0f / 127.0f);  // closed: nothing to show it on
    controller.set(2, 1.0f);
    controller.set(12, 0.8f);
    ASSERT_TRUE(editor->openOffscreen());
    expectLayout(frame());
    EXPECT_STREQ(hit().noteField.control->getText(), "40");
    EXPECT_STREQ(sideStick().noteField.control->getText(), "37");
    EXPECT_EQ(input().phaseButton.control->getValue(), 1.0f);
    EXPECT_FLOAT_EQ(sideStick().curveKnob.control->getValue(), 0.8f);
    EXPECT_FLOAT_EQ(sideStick().curveView->curveValue, 0.8f);
    EXPECT_STREQ(editor->getVersionLabel()->getText(), "1.1.1");
    EXPECT_EQ(editor->getAutoInputButton()->getValue(), 1.0f) << "a new instance calibrates";
}

TEST_F(Panel, ClicksOnPicturesLabelsMeterAndIndicatorsChangeNothing) {
    // Background, version, labels, meter, knob plate (beside the knob), curve
    // views, and the drum pad under its shade.
    for (const CPoint where : {CPoint(5, 260), CPoint(135, 12), CPoint(180, 127), CPoint(180, 49), CPoint(45, 142),
                               CPoint(28, 50), CPoint(146, 88), CPoint(146, 210), CPoint(404, 146), CPoint(310, 70)}) {
        SCOPED_TRACE(testing::Message() << where.x << ", " << where.y);
        // click aims at a rectangle, so a single pixel pins it to the point. 28, 50 is on the
        // plate but outside the knob, which starts at 32, 55; 310, 70 is over the rim indicator
        // and left of the head's.
        click(CRect(where.x, where.y, where.x + 1, where.y + 1));
    }
    EXPECT_TRUE(controller.changes.empty());
    EXPECT_TRUE(controller.begun.empty());
}

// The panel and the parameters' declaration agree: each control's tag is the
// index of the parameter it shows, the panel shows every parameter the
// declaration gives it and no other, a control the user moves stands for a
// parameter the user may set and has that parameter's kind of value, and the
// numbers it shows span the declared ranges.
TEST_F(Panel, ControlsAgreeWithTheParameterDeclaration) {
    std::set<int> shown;
    for (int i = 0; i < frame()->getNbViews(); ++i) {
        auto* control = dynamic_cast<CControl*>(frame()->getView(i));
        if (!control || control->getTag() == -1) continue;
        const int index = control->getTag();
        SCOPED_TRACE(testing::Message() << "view " << i + 1 << ", tag " << index);
        ASSERT_TRUE(params::isIndex(index));
        shown.insert(index);
        const params::Parameter& p = params::parameter(index);
        const bool userSets =
            p.kind == params::Kind::Setting || p.kind == params::Kind::Learned || p.kind == params::Kind::Request;
        // An indicator's control keeps the index as its tag, 14 for the head, but parameterForTag
        // gives -1 for it, so using it can send nothing.
        EXPECT_EQ(TriggerEditor::parameterForTag(index), userSets ? index : -1);
        if (!userSets) {
            EXPECT_EQ(p.kind, params::Kind::Indicator);
            continue;
        }
        // Indicators have left the loop above, so the last branch sees only the knobs and sliders,
        // which must show a number; a button may also stand for a request.
        if (dynamic_cast<CustomTextEdit*>(control))
            EXPECT_EQ(p.text, params::Text::NoteName);
        else if (dynamic_cast<COnOffButton*>(control))
            EXPECT_TRUE(p.text == params::Text::OnOff || p.kind == params::Kind::Request);
        else
            EXPECT_TRUE(p.text == params::Text::Number || p.text == params::Text::Integer);
    }
    // Every parameter the feed carries, but "GUI RST", which only darkens the drum pad.
    std::set<int> declared;
    // Built from the declaration alone, without looking at the panel, so the comparison works both
    // ways: a parameter without a control and a control without a declared parameter each fail.
    for (int index = 0; index < UpdateMailbox::kIndexCount; ++index)
        if (params::parameter(index).kind != params::Kind::Latch &&
            params::parameter(index).kind != params::Kind::Inert && index != params::kGuiReset)
            declared.insert(index);
    EXPECT_EQ(shown, declared) << "each parameter on a control";

    // Velocity labels: the declared low end at the bottom, one past the top at the top.
    for (int index : {params::kHitMinVel, params::kHitMaxVel, params::kSsMinVel, params::kSsMaxVel}) {
        SCOPED_TRACE(index);
        const params::Parameter& p = params::parameter(index);
        // Relies on the head-hit parameters being numbered below kSsOn and the side-stick ones
        // from there on.
        NoteSection& section = index < params::kSsOn ? hit() : sideStick();
        CTextLabel* label = index == params::kHitMinVel || index == params::kSsMinVel ? section.minVelocityLabel
                                                                                      : section.maxVelocityLabel;
        controller.set(index, 0.0f);
        EXPECT_EQ(label->getText(), std::to_string(static_cast<int>(p.shownLow)));
        controller.set(index, 1.0f);
        // The label goes one past the declared top: it shows 128 where the declaration says 127.
        EXPECT_EQ(label->getText(), std::to_string(static_cast<int>(p.shownHigh) + 1));
    }
    // Note fields: the declared range, and the top of it is the highest note one may type.
    for (int index : {params::kHitNote, params::kSsNote}) {
        SCOPED_TRACE(index);
        const params::Parameter& p = params::parameter(index);
        CustomTextEdit* field = (index == params::kHitNote ? hit() : sideStick()).noteField.control;
        controller.set(index, 0.0f);
        EXPECT_EQ(field->getText(), std::to_string(static_cast<int>(p.shownLow)));
        controller.set(index, 1.0f);
        EXPECT_EQ(field->getText(), std::to_string(static_cast<int>(p.shownHigh)));
        // If the two drifted apart, the field would accept a note above the parameter's range or
        // refuse its highest one.
        EXPECT_EQ(CustomTextEdit::kHighestNote, static_cast<long>(p.shownHigh));
    }
}

}  // namespace

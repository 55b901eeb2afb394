// The velocity-curve display: the points its curve passes through and the
// picture it keeps.
#include <gtest/gtest.h>

#include <vector>

#include "editor/curve_view.h"
#include "engine/velocity.h"

using namespace VSTGUI;

namespace {

/// A drawing context that keeps the lines drawn and nothing else.
class LineRecorder : public CDrawContext {
public:
    void setFillColor(const CColor&) override {}
    void setFrameColor(const CColor& color) override { frameColour = color; }
    void setFontColor(const CColor&) override {}
    void setFont(const CFontDesc*) override {}
    CColor getFillColor() const override { return {}; }
    CColor getFrameColor() const override { return frameColour; }
    void setClipRect(const CRect&) override {}
    CRect getClipRect() const override { return {}; }
    void resetClipRect() override {}
    void fillRect(const CRect&) override { ++fills; }
    void drawRect(const CRect&) override {}
    void moveTo(const CPoint& point) override { pen = point; }
    void lineTo(const CPoint& point) override {
        ends.push_back(point);
        pen = point;
    }
    CPoint getPenPosition() const override { return pen; }
    void drawBitmap(const CBitmap&, const CRect&, const CPoint&, float) override {}
    void drawOffscreen(const COffscreenContext&, const CRect&, const CPoint&) override {}
    void drawString(std::string_view, const CRect&, CHoriTxtAlign) override {}
    CCoord getStringWidth(std::string_view) override { return 0; }

    /// Point k: the end of the line of pass k (after the single start point).
    CPoint point(int k) const { return ends.at(static_cast<size_t>(k) + 1); }

    std::vector<CPoint> ends;
    CColor frameColour;
    CPoint pen;
    int fills = 0;
};

constexpr int kW = 84, kH = 61;

LineRecorder curveOf(float curve, float maximum, float minimum) {
    LineRecorder recorder;
    CurveView::drawCurve(recorder, kW, kH, curve, maximum, minimum);
    return recorder;
}

TEST(CurveView, PassesThroughThePointsOfItsPowerLaw) {
    struct Case {
        float curve;
        std::vector<CPoint> points;  // passes 0, 25, 50, 75, 100
    };
    const Case cases[] = {
        {0.5f, {{0, 60}, {21, 32}, {41, 19}, {62, 9}, {83, 0}}},
        {0.0f, {{0, 60}, {21, 60}, {41, 54}, {62, 37}, {83, 0}}},
        {1.0f, {{0, 60}, {21, 20}, {41, 11}, {62, 5}, {83, 0}}},
        {7.0f / 30.0f, {{0, 60}, {21, 45}, {41, 30}, {62, 15}, {83, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "curve " << c.curve);
        const LineRecorder recorder = curveOf(c.curve, 1.0f, 0.0f);
        ASSERT_EQ(recorder.ends.size(), 102u) << "one start point and 101 passes";
        EXPECT_EQ(recorder.ends[0], CPoint(1, 60)) << "the single start point leaves the pen beside it";
        EXPECT_EQ(recorder.fills, 1);
        EXPECT_EQ(recorder.frameColour, CurveView::kCurveColour);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(recorder.point(25 * i), c.points[static_cast<size_t>(i)]) << "pass " << 25 * i;
    }
}

TEST(CurveView, EveryPointIsTheVelocityTheEngineGivesThatLevel) {
    // Over the full range the view's height h - 1 of 60 pixels plays the part
    // of a velocity range 1..62: each point's height is the engine's velocity
    // for the level of its pass. 0.47674999 is a setting where rounding the
    // exponent as the engine does moves a point by a pixel.
    for (const float curve : {0.0f, 0.2f, 7.0f / 30.0f, 0.47674999f, 0.5f, 0.9f, 1.0f}) {
        SCOPED_TRACE(testing::Message() << "curve " << curve);
        const LineRecorder recorder = curveOf(curve, 1.0f, 0.0f);
        float t = 0.0f;
        for (int k = 0; k <= 100; ++k, t += 0.01f)
            EXPECT_EQ(kH - recorder.point(k).y, engine::mapVelocity(t, curve, 1, kH + 1)) << "pass " << k;
    }
}

TEST(CurveView, MinimumAndMaximumSetWhereTheCurveStartsAndEnds) {
    const LineRecorder narrowed = curveOf(0.5f, 0.75f, 0.25f);
    EXPECT_EQ(narrowed.point(0), CPoint(0, 45));
    EXPECT_EQ(narrowed.point(50), CPoint(41, 25));
    EXPECT_EQ(narrowed.point(100), CPoint(83, 15));

    const LineRecorder flat = curveOf(0.3f, 0.5f, 0.5f);
    for (size_t k = 1; k < flat.ends.size(); ++k) EXPECT_EQ(flat.ends[k].y, flat.ends[1].y) << "equal ends: level";
}

TEST(CurveView, AttachingDrawsTheStartCurveIntoItsPictureAndRemovingReleasesIt) {
    const int32_t before = CReferenceCounter::liveObjects();
    auto* frame = new CFrame(CRect(0, 0, 200, 100), nullptr, nullptr);
    auto* view = new CurveView(CRect(10, 20, 10 + kW, 20 + kH));
    EXPECT_EQ(view->getPicture(), nullptr);
    frame->addView(view);
    ASSERT_NE(view->getPicture(), nullptr);
    EXPECT_EQ(view->curveValue, 0.2f);
    EXPECT_EQ(view->maxValue, 1.0f);
    EXPECT_EQ(view->minValue, 0.0f);

    const LineRecorder start = curveOf(0.2f, 1.0f, 0.0f);
    EXPECT_EQ(start.point(0), CPoint(0, 60));
    EXPECT_EQ(start.point(50), CPoint(41, 32));
    EXPECT_EQ(start.point(100), CPoint(83, 0));
    const COffscreenContext& own = *view->getPicture();
    EXPECT_EQ(own.getPixel(0, 60), CurveView::kCurveColour);
    EXPECT_EQ(own.getPixel(41, 32), CurveView::kCurveColour);
    EXPECT_EQ(own.getPixel(83, 60), CurveView::kBackgroundColour);

    // On the frame the picture is copied to the view's place.
    frame->redraw();
    EXPECT_EQ(frame->getPicture().getPixel(10 + 41, 20 + 32), CurveView::kCurveColour);
    EXPECT_FALSE(view->isDirty());

    // Drawing again without a change gives the same picture; a change redraws all of it.
    std::vector<CColor> first;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) first.push_back(own.getPixel(x, y));
    view->renderCurve();
    int same = 0, changed = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) same += own.getPixel(x, y) == first[static_cast<size_t>(y * kW + x)];
    EXPECT_EQ(same, kW * kH);
    view->curveValue = 1.0f;
    view->renderCurve();
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) changed += own.getPixel(x, y) != first[static_cast<size_t>(y * kW + x)];
    EXPECT_GT(changed, 0);
    EXPECT_EQ(own.getPixel(41, 32), CurveView::kBackgroundColour) << "the old curve is gone";
    EXPECT_EQ(own.getPixel(21, 20), CurveView::kCurveColour);

    frame->removeAll();
    frame->forget();
    EXPECT_EQ(CReferenceCounter::liveObjects(), before) << "picture, view and frame released";
}

}  // namespace

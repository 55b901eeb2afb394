#include "editor/curve_view.h"

#include "editor/truncation.h"
#include "engine/velocity.h"

using namespace VSTGUI;

CurveView::CurveView(const CRect& size) : CView(size) {}

bool CurveView::attached(CView* parent) {
    if (!offscreen) {
        offscreen =
            new COffscreenContext(parent ? parent->getFrame() : nullptr, getWidth(), getHeight(), kBackgroundColour);
    }
    curveValue = 0.2f;
    maxValue = 1.0f;
    minValue = 0.0f;
    renderCurve();
    return CView::attached(parent);
}

bool CurveView::removed(CView* parent) {
    if (offscreen) {
        offscreen->forget();
        offscreen = nullptr;
    }
    return CView::removed(parent);
}

void CurveView::draw(CDrawContext* context) {
    if (offscreen) context->drawOffscreen(*offscreen, size, CPoint(0, 0));
    setDirty(false);
}

void CurveView::renderCurve() {
    if (offscreen) drawCurve(*offscreen, offscreen->getWidth(), offscreen->getHeight(), curveValue, maxValue, minValue);
}

namespace {

// The engine's velocity law over a range of 2^30 steps gives a stroke's shaped
// level to within 2^-30, far below a pixel of the view: the curve is the one
// the engine plays, exponent and rounding included.
constexpr std::int32_t kLawSteps = std::int32_t{1} << 30;

double shapedLevel(float level, float curveValue) {
    return static_cast<double>(engine::mapVelocity(level, curveValue, 0, kLawSteps)) / kLawSteps;
}

}  // namespace

void CurveView::drawCurve(CDrawContext& context, int width, int height, float curveValue, float maxValue,
                          float minValue) {
    const double w = width, h = height;
    context.setFillColor(kBackgroundColour);
    context.fillRect(CRect(0, 0, w, h));
    context.setFrameColor(kCurveColour);
    const int startHeight = truncSaturated((h - 1.0) * static_cast<double>(minValue) + 1.0);
    // A single point: a line one pixel long, which leaves the pen beside it.
    context.moveTo(CPoint(0, h - startHeight));
    context.lineTo(CPoint(1, h - startHeight));
    const float span = maxValue - minValue;
    // t is summed in single precision: 101 passes, the last just below 1.
    for (float t = 0.0f; t <= 1.0f; t += 0.01f) {
        const int x = truncSaturated(w * static_cast<double>(t));
        const int y = truncSaturated(shapedLevel(t, curveValue) * (static_cast<double>(span) * h) + startHeight);
        context.lineTo(CPoint(x, h - static_cast<double>(y)));
    }
}

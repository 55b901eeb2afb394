#include "editor/curve_view.h"

#include <cmath>

#include "editor/truncation.h"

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

void CurveView::drawCurve(CDrawContext& context, int width, int height, float curveValue, float maxValue,
                          float minValue) {
    const double w = width, h = height;
    context.setFillColor(kBackgroundColour);
    context.fillRect(CRect(0, 0, w, h));
    // The engine's exponent for the same setting: 7/30 gives a straight line.
    const float exponent = static_cast<float>(1.0 / (static_cast<double>(curveValue) * 3.0 + 0.3));
    context.setFrameColor(kCurveColour);
    const int startHeight = truncSaturated((h - 1.0) * static_cast<double>(minValue) + 1.0);
    // A single point: a line one pixel long, which leaves the pen beside it.
    context.moveTo(CPoint(0, h - startHeight));
    context.lineTo(CPoint(1, h - startHeight));
    const float span = maxValue - minValue;
    // t is summed in single precision: 101 passes, the last just below 1.
    for (float t = 0.0f; t <= 1.0f; t += 0.01f) {
        const int x = truncSaturated(w * static_cast<double>(t));
        const float p = std::pow(t, exponent);
        const int y = truncSaturated(static_cast<double>(p) * (static_cast<double>(span) * h) + startHeight);
        context.lineTo(CPoint(x, h - static_cast<double>(y)));
    }
}

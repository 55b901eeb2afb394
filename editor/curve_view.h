// The velocity-curve display of a note section: how a stroke's level (left to
// right) becomes its velocity (bottom to top), by the engine's own velocity law.
#pragma once

#include "vstgui/vstgui.h"

class CurveView : public VSTGUI::CView {
public:
    static constexpr VSTGUI::CColor kBackgroundColour{19, 8, 0, 255};
    static constexpr VSTGUI::CColor kCurveColour{255, 126, 8, 255};

    explicit CurveView(const VSTGUI::CRect& size);

    /// [user-interface thread] Copies the finished picture; a single copy per redraw.
    void draw(VSTGUI::CDrawContext* context) override;
    /// [user-interface thread] Releases the picture.
    bool removed(VSTGUI::CView* parent) override;
    /// [user-interface thread] Makes the picture and draws the start curve into it.
    bool attached(VSTGUI::CView* parent) override;

    /// [user-interface thread] Draws the curve of the three values into the
    /// picture; the caller marks the view dirty.
    void renderCurve();
    /// The curve of the three values for a picture of width x height, drawn
    /// into context from its top-left corner.
    static void drawCurve(VSTGUI::CDrawContext& context, int width, int height, float curveValue, float maxValue,
                          float minValue);

    const VSTGUI::COffscreenContext* getPicture() const { return offscreen; }

    float curveValue = 0.2f;
    float maxValue = 1.0f;
    float minValue = 0.0f;

private:
    VSTGUI::COffscreenContext* offscreen = nullptr;
};

// Ownership: reference counts of bitmaps, fonts and views, and frames built
// and torn down again and again. Under the sanitizer build LeakSanitizer
// checks the same runs for memory that the counts cannot see.
#include <gtest/gtest.h>

#include <algorithm>

#include "resources/images/embedded_images.h"
#include "tests/vstgui/kit_test_support.h"

using namespace VSTGUI;

namespace {

/// A view that keeps an off-screen picture while it is attached.
class PictureView : public CView {
public:
    using CView::CView;
    bool attached(CView* parent) override {
        picture = new COffscreenContext(parent->getFrame(), getWidth(), getHeight(), kBlackCColor);
        return CView::attached(parent);
    }
    bool removed(CView* parent) override {
        if (picture) picture->forget();
        picture = nullptr;
        return CView::removed(parent);
    }
    void draw(CDrawContext* context) override {
        picture->copyFrom(context, size);
        setDirty(false);
    }

private:
    COffscreenContext* picture = nullptr;
};

/// Every kind of view of the kit, built the way an editor builds them: each
/// bitmap and font is handed over and dropped by its creator at once.
void buildPanel(CFrame& frame, CControlListener* listener) {
    auto image = [](const char* name) { return new CBitmap(name); };
    CBitmap* bitmap = image("background.png");
    auto* background = new CView(CRect(0, 0, 524, 269));
    background->setBackground(bitmap);
    bitmap->forget();
    frame.addView(background);

    bitmap = image("ledRedLarge.png");
    frame.addView(new COnOffButton(CRect(341, 5, 356, 20), listener, 1, bitmap));
    bitmap->forget();

    bitmap = image("knobSmall.png");
    frame.addView(new CAnimKnob(CRect(238, 59, 272, 93), listener, 2, 90, 34, bitmap));
    bitmap->forget();

    CBitmap* track = image("vertSliderBackground.png");
    CBitmap* handle = image("handle.png");
    frame.addView(new CVerticalSlider(CRect(199, 42, 211, 136), listener, 3, CPoint(2, 2), 92, handle, track));
    track->forget();
    handle->forget();

    bitmap = image("hit.png");
    frame.addView(new CMovieBitmap(CRect(328, 82, 480, 210), listener, 4, 6, 128, bitmap));
    bitmap->forget();

    CBitmap* lit = image("Vu.png");
    CBitmap* unlit = image("VuBackground.png");
    frame.addView(new CVuMeter(CRect(41, 94, 49, 190), lit, unlit, 12, kVertical));
    lit->forget();
    unlit->forget();

    // Two labels share one font, which lives as long as either of them.
    auto* font = new CFontDesc("Arial", 11);
    for (const CCoord top : {43.0, 121.0}) {
        auto* label = new CTextLabel(CRect(170, top, 190, top + 13), "128");
        label->setFont(font);
        frame.addView(label);
    }
    font->forget();
    frame.addView(new CParamDisplay(CRect(100, 6, 170, 18)));

    // The editor's note field is a copy of a field built first.
    auto* temporary = new CTextEdit(CRect(241, 120, 266, 133), listener, 5, "39");
    frame.addView(new CTextEdit(*temporary));
    temporary->forget();

    frame.addView(new PictureView(CRect(104, 58, 188, 119)));
}

TEST(Lifecycle, ViewTakesItsOwnReferenceToBitmapAndFont) {
    CBitmap* bitmap = kit_test::makeSolid(4, 4, kWhiteCColor);
    auto* view = new CView(CRect(0, 0, 4, 4));
    view->setBackground(bitmap);
    EXPECT_EQ(bitmap->getNbReference(), 2);
    bitmap->forget();
    EXPECT_EQ(bitmap->getNbReference(), 1) << "the view's reference keeps it";

    auto* font = new CFontDesc("Arial", 11);
    auto* first = new CTextLabel(CRect(0, 0, 20, 13), "1");
    auto* second = new CTextLabel(CRect(0, 0, 20, 13), "128");
    first->setFont(font);
    second->setFont(font);
    font->forget();
    EXPECT_EQ(font->getNbReference(), 2);
    first->forget();
    EXPECT_EQ(font->getNbReference(), 1);
    EXPECT_EQ(second->getFont()->getName(), "Arial");

    const int32_t before = CReferenceCounter::liveObjects();
    second->forget();
    view->forget();
    EXPECT_EQ(CReferenceCounter::liveObjects(), before - 4) << "two views, the bitmap and the font";
}

TEST(Lifecycle, FrameReleasesItsViewsAndWhatOnlyTheyHold) {
    CBitmap* bitmap = kit_test::makeSolid(4, 4, kWhiteCColor);
    bitmap->remember();  // this test's own look at it
    auto* frame = new CFrame(CRect(0, 0, 10, 10), nullptr, nullptr);
    auto* view = new CView(CRect(0, 0, 4, 4));
    view->setBackground(bitmap);
    bitmap->forget();
    frame->addView(view);
    EXPECT_TRUE(view->isAttached());
    EXPECT_EQ(view->getFrame(), frame);
    EXPECT_FALSE(frame->addView(view)) << "a view is added once";
    EXPECT_EQ(frame->getNbViews(), 1);
    frame->forget();
    EXPECT_EQ(bitmap->getNbReference(), 1) << "the view let go of it";
    bitmap->forget();
}

TEST(Lifecycle, HundredFramesWithEveryControlLeaveNothingBehind) {
    setResourceProvider(&brannowick::images::find);
    kit_test::RecordingListener listener;
    kit_test::RecordingEditor editor;
    defaultFont();  // made once, lives for the whole process
    const int32_t before = CReferenceCounter::liveObjects();
    for (int round = 0; round < 100; ++round) {
        auto* frame = new CFrame(CRect(0, 0, 524, 269), nullptr, &editor);
        buildPanel(*frame, &listener);
        ASSERT_EQ(frame->getNbViews(), 11);
        frame->idle();
        // Leave a drag and a text edit open: the frame must end both.
        CPoint onKnob(255, 62), onField(250, 125);
        frame->onMouseDown(onField, kLButton);
        frame->onMouseDown(onKnob, kLButton);
        frame->onMouseDown(onField, kLButton);
        frame->forget();
    }
    EXPECT_EQ(CReferenceCounter::liveObjects(), before);
    EXPECT_FALSE(listener.calls.empty()) << "the panel was really played";
    const auto begun = std::count_if(editor.gestures.begin(), editor.gestures.end(),
                                     [](const std::string& g) { return g.starts_with("begin"); });
    EXPECT_EQ(begun * 2, static_cast<std::ptrdiff_t>(editor.gestures.size())) << "a gesture left open";
    setResourceProvider(nullptr);
}

}  // namespace

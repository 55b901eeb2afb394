// The LV2 UI's panel side in process, opened off screen: what the user's
// clicks and turns send through the host's write function, and the ui:touch
// gestures around them.
#include <gtest/gtest.h>
#include <lv2/atom/util.h>
#include <lv2/patch/patch.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lv2/lv2_ui.h"
#include "tests/editor/panel_rig.h"
#include "tests/lv2/lilv_host.h"

namespace {

using lv2build::kControl;

/// What the UI handed the host, in order: "touch PORT on|off", "write PORT
/// WHAT" (WHAT: a UserSet's symbol=value, a command's name, or a float).
class Lv2Panel : public ::testing::Test, protected panel_test::PanelInput {
protected:
    Lv2Panel() : PanelInput(editor) {}

    void open(bool withTouch) {
        touchFeature = {
            this, [](LV2UI_Feature_Handle h, uint32_t port, bool grabbed) {
                static_cast<Lv2Panel*>(h)->log.push_back("touch " + std::to_string(port) + (grabbed ? " on" : " off"));
            }};
        ui = std::make_unique<lv2build::Lv2Ui>(writeTo, this, urids.mapFeature(), withTouch ? &touchFeature : nullptr);
        editor = &ui->getEditor();
        ASSERT_TRUE(editor->openOffscreen());
        log.clear();
    }
    void TearDown() override {
        ui.reset();
        editor = nullptr;
    }

    static void writeTo(LV2UI_Controller c, uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
        auto* self = static_cast<Lv2Panel*>(const_cast<void*>(c));
        std::string what;
        if (format == 0 && size == sizeof(float)) {
            what = std::to_string(*static_cast<const float*>(buffer));
        } else {
            const auto* object = static_cast<const LV2_Atom_Object*>(buffer);
            what = self->urids.unmap(object->body.otype);
            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get(object, self->urids.map(LV2_PATCH__property), &property,
                                self->urids.map(LV2_PATCH__value), &value, 0);
            if (property && value)
                what += " " + self->urids.unmap(reinterpret_cast<const LV2_Atom_URID*>(property)->body) + "=" +
                        std::to_string(reinterpret_cast<const LV2_Atom_Float*>(value)->body);
        }
        const std::string prefix = lv2build::kPropertyPrefix;
        for (std::size_t at; (at = what.find(prefix)) != std::string::npos;) what.erase(at, prefix.size());
        self->log.push_back("write " + std::to_string(port) + " " + what);
    }

    lv2host::UridMap urids;
    LV2UI_Touch touchFeature{};
    std::unique_ptr<lv2build::Lv2Ui> ui;
    TriggerEditor* editor = nullptr;
    std::vector<std::string> log;
};

const std::string kControlPort = std::to_string(kControl);

}  // namespace

TEST_F(Lv2Panel, EachChangeOfAParameterIsOneGestureOnTheControlPort) {
    open(true);
    click(editor->getInputSection()->phaseButton.control);
    EXPECT_EQ(log, (std::vector<std::string>{"touch " + kControlPort + " on",
                                             "write " + kControlPort + " UserSet phase_invert=1.000000",
                                             "touch " + kControlPort + " off"}));
    log.clear();
    wheel(editor->getInputSection()->gainKnob.control, -1.0f);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log.front(), "touch " + kControlPort + " on");
    EXPECT_EQ(log[1].rfind("write " + kControlPort + " UserSet input_scaler=", 0), 0u) << log[1];
    EXPECT_EQ(log.back(), "touch " + kControlPort + " off");
    log.clear();
    // A typed note: its gesture, whatever the field does inside it.
    type(editor->getHitSection()->noteField.control, "40");
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log.front(), "touch " + kControlPort + " on");
    EXPECT_EQ(log.back(), "touch " + kControlPort + " off");
    int on = 0;
    for (const std::string& entry : log) on += entry.ends_with(" on") ? 1 : entry.ends_with(" off") ? -1 : 0;
    EXPECT_EQ(on, 0) << "every grab released";
}

TEST_F(Lv2Panel, TheButtonsAreCommandsWithoutAGestureAndNoTouchMeansNone) {
    open(true);
    click(editor->getResetButton());
    EXPECT_EQ(log, (std::vector<std::string>{"write " + kControlPort + " Reset"}));
    TearDown();
    open(false);
    click(editor->getInputSection()->phaseButton.control);
    EXPECT_EQ(log, (std::vector<std::string>{"write " + kControlPort + " UserSet phase_invert=1.000000"}));
}

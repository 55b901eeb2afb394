// The LV2 UI's panel side: the same panel as the VST build's, over a
// controller that talks to the DSP only through ports and atoms, so that a
// host may run the UI in another process. Values arrive as patch:Set on the
// notify port and as the control ports' values; the user's changes leave as
// the plug-in's UserSet objects (and the buttons as commands) on the control
// port, the Debug switch as its port's value, each drag or click between
// ui:touch gestures where the host offers ui:touch.
#pragma once

#include <lv2/atom/forge.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <array>
#include <cstdint>

#include "editor/editor_controller.h"
#include "editor/trigger_editor.h"
#include "lv2/lv2_ports.h"
#include "params/parameters.h"

namespace lv2build {

class Lv2Ui final : public EditorController {
public:
    /// `touch` may be null (the host offers none).
    Lv2Ui(LV2UI_Write_Function write, LV2UI_Controller controller, LV2_URID_Map* map, const LV2UI_Touch* touch);

    TriggerEditor& getEditor() { return editor; }

    /// Asks the DSP for every value (the answers come as port events).
    void askForValues();
    void portEvent(std::uint32_t port, std::uint32_t size, std::uint32_t format, const void* buffer);

    // EditorController [user-interface thread]
    float parameterValue(int index) const override {
        return params::isIndex(index) ? values[static_cast<std::size_t>(index)] : 0.0f;
    }
    void beginGesture(int index) override { gesture(index, true); }
    void endGesture(int index) override { gesture(index, false); }
    /// The user's change goes to the plug-in as the user's: the core there
    /// couples calibrate and gain, as for the VST build's panel, and
    /// announces what it changed.
    void userChange(int index, float value) override { change(index, value); }

private:
    void show(int index, float value);
    void send(const LV2_Atom* atom);
    void change(int index, float value);
    void gesture(int index, bool grabbed);

    LV2UI_Write_Function write;
    LV2UI_Controller controller;
    const LV2UI_Touch* touch;
    LV2_Atom_Forge forge{};
    LV2_URID eventTransfer = 0, patchSet = 0, patchGet = 0, patchProperty = 0, patchValue = 0, atomFloat = 0,
             atomUrid = 0, saveDefaultCommand = 0, resetCommand = 0, userSet = 0;
    std::array<LV2_URID, params::kParameterCount> property{};
    std::array<float, params::kParameterCount> values{};
    /// The parameters whose gesture runs, and how many of them hold each
    /// port's touch (the LV2 parameters share the control port's).
    std::array<bool, params::kParameterCount> held{};
    std::array<int, kPortCount> touching{};
    TriggerEditor editor{*this};
};

}  // namespace lv2build

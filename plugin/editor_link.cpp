#include "plugin/editor_link.h"

#include <cstdint>

#include "core/parameter_ids.h"

// ---- the host's editor calls ---------------------------------------------------

bool VstEditorAdapter::getRect(vst::ERect** result) {
    const VSTGUI::CRect& size = kit().getSize();
    rect = vst::ERect{static_cast<std::int16_t>(size.top), static_cast<std::int16_t>(size.left),
                      static_cast<std::int16_t>(size.bottom), static_cast<std::int16_t>(size.right)};
    *result = &rect;
    return true;
}

namespace {
VSTGUI::VstKeyCode toKitKey(const vst::VstKeyCode& key) {
    VSTGUI::VstKeyCode kitKey;
    kitKey.character = key.character;
    kitKey.virt = key.virt;
    kitKey.modifier = key.modifier;
    return kitKey;
}
}  // namespace

bool VstEditorAdapter::onKeyDown(vst::VstKeyCode& key) {
    VSTGUI::VstKeyCode kitKey = toKitKey(key);
    return kit().onKeyDown(kitKey);
}

bool VstEditorAdapter::onKeyUp(vst::VstKeyCode& key) {
    VSTGUI::VstKeyCode kitKey = toKitKey(key);
    return kit().onKeyUp(kitKey);
}

bool VstEditorAdapter::setKnobMode(vst::VstInt32 mode) {
    VSTGUI::KitEditor::setKnobMode(mode);
    return true;
}

// ---- the panel's controller ------------------------------------------------------

EditorLink::EditorLink(vst::AudioEffect& plugin) : VstEditorAdapter(&plugin), plugin(plugin) {}

float EditorLink::parameterValue(int index) const { return plugin.getParameter(index); }

void EditorLink::beginGesture(int index) { plugin.beginEdit(index); }

void EditorLink::endGesture(int index) { plugin.endEdit(index); }

void EditorLink::userChange(int index, float value) {
    switch (index) {
        case kInputScaler:
            plugin.setParameterAutomated(kInputScaler, value);
            // The first turn after calibration was switched on keeps it running.
            if (autoInputArmed)
                autoInputArmed = false;
            else
                plugin.setParameterAutomated(kAutoInput, 0.0f);
            return;
        case kAutoInput:
            if (value > 0.5f) {
                autoInputArmed = true;
                plugin.setParameterAutomated(kInputScaler, 1.0f);
            }
            plugin.setParameterAutomated(kAutoInput, value);
            return;
        default:
            plugin.setParameterAutomated(index, value);
            return;
    }
}

/*
 * Passes the host's editor calls on to the kit editor, converting the types that differ between
 * the two libraries and handing back the kit's answers.
 */
#include "plugin/editor_link.h"

#include <cstdint>

// ---- the host's editor calls ---------------------------------------------------

bool VstEditorAdapter::getRect(vst::ERect** result) {
    const VSTGUI::CRect& size = kit().getSize();
    // The host receives a pointer to this member, so the rectangle stays readable after the call,
    // until the next getRect overwrites it.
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
    // A static call: the mode is set without going through kit(), so it is not tied to this editor
    // object.
    VSTGUI::KitEditor::setKnobMode(mode);
    return true;
}

// ---- the panel's controller ------------------------------------------------------

EditorLink::EditorLink(vst::AudioEffect& plugin, TriggerCore& core) : VstEditorAdapter(&plugin), core(core) {}

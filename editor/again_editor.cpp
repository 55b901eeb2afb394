/*
 * Hands the caller a pointer to the member rectangle, valid only while the editor lives.
 */
#include "editor/again_editor.h"

AGainEditor::AGainEditor(vst::AudioEffect* effect) : vst::AEffEditor(effect) {}

bool AGainEditor::getRect(vst::ERect** result) {
    *result = &rect;
    return true;
}

void AGainEditor::setParameter(int, float) {
    if (!isOpen()) return;
}

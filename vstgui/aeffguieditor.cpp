#include "vstgui/aeffguieditor.h"

namespace VSTGUI {

AEffGUIEditor::AEffGUIEditor(vst::AudioEffect* effect) : vst::AEffEditor(effect) {
    if (effect) effect->setEditor(this);
}

AEffGUIEditor::~AEffGUIEditor() = default;

bool AEffGUIEditor::getRect(vst::ERect** result) {
    *result = &rect;
    return true;
}

bool AEffGUIEditor::open(void*) { return false; }

void AEffGUIEditor::close() {
    closeDeferred = false;
    setOpen(false);
}

AEffGUIEditor::IdlePass::IdlePass(AEffGUIEditor& editor) : editor(editor) {
    const std::thread::id self = std::this_thread::get_id();
    std::thread::id holder{};
    holds = editor.idleThread.compare_exchange_strong(holder, self, std::memory_order_acquire);
    entered = holds || holder == self;
}

AEffGUIEditor::IdlePass::~IdlePass() {
    if (holds) editor.idleThread.store(std::thread::id{}, std::memory_order_release);
}

void AEffGUIEditor::idle() {
    IdlePass pass(*this);
    if (!pass) return;
    if (closeDeferred && !frameBusy()) close();
    if (!frame) return;
    // A host that idles the editor from inside one of its callbacks (an
    // automation, a gesture) gets the redraw but no nested event handling.
    if (frameBusy()) {
        frame->drawDirtyViews();
        return;
    }
    frame->idle();
    // A close asked for from inside the frame's dispatch happens now.
    if (closeDeferred && !frameBusy()) close();
}

namespace {
VstKeyCode toKitKey(const vst::VstKeyCode& key) {
    VstKeyCode kitKey;
    kitKey.character = key.character;
    kitKey.virt = key.virt;
    kitKey.modifier = key.modifier;
    return kitKey;
}
}  // namespace

bool AEffGUIEditor::onKeyDown(vst::VstKeyCode& key) {
    if (!frame || !isOpen()) return false;
    VstKeyCode kitKey = toKitKey(key);
    return frame->onKeyDown(kitKey) == 1;
}

bool AEffGUIEditor::onKeyUp(vst::VstKeyCode& key) {
    if (!frame || !isOpen()) return false;
    VstKeyCode kitKey = toKitKey(key);
    return frame->onKeyUp(kitKey) == 1;
}

bool AEffGUIEditor::setKnobMode(vst::VstInt32 mode) {
    knobMode.store(mode, std::memory_order_relaxed);
    return true;
}

int32_t AEffGUIEditor::getKnobMode() const { return knobMode.load(std::memory_order_relaxed); }

void AEffGUIEditor::setParameter(vst::VstInt32, float) {}

void AEffGUIEditor::beginEdit(int32_t tag) {
    if (effect) effect->beginEdit(tag);
}

void AEffGUIEditor::endEdit(int32_t tag) {
    if (effect) effect->endEdit(tag);
}

}  // namespace VSTGUI

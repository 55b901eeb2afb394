#include "vstgui/kit_editor.h"

namespace VSTGUI {

bool KitEditor::open(void*) { return false; }

void KitEditor::close() {
    closeDeferred = false;
    setOpen(false);
}

KitEditor::IdlePass::IdlePass(KitEditor& editor) : editor(editor) {
    const std::thread::id self = std::this_thread::get_id();
    std::thread::id holder{};
    holds = editor.idleThread.compare_exchange_strong(holder, self, std::memory_order_acquire);
    entered = holds || holder == self;
}

KitEditor::IdlePass::~IdlePass() {
    if (holds) editor.idleThread.store(std::thread::id{}, std::memory_order_release);
}

void KitEditor::idle() {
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

bool KitEditor::onKeyDown(VstKeyCode& key) {
    if (!frame || !isOpen()) return false;
    return frame->onKeyDown(key) == 1;
}

bool KitEditor::onKeyUp(VstKeyCode& key) {
    if (!frame || !isOpen()) return false;
    return frame->onKeyUp(key) == 1;
}

}  // namespace VSTGUI

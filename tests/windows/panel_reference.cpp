// The Linux panel as the Windows editor test compares it: the plug-in's
// editor opened off screen and drawn once, written as the frame's
// premultiplied ARGB pixels, together with the rectangles of its text views
// (where the platforms' text engines may differ) and the phase button.
//
//   panel_reference OUTPUT
//
// OUTPUT: a line "width height textViews", a line "left top right bottom" per
// text view, a line with the phase button's rectangle, then width * height
// little-endian 32-bit pixels.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "editor/trigger_editor.h"
#include "plugin/editor_link.h"
#include "plugin/vst_trigger_plugin.h"
#include "vstgui/vstgui.h"

namespace {

vst::VstIntPtr VST_CALLBACK host(vst::AEffect*, vst::VstInt32 opcode, vst::VstInt32, vst::VstIntPtr, void*, float) {
    return opcode == vst::audioMasterVersion ? vst::kVstVersion : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: panel_reference OUTPUT\n");
        return 2;
    }
    // No defaults folder: the machine's defaults file is never read.
    auto plugin = std::make_unique<VstTriggerPlugin>(&host, std::string());
    if (!plugin->getEditorLink()) return 1;
    TriggerEditor* editor = &plugin->getEditorLink()->getEditor();
    if (!editor->openOffscreen()) return 1;
    VSTGUI::CFrame* frame = editor->getFrame();
    frame->redraw();
    const VSTGUI::COffscreenContext& picture = frame->getPicture();

    std::vector<VSTGUI::CRect> texts;
    const VSTGUI::CRect phase = editor->getInputSection()->phaseButton.control->getViewSize();
    for (int32_t i = 0; i < frame->getNbViews(); ++i) {
        VSTGUI::CView* view = frame->getView(i);
        if (dynamic_cast<VSTGUI::CParamDisplay*>(view)) texts.push_back(view->getViewSize());
    }
    std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(argv[1], "wb"), &std::fclose);
    if (!out) return 1;
    std::fprintf(out.get(), "%d %d %zu\n", picture.getWidth(), picture.getHeight(), texts.size());
    for (const VSTGUI::CRect& r : texts) std::fprintf(out.get(), "%g %g %g %g\n", r.left, r.top, r.right, r.bottom);
    std::fprintf(out.get(), "%g %g %g %g\n", phase.left, phase.top, phase.right, phase.bottom);
    for (int32_t y = 0; y < picture.getHeight(); ++y) {
        const auto* row = reinterpret_cast<const unsigned char*>(picture.getPixels()) +
                          static_cast<std::ptrdiff_t>(y) * picture.getStride();
        std::fwrite(row, 4, static_cast<std::size_t>(picture.getWidth()), out.get());
    }
    return std::fclose(out.release()) == 0 ? 0 : 1;
}

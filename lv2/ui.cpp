// The LV2 UI's entry point: the panel (lv2_ui.h) embedded in the host's X11
// window (ui:parent) and driven by its idle calls (ui:idleInterface).
#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <cstring>
#include <memory>
#include <new>

#include "lv2/lv2_ui.h"

namespace lv2build {

namespace {

const void* feature(const LV2_Feature* const* features, const char* uri) {
    if (!features) return nullptr;
    for (const LV2_Feature* const* f = features; *f; ++f)
        if ((*f)->URI && std::strcmp((*f)->URI, uri) == 0) return (*f)->data;
    return nullptr;
}

}  // namespace

struct Lv2UiEntry {
    static LV2UI_Handle instantiate(const LV2UI_Descriptor*, const char* pluginUri, const char*,
                                    LV2UI_Write_Function write, LV2UI_Controller controller, LV2UI_Widget* widget,
                                    const LV2_Feature* const* features) {
        if (!pluginUri || std::strcmp(pluginUri, kPluginUri) != 0 || !write || !widget) return nullptr;
        auto* map = static_cast<LV2_URID_Map*>(const_cast<void*>(feature(features, LV2_URID__map)));
        void* parent = const_cast<void*>(feature(features, LV2_UI__parent));
        if (!map || !map->map || !parent) return nullptr;
        const auto* touch = static_cast<const LV2UI_Touch*>(feature(features, LV2_UI__touch));
        std::unique_ptr<Lv2Ui> ui(new (std::nothrow) Lv2Ui(write, controller, map, touch));
        if (!ui || !ui->getEditor().open(parent)) return nullptr;
        VSTGUI::CFrame* frame = ui->getEditor().getFrame();
        if (!frame || !frame->getPlatformWindow()) return nullptr;
        *widget = reinterpret_cast<LV2UI_Widget>(frame->getPlatformWindow()->getNativeHandle());
        const auto* resize = static_cast<const LV2UI_Resize*>(feature(features, LV2_UI__resize));
        if (resize && resize->ui_resize)
            resize->ui_resize(resize->handle, TriggerEditor::kWidth, TriggerEditor::kHeight);
        ui->askForValues();
        return ui.release();
    }
    static void cleanup(LV2UI_Handle handle) {
        auto* ui = static_cast<Lv2Ui*>(handle);
        ui->getEditor().close();
        delete ui;
    }
    static void portEvent(LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
        static_cast<Lv2Ui*>(handle)->portEvent(port, size, format, buffer);
    }
    static int idle(LV2UI_Handle handle) {
        auto* ui = static_cast<Lv2Ui*>(handle);
        ui->getEditor().idle();
        return ui->getEditor().isOpen() ? 0 : 1;
    }
    static const void* extensionData(const char* uri) {
        static const LV2UI_Idle_Interface idleInterface{idle};
        if (std::strcmp(uri, LV2_UI__idleInterface) == 0) return &idleInterface;
        return nullptr;
    }
};

}  // namespace lv2build

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
    using lv2build::Lv2UiEntry;
    static const LV2UI_Descriptor descriptor{lv2build::kUiUri, Lv2UiEntry::instantiate, Lv2UiEntry::cleanup,
                                             Lv2UiEntry::portEvent, Lv2UiEntry::extensionData};
    return index == 0 ? &descriptor : nullptr;
}

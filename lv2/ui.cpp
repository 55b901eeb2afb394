// The LV2 UI: the same panel as the VST build's, embedded in the host's X11
// window (ui:parent) and driven by its idle calls (ui:idleInterface). It talks
// to the DSP only through ports and atoms, so a host may run it in another
// process: values arrive as patch:Set on the notify port and as the control
// ports' values; the user's changes leave as patch:Set (and the buttons as
// commands) on the control port, the Debug switch as its port's value, with
// ui:touch around the changes of a port where the host offers it.
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/patch/patch.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "editor/editor_controller.h"
#include "editor/trigger_editor.h"
#include "lv2/lv2_ports.h"
#include "params/parameters.h"

namespace lv2build {

namespace {

const void* feature(const LV2_Feature* const* features, const char* uri) {
    if (!features) return nullptr;
    for (const LV2_Feature* const* f = features; *f; ++f)
        if ((*f)->URI && std::strcmp((*f)->URI, uri) == 0) return (*f)->data;
    return nullptr;
}

std::string ownUri(const char* name) { return std::string(kPropertyPrefix) + name; }

}  // namespace

class Lv2Ui final : public EditorController {
public:
    Lv2Ui(LV2UI_Write_Function write, LV2UI_Controller controller, LV2_URID_Map* map, const LV2UI_Touch* touch)
        : write(write), controller(controller), map(map), touch(touch) {
        for (const params::Parameter& p : params::kParameters) values[static_cast<std::size_t>(p.index)] = p.start;
        lv2_atom_forge_init(&forge, map);
        auto m = [map](const std::string& uri) { return map->map(map->handle, uri.c_str()); };
        eventTransfer = m(LV2_ATOM__eventTransfer);
        patchSet = m(LV2_PATCH__Set);
        patchGet = m(LV2_PATCH__Get);
        patchProperty = m(LV2_PATCH__property);
        patchValue = m(LV2_PATCH__value);
        atomFloat = m(LV2_ATOM__Float);
        atomUrid = m(LV2_ATOM__URID);
        saveDefaultCommand = m(ownUri(kSaveDefaultCommand));
        resetCommand = m(ownUri(kResetCommand));
        userSet = m(ownUri(kUserSetCommand));
        for (int index : kLv2Parameters)
            property[static_cast<std::size_t>(index)] = m(ownUri(params::parameter(index).symbol));
        property[params::kSaveDefault] = m(ownUri(kSaveDefaultStatus));
        property[params::kReset] = m(ownUri(kResetStatus));
    }

    TriggerEditor& getEditor() { return editor; }

    /// Asks the DSP for every value (the answers come as port events).
    void askForValues() {
        std::uint8_t buffer[128];
        lv2_atom_forge_set_buffer(&forge, buffer, sizeof buffer);
        LV2_Atom_Forge_Frame object;
        const LV2_Atom* atom = reinterpret_cast<const LV2_Atom*>(lv2_atom_forge_object(&forge, &object, 0, patchGet));
        lv2_atom_forge_pop(&forge, &object);
        if (atom) send(atom);
    }

    void portEvent(std::uint32_t port, std::uint32_t size, std::uint32_t format, const void* buffer) {
        if (!buffer) return;
        if (format == 0) {
            if (size != sizeof(float)) return;
            float v;
            std::memcpy(&v, buffer, sizeof v);
            if (port == kDebugPort)
                show(params::kDebug, v);
            else if (port >= kFirstIndicatorPort && port < kPortCount)
                show(indicatorParameter(port), v);
            return;
        }
        if (format != eventTransfer || port != kNotify || size < sizeof(LV2_Atom)) return;
        const auto* atom = static_cast<const LV2_Atom*>(buffer);
        if (atom->size > size - sizeof(LV2_Atom) || !lv2_atom_forge_is_object_type(&forge, atom->type) ||
            atom->size < sizeof(LV2_Atom_Object_Body))
            return;
        const auto* object = reinterpret_cast<const LV2_Atom_Object*>(atom);
        if (object->body.otype != patchSet) return;
        const LV2_Atom* key = nullptr;
        const LV2_Atom* value = nullptr;
        lv2_atom_object_get(object, patchProperty, &key, patchValue, &value, 0);
        if (!key || key->type != atomUrid || !value || value->type != atomFloat || value->size < sizeof(float)) return;
        const LV2_URID urid = reinterpret_cast<const LV2_Atom_URID*>(key)->body;
        for (int index = 0; index < params::kParameterCount; ++index)
            if (property[static_cast<std::size_t>(index)] == urid) {
                show(index, reinterpret_cast<const LV2_Atom_Float*>(value)->body);
                return;
            }
    }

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
    void show(int index, float value) {
        values[static_cast<std::size_t>(index)] = value;
        editor.parameterChanged(index, value);
    }

    void send(const LV2_Atom* atom) {
        write(controller, kControl, static_cast<std::uint32_t>(sizeof(LV2_Atom) + atom->size), eventTransfer, atom);
    }

    void change(int index, float value) {
        if (!params::isIndex(index)) return;
        if (index == params::kDebug) {
            values[params::kDebug] = value;
            write(controller, kDebugPort, sizeof value, 0, &value);
            return;
        }
        std::uint8_t buffer[256];
        lv2_atom_forge_set_buffer(&forge, buffer, sizeof buffer);
        LV2_Atom_Forge_Frame object;
        const LV2_Atom* atom = nullptr;
        if (index == params::kSaveDefault || index == params::kReset) {
            // A command on the click that raises the button; the DSP says when it is done.
            if (value <= 0.5f) return;
            atom = reinterpret_cast<const LV2_Atom*>(lv2_atom_forge_object(
                &forge, &object, 0, index == params::kSaveDefault ? saveDefaultCommand : resetCommand));
            lv2_atom_forge_pop(&forge, &object);
        } else if (property[static_cast<std::size_t>(index)] && index != params::kSaveDefault) {
            values[static_cast<std::size_t>(index)] = value;
            atom = reinterpret_cast<const LV2_Atom*>(lv2_atom_forge_object(&forge, &object, 0, userSet));
            lv2_atom_forge_key(&forge, patchProperty);
            lv2_atom_forge_urid(&forge, property[static_cast<std::size_t>(index)]);
            lv2_atom_forge_key(&forge, patchValue);
            lv2_atom_forge_float(&forge, value);
            lv2_atom_forge_pop(&forge, &object);
        }
        if (atom) send(atom);
    }

    void gesture(int index, bool grabbed) {
        // ui:touch names ports: of the panel's controls only Debug is one.
        if (touch && touch->touch && index == params::kDebug) touch->touch(touch->handle, kDebugPort, grabbed);
    }

    LV2UI_Write_Function write;
    LV2UI_Controller controller;
    LV2_URID_Map* map;
    const LV2UI_Touch* touch;
    LV2_Atom_Forge forge{};
    LV2_URID eventTransfer = 0, patchSet = 0, patchGet = 0, patchProperty = 0, patchValue = 0, atomFloat = 0,
             atomUrid = 0, saveDefaultCommand = 0, resetCommand = 0, userSet = 0;
    std::array<LV2_URID, params::kParameterCount> property{};
    std::array<float, params::kParameterCount> values{};
    TriggerEditor editor{*this};
};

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

#include "lv2/lv2_ui.h"

#include <lv2/atom/util.h>
#include <lv2/patch/patch.h>

#include <cstring>
#include <string>

namespace lv2build {

namespace {

std::string ownUri(const char* name) { return std::string(kPropertyPrefix) + name; }

}  // namespace

Lv2Ui::Lv2Ui(LV2UI_Write_Function write, LV2UI_Controller controller, LV2_URID_Map* map, const LV2UI_Touch* touch)
    : write(write), controller(controller), touch(touch && touch->touch ? touch : nullptr) {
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

void Lv2Ui::askForValues() {
    std::uint8_t buffer[128];
    lv2_atom_forge_set_buffer(&forge, buffer, sizeof buffer);
    LV2_Atom_Forge_Frame object;
    const LV2_Atom* atom = reinterpret_cast<const LV2_Atom*>(lv2_atom_forge_object(&forge, &object, 0, patchGet));
    lv2_atom_forge_pop(&forge, &object);
    if (atom) send(atom);
}

void Lv2Ui::portEvent(std::uint32_t port, std::uint32_t size, std::uint32_t format, const void* buffer) {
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

void Lv2Ui::show(int index, float value) {
    values[static_cast<std::size_t>(index)] = value;
    editor.parameterChanged(index, value);
}

void Lv2Ui::send(const LV2_Atom* atom) {
    write(controller, kControl, static_cast<std::uint32_t>(sizeof(LV2_Atom) + atom->size), eventTransfer, atom);
}

void Lv2Ui::change(int index, float value) {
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
    } else if (property[static_cast<std::size_t>(index)]) {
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

void Lv2Ui::gesture(int index, bool grabbed) {
    if (!touch || !params::isIndex(index)) return;
    // ui:touch names ports. Debug has its own; the LV2 parameters' changes
    // travel through the control port, so their gestures name that one. The
    // two buttons are commands, with nothing for a host to record.
    std::uint32_t port;
    if (index == params::kDebug)
        port = kDebugPort;
    else if (lv2build::isLv2Parameter(params::parameter(index)))
        port = kControl;
    else
        return;
    // A port stays grabbed while any gesture on it runs; an end without its
    // begin (or a second begin) changes nothing.
    bool& isHeld = held[static_cast<std::size_t>(index)];
    if (isHeld == grabbed) return;
    isHeld = grabbed;
    int& count = touching[port];
    count += grabbed ? 1 : -1;
    if (count == (grabbed ? 1 : 0)) touch->touch(touch->handle, port, grabbed);
}

}  // namespace lv2build

// The library's entry point, exported as VSTPluginMain and, for older hosts, as main.
#include <new>

#include "plugin/vst_trigger_plugin.h"

namespace {

vst::AEffect* createEffect(vst::HostCallback audioMaster) {
    if (!audioMaster) return nullptr;
    // A host that answers 0 to the version query does not speak the interface.
    if (audioMaster(nullptr, vst::audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
    VstTriggerPlugin* plugin = new (std::nothrow) VstTriggerPlugin(audioMaster);
    return plugin ? plugin->getAeffect() : nullptr;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) vst::AEffect* VSTPluginMain(vst::HostCallback audioMaster) {
    return createEffect(audioMaster);
}

// C++ reserves the name main for the program's own; the assembler name gives
// the library the second entry symbol that older hosts look up.
__attribute__((visibility("default"))) vst::AEffect* legacyMain(vst::HostCallback audioMaster) __asm__("main");
vst::AEffect* legacyMain(vst::HostCallback audioMaster) { return createEffect(audioMaster); }
}

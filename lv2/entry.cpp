// The DSP library's entry point: the one LV2 descriptor, the state and
// worker interfaces.
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/worker/worker.h>

#include <cstring>

#include "lv2/lv2_plugin.h"
#include "platform/files.h"

namespace lv2build {

struct Lv2Entry {
    static Lv2Plugin* self(LV2_Handle h) { return static_cast<Lv2Plugin*>(h); }

    static LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) {
        // Every instance in the process hears every other, as in the VST build.
        static engine::CrosstalkBus processBus;
        return Lv2Plugin::create(rate, features, platform::commonAppDataFolder(), processBus);
    }
    static void connectPort(LV2_Handle h, uint32_t port, void* data) { self(h)->connectPort(port, data); }
    static void activate(LV2_Handle) {}
    static void run(LV2_Handle h, uint32_t frames) { self(h)->run(frames); }
    static void deactivate(LV2_Handle) {}
    static void cleanup(LV2_Handle h) { delete self(h); }

    static LV2_State_Status save(LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t,
                                 const LV2_Feature* const*) {
        return self(h)->save(store, handle);
    }
    static LV2_State_Status restore(LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                                    uint32_t, const LV2_Feature* const*) {
        return self(h)->restore(retrieve, handle);
    }
    static LV2_Worker_Status work(LV2_Handle h, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                                  uint32_t size, const void* data) {
        return self(h)->work(respond, handle, size, data);
    }
    static LV2_Worker_Status workResponse(LV2_Handle h, uint32_t size, const void* data) {
        return self(h)->workResponse(size, data);
    }
};

const void* Lv2Plugin::extensionData(const char* uri) {
    static const LV2_State_Interface state{Lv2Entry::save, Lv2Entry::restore};
    static const LV2_Worker_Interface worker{Lv2Entry::work, Lv2Entry::workResponse, nullptr};
    if (std::strcmp(uri, LV2_STATE__interface) == 0) return &state;
    if (std::strcmp(uri, LV2_WORKER__interface) == 0) return &worker;
    return nullptr;
}

}  // namespace lv2build

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    using lv2build::Lv2Entry;
    static const LV2_Descriptor descriptor{
        lv2build::kPluginUri, Lv2Entry::instantiate, Lv2Entry::connectPort, Lv2Entry::activate,
        Lv2Entry::run,        Lv2Entry::deactivate,  Lv2Entry::cleanup,     lv2build::Lv2Plugin::extensionData};
    return index == 0 ? &descriptor : nullptr;
}

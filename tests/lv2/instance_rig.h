// One LV2 instance in process, driven as a host drives it: its ports, the
// control sequence, the notify port's patch:Set announcements recorded, a
// worker that runs its jobs at once, later or not at all, and a state store.
#pragma once

#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/patch/patch.h>
#include <lv2/worker/worker.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lv2/lv2_plugin.h"
#include "tests/lv2/lilv_host.h"

namespace lv2rig {

using lv2build::Lv2Plugin;

inline constexpr const char* kPrefix = "urn:quarrybell:brannowick-free#";

struct Stored {
    std::uint32_t type;
    std::vector<std::uint8_t> bytes;
};
using StateMap = std::map<LV2_URID, Stored>;

inline LV2_State_Status storeInto(LV2_State_Handle handle, std::uint32_t key, const void* value, std::size_t size,
                                  std::uint32_t type, std::uint32_t) {
    const auto* bytes = static_cast<const std::uint8_t*>(value);
    (*static_cast<StateMap*>(handle))[key] = {type, std::vector<std::uint8_t>(bytes, bytes + size)};
    return LV2_STATE_SUCCESS;
}

inline const void* retrieveFrom(LV2_State_Handle handle, std::uint32_t key, std::size_t* size, std::uint32_t* type,
                                std::uint32_t* flags) {
    auto& state = *static_cast<StateMap*>(handle);
    const auto it = state.find(key);
    if (it == state.end()) return nullptr;
    *size = it->second.bytes.size();
    *type = it->second.type;
    *flags = LV2_STATE_IS_POD;
    return it->second.bytes.data();
}

/// A patch:Set on the notify port.
struct Announced {
    long long block;
    std::int64_t frame;
    std::string symbol;
    float value;
};

/// How the host's worker runs the jobs a block schedules.
enum class Worker {
    AtOnce,  // after the block, its answer at once (as most hosts do)
    Later,   // only when the test says so (a busy worker)
    None,    // the host offers none
};

/// One instance with its ports, driven as a host would.
class Rig {
public:
    explicit Rig(const std::string& folder = "", Worker worker = Worker::AtOnce) : worker(worker) {
        mapFeature = {LV2_URID__map, urids.mapFeature()};
        scheduleFeature = {LV2_WORKER__schedule, &schedule};
        const LV2_Feature* features[] = {&mapFeature, worker == Worker::None ? nullptr : &scheduleFeature, nullptr};
        plugin.reset(Lv2Plugin::create(48000.0, features, folder, bus));
        if (!plugin) return;
        lv2_atom_forge_init(&forge, urids.mapFeature());
        control.resize(4096);
        notify.resize(1 << 16);
        plugin->connectPort(lv2build::kInLeft, silence.data());
        plugin->connectPort(lv2build::kInRight, silence.data());
        plugin->connectPort(lv2build::kOutLeft, out.data());
        plugin->connectPort(lv2build::kOutRight, out.data());
        plugin->connectPort(lv2build::kControl, control.data());
        plugin->connectPort(lv2build::kNotify, notify.data());
        plugin->connectPort(lv2build::kDebugPort, &debug);
        emptyControl();
    }

    LV2_URID uri(const std::string& name) { return urids.map(kPrefix + name); }
    LV2_URID atom(const char* type) { return urids.map(type); }

    void emptyControl() {
        lv2_atom_forge_set_buffer(&forge, control.data(), control.size());
        LV2_Atom_Forge_Frame frame;
        lv2_atom_forge_sequence_head(&forge, &frame, 0);
        lv2_atom_forge_pop(&forge, &frame);
    }
    /// One block of `frames` (at most 480), with `command` (an object type of
    /// the plug-in's) at frame 0.
    void run(const std::string& command = "", std::uint32_t frames = 480) {
        lv2_atom_forge_set_buffer(&forge, control.data(), control.size());
        LV2_Atom_Forge_Frame frame;
        lv2_atom_forge_sequence_head(&forge, &frame, 0);
        if (!command.empty()) {
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_frame_time(&forge, 0);
            lv2_atom_forge_object(&forge, &object, 0, uri(command));
            lv2_atom_forge_pop(&forge, &object);
        }
        lv2_atom_forge_pop(&forge, &frame);
        reinterpret_cast<LV2_Atom*>(notify.data())->size = static_cast<std::uint32_t>(notify.size() - 8);
        plugin->run(frames);
        recordNotify();
        ++blocks;
        if (worker == Worker::AtOnce) runJobs();
    }

    /// The jobs scheduled so far, for a worker of the test's own.
    std::vector<std::vector<std::uint8_t>> takeJobs() {
        std::vector<std::vector<std::uint8_t>> taken = std::move(jobs);
        jobs.clear();
        return taken;
    }
    /// The jobs scheduled so far, each answered at once.
    void runJobs() {
        for (auto& job : jobs) plugin->work(respond, this, static_cast<std::uint32_t>(job.size()), job.data());
        jobsRun += jobs.size();
        jobs.clear();
    }
    std::size_t jobsWaiting() const { return jobs.size(); }

    StateMap save() {
        StateMap state;
        EXPECT_EQ(plugin->save(storeInto, &state), LV2_STATE_SUCCESS);
        return state;
    }
    void restore(StateMap& state) { EXPECT_EQ(plugin->restore(retrieveFrom, &state), LV2_STATE_SUCCESS); }

    TriggerCore& core() { return plugin->adapter().core(); }

    lv2host::UridMap urids;
    std::unique_ptr<Lv2Plugin> plugin;
    std::size_t jobsRun = 0;
    long long blocks = 0;
    std::vector<Announced> announced;

private:
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle h, std::uint32_t size, const void* data) {
        return static_cast<Rig*>(h)->plugin->workResponse(size, data);
    }

    void recordNotify() {
        const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*>(notify.data());
        const LV2_URID set = urids.map(LV2_PATCH__Set), property = urids.map(LV2_PATCH__property),
                       value = urids.map(LV2_PATCH__value);
        LV2_ATOM_SEQUENCE_FOREACH(sequence, ev) {
            if (!lv2_atom_forge_is_object_type(&forge, ev->body.type)) continue;
            const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&ev->body);
            if (object->body.otype != set) continue;
            const LV2_Atom* key = nullptr;
            const LV2_Atom* v = nullptr;
            lv2_atom_object_get(object, property, &key, value, &v, 0);
            if (!key || !v) continue;
            const std::string uri = urids.unmap(reinterpret_cast<const LV2_Atom_URID*>(key)->body);
            announced.push_back({blocks, ev->time.frames, uri.substr(std::strlen(kPrefix)),
                                 reinterpret_cast<const LV2_Atom_Float*>(v)->body});
        }
    }

    static LV2_Worker_Status scheduleWork(LV2_Worker_Schedule_Handle h, std::uint32_t size, const void* data) {
        auto* self = static_cast<Rig*>(h);
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        self->jobs.emplace_back(bytes, bytes + size);
        return LV2_WORKER_SUCCESS;
    }

    engine::CrosstalkBus bus;
    LV2_Feature mapFeature{}, scheduleFeature{};
    LV2_Worker_Schedule schedule{this, scheduleWork};
    LV2_Atom_Forge forge{};
    std::vector<std::uint8_t> control, notify;
    std::vector<float> silence = std::vector<float>(480, 0.0f), out = std::vector<float>(480, 1.0f);
    float debug = 0.0f;
    std::vector<std::vector<std::uint8_t>> jobs;
    Worker worker;
};

/// A defaults folder of its own, removed at the end.
struct DefaultsFolder {
    explicit DefaultsFolder(const char* name)
        : path(std::filesystem::temp_directory_path() /
               (std::string("brannowick-lv2-") + name + "-" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~DefaultsFolder() { std::filesystem::remove_all(path); }
    /// A file that sets "Hit Curve" (and whatever `more` lines set).
    void writeHitCurve(const char* value, const char* more = "") const {
        std::filesystem::create_directories(path / "Quarrybell" / "Brannowick");
        std::ofstream(path / "Quarrybell" / "Brannowick" / "BrannowickFree.dat") << "hitCurve;" << value << "\r\n"
                                                                                 << more;
    }
    std::filesystem::path path;
};

/// The last announcement of `symbol` with `value`, or null.
inline const Announced* findAnnounced(const Rig& rig, const std::string& symbol, float value) {
    const Announced* found = nullptr;
    for (const Announced& a : rig.announced)
        if (a.symbol == symbol && a.value == value) found = &a;
    return found;
}

}  // namespace lv2rig

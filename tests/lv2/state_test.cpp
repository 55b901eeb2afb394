// The LV2 instance in process: its state restore against every kind of
// damaged state, and the defaults file read and written through the worker.
#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/patch/patch.h>
#include <lv2/worker/worker.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "lv2/lv2_plugin.h"
#include "tests/lv2/lilv_host.h"

namespace {

using lv2build::Lv2Plugin;

constexpr const char* kPrefix = "urn:quarrybell:brannowick-free#";

struct Stored {
    std::uint32_t type;
    std::vector<std::uint8_t> bytes;
};
using StateMap = std::map<LV2_URID, Stored>;

LV2_State_Status storeInto(LV2_State_Handle handle, std::uint32_t key, const void* value, std::size_t size,
                           std::uint32_t type, std::uint32_t) {
    const auto* bytes = static_cast<const std::uint8_t*>(value);
    (*static_cast<StateMap*>(handle))[key] = {type, std::vector<std::uint8_t>(bytes, bytes + size)};
    return LV2_STATE_SUCCESS;
}

const void* retrieveFrom(LV2_State_Handle handle, std::uint32_t key, std::size_t* size, std::uint32_t* type,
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

/// Distinct values and names in every program, program 5 current.
void fillPrograms(Rig& rig) {
    for (int p = 0; p < 16; ++p) {
        auto& r = rig.core().record(p);
        for (int k = 0; k < 21; ++k)
            r.slots[static_cast<std::size_t>(k)] = static_cast<float>((p * 21 + k) % 97) / 97.0f;
        std::snprintf(r.name, sizeof r.name, "Kit %d", p);
    }
    rig.core().setProgram(5);
}

std::vector<float> allSlots(Rig& rig) {
    std::vector<float> v;
    for (int p = 0; p < 16; ++p)
        for (int k = 0; k < 21; ++k) v.push_back(rig.core().record(p).slots[static_cast<std::size_t>(k)].load());
    return v;
}

}  // namespace

TEST(Lv2StateRestore, KeepsEveryProgramItsNameTheCurrentOneAndTheLatch) {
    Rig a;
    ASSERT_TRUE(a.plugin);
    fillPrograms(a);
    a.core().setParameter(params::kDefaultsLatch, 1.0f);
    StateMap state = a.save();

    Rig b;
    ASSERT_TRUE(b.plugin);
    b.restore(state);
    EXPECT_EQ(b.core().getProgram(), 5);
    EXPECT_EQ(allSlots(b), allSlots(a));
    for (int p = 0; p < 16; ++p) EXPECT_STREQ(b.core().record(p).name, a.core().record(p).name);
    EXPECT_EQ(b.core().getParameter(params::kDefaultsLatch), 1.0f);
    for (int index : lv2build::kLv2Parameters)
        EXPECT_EQ(b.core().getParameter(index), a.core().getParameter(index)) << params::parameter(index).symbol;
}

TEST(Lv2StateRestore, ReadsWhatItCanOfOlderUnknownShortAndMistypedStates) {
    Rig a;
    ASSERT_TRUE(a.plugin);
    fillPrograms(a);
    const StateMap good = a.save();
    const LV2_URID programs = a.uri("programs"), version = a.uri("state_version"), names = a.uri("program_names");

    struct Case {
        const char* what;
        void (*damage)(StateMap&, LV2_URID programs, LV2_URID version, LV2_URID names);
        int wholePrograms;  // restored from the vector
        bool namesKept;
    };
    const Case cases[] = {
        {"programs cut in the third program",
         [](StateMap& s, LV2_URID p, LV2_URID, LV2_URID) { s[p].bytes.resize(8 + (2 * 21 + 7) * 4); }, 2, true},
        {"programs as floats of the wrong size", [](StateMap& s, LV2_URID p, LV2_URID, LV2_URID) { s[p].bytes[0] = 8; },
         0, true},
        {"programs not a vector", [](StateMap& s, LV2_URID p, LV2_URID, LV2_URID) { s[p].type = 1; }, 0, true},
        {"a newer version", [](StateMap& s, LV2_URID, LV2_URID v, LV2_URID) { s[v].bytes[0] = 2; }, 0, false},
        {"no version (a preset)", [](StateMap& s, LV2_URID, LV2_URID v, LV2_URID) { s.erase(v); }, 0, false},
        {"names cut inside the first", [](StateMap& s, LV2_URID, LV2_URID, LV2_URID n) { s[n].bytes.resize(10); }, 16,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StateMap state = good;
        c.damage(state, programs, version, names);
        Rig b;
        ASSERT_TRUE(b.plugin);
        const std::vector<float> fresh = allSlots(b);
        b.restore(state);
        const std::vector<float> want = allSlots(a), got = allSlots(b);
        for (int p = 0; p < 16; ++p) {
            if (p == b.core().getProgram()) continue;  // the parameters may have landed here
            for (int k = 0; k < 21; ++k) {
                const std::size_t i = static_cast<std::size_t>(p * 21 + k);
                EXPECT_EQ(got[i], p < c.wholePrograms ? want[i] : fresh[i]) << "program " << p << " slot " << k;
            }
        }
        // Whatever else, the current program holds the state's parameter values.
        for (int index : lv2build::kLv2Parameters)
            EXPECT_EQ(b.core().getParameter(index), a.core().getParameter(index)) << params::parameter(index).symbol;
        EXPECT_STREQ(b.core().record(3).name, c.namesKept ? "Kit 3" : "Init");
    }
}

TEST(Lv2StateRestore, ClampsValuesAndNeverCrashesOnRandomDamage) {
    Rig a;
    ASSERT_TRUE(a.plugin);
    fillPrograms(a);
    const StateMap good = a.save();
    std::mt19937 random(17);
    Rig b;
    ASSERT_TRUE(b.plugin);
    std::vector<LV2_URID> types = {0,
                                   b.atom(LV2_ATOM__Int),
                                   b.atom(LV2_ATOM__Float),
                                   b.atom(LV2_ATOM__Bool),
                                   b.atom(LV2_ATOM__Vector),
                                   b.atom(LV2_ATOM__Tuple),
                                   b.atom(LV2_ATOM__String)};
    for (int round = 0; round < 3000; ++round) {
        StateMap state = good;
        const int damages = 1 + static_cast<int>(random() % 4);
        for (int d = 0; d < damages; ++d) {
            auto it = std::next(state.begin(), static_cast<std::ptrdiff_t>(random() % state.size()));
            std::vector<std::uint8_t>& bytes = it->second.bytes;
            switch (random() % 5) {
                case 0:  // truncated
                    bytes.resize(random() % (bytes.size() + 1));
                    break;
                case 1:  // wrong type
                    it->second.type = types[random() % types.size()];
                    break;
                case 2:  // random bytes
                    for (auto& byte : bytes)
                        if (random() % 8 == 0) byte = static_cast<std::uint8_t>(random());
                    break;
                case 3:  // grown with garbage
                    bytes.resize(bytes.size() + random() % 64, static_cast<std::uint8_t>(random()));
                    break;
                default:  // gone
                    state.erase(it);
                    break;
            }
            if (state.empty()) break;
        }
        b.restore(state);
        for (float v : allSlots(b)) ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << "round " << round;
        for (int p = 0; p < 16; ++p) ASSERT_LE(std::strlen(b.core().record(p).name), 24u);
        ASSERT_GE(b.core().getProgram(), 0);
        ASSERT_LT(b.core().getProgram(), 16);
    }
    // And a good state after all that restores exactly.
    StateMap state = good;
    b.restore(state);
    EXPECT_EQ(allSlots(b), allSlots(a));
    b.run();  // still runs
}

TEST(Lv2Defaults, SaveDefaultWritesTheFileThroughTheWorker) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("brannowick-lv2-defaults-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / "Quarrybell" / "Brannowick" / "BrannowickFree.dat";
    {
        Rig rig(folder.string());
        ASSERT_TRUE(rig.plugin);
        rig.core().setParameter(params::kHitCurve, 0.25f);
        rig.run();
        const std::size_t jobs = rig.jobsRun;  // the read for the defaults check
        EXPECT_FALSE(std::filesystem::exists(file)) << "nothing written before the request";
        rig.run("SaveDefault");
        EXPECT_EQ(rig.jobsRun, jobs + 1);
        ASSERT_TRUE(std::filesystem::exists(file)) << "written by the worker's job, before the instance ends";
        std::ifstream in(file);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("hitCurve"), std::string::npos);
        for (int b = 0; b < 200; ++b) rig.run();  // the button's hold ends: no further job
        EXPECT_EQ(rig.jobsRun, jobs + 1);
    }
    // A new instance reads it, and takes it at the defaults check.
    {
        Rig rig(folder.string());
        ASSERT_TRUE(rig.plugin);
        for (int b = 0; b < 200; ++b) rig.run();
        EXPECT_FLOAT_EQ(rig.core().getParameter(params::kHitCurve), 0.25f);
        EXPECT_EQ(rig.core().getParameter(params::kDefaultsLatch), 1.0f);
    }
    std::filesystem::remove_all(folder);
}

namespace {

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
const Announced* findAnnounced(const Rig& rig, const std::string& symbol, float value) {
    const Announced* found = nullptr;
    for (const Announced& a : rig.announced)
        if (a.symbol == symbol && a.value == value) found = &a;
    return found;
}

}  // namespace

TEST(Lv2Defaults, ReadByTheWorkerNotAtInstantiationAndAnnouncedAtTheFrameOfTheCheck) {
    // Where the defaults check applies the file, for two ways of cutting the
    // blocks: the same sample each time, not the block's end.
    long long positions[2] = {-1, -1};
    const std::uint32_t sizes[2] = {480, 100};
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(sizes[k]);
        DefaultsFolder folder("read");
        Rig rig(folder.path.string());
        ASSERT_TRUE(rig.plugin);
        // Written after the instance was made: only a later read can see it.
        // Calibration off, so that "Hit Decay", which the panel does not
        // show, is only the file's.
        folder.writeHitCurve("0.250000", "calInput;0.000000\r\nhitDecay;0.300000\r\n");
        for (int b = 0; b < 40 && rig.core().getParameter(params::kDefaultsLatch) == 0.0f; ++b) rig.run("", sizes[k]);
        ASSERT_EQ(rig.core().getParameter(params::kDefaultsLatch), 1.0f) << "the defaults check ran";
        EXPECT_EQ(rig.jobsRun, 1u) << "the read, as the worker's one job";
        EXPECT_EQ(rig.core().getParameter(params::kHitCurve), 0.25f);
        const Announced* set = findAnnounced(rig, "hit_curve", 0.25f);
        ASSERT_NE(set, nullptr);
        EXPECT_LT(set->frame, static_cast<std::int64_t>(sizes[k]) - 1);
        positions[k] = set->block * sizes[k] + set->frame;
        // The learned settings, which the panel does not show, at the same frame.
        const float decay = rig.core().getParameter(params::kHitDecay);
        EXPECT_NE(decay, params::parameter(params::kHitDecay).start);
        const Announced* decaySet = findAnnounced(rig, "hit_decay", decay);
        ASSERT_NE(decaySet, nullptr);
        EXPECT_EQ(decaySet->block, set->block);
        EXPECT_EQ(decaySet->frame, set->frame);
    }
    EXPECT_EQ(positions[0], positions[1]);
}

TEST(Lv2Defaults, ACheckDueBeforeTheWorkersAnswerWaitsForIt) {
    DefaultsFolder folder("late");
    folder.writeHitCurve("0.750000");
    Rig rig(folder.path.string(), Worker::Later);
    ASSERT_TRUE(rig.plugin);
    for (int b = 0; b < 20; ++b) rig.run();  // well past the check's sample
    EXPECT_EQ(rig.jobsWaiting(), 1u);
    EXPECT_EQ(rig.core().getParameter(params::kDefaultsLatch), 0.0f) << "the check waits, the latch down";
    EXPECT_EQ(rig.core().getParameter(params::kHitCurve), params::parameter(params::kHitCurve).start);
    rig.runJobs();
    rig.announced.clear();
    rig.run();
    EXPECT_EQ(rig.core().getParameter(params::kDefaultsLatch), 1.0f);
    EXPECT_EQ(rig.core().getParameter(params::kHitCurve), 0.75f);
    const Announced* set = findAnnounced(rig, "hit_curve", 0.75f);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->frame, 0) << "applied at the start of the block after the answer";
    for (int b = 0; b < 20; ++b) rig.run();
    EXPECT_EQ(rig.jobsWaiting(), 0u) << "read once";
}

TEST(Lv2Defaults, WithoutAWorkerReadAtInstantiationAndWithTheLatchNotAtAll) {
    DefaultsFolder folder("none");
    folder.writeHitCurve("0.250000");
    {
        Rig rig(folder.path.string(), Worker::None);
        ASSERT_TRUE(rig.plugin);
        folder.writeHitCurve("0.500000");  // after the read
        for (int b = 0; b < 10; ++b) rig.run();
        EXPECT_EQ(rig.core().getParameter(params::kHitCurve), 0.25f);
    }
    // A latch raised before the first block: no read is scheduled.
    Rig rig(folder.path.string(), Worker::Later);
    ASSERT_TRUE(rig.plugin);
    rig.core().setParameter(params::kDefaultsLatch, 1.0f);
    for (int b = 0; b < 10; ++b) rig.run();
    EXPECT_EQ(rig.jobsWaiting(), 0u);
    EXPECT_EQ(rig.core().getParameter(params::kHitCurve), params::parameter(params::kHitCurve).start);
}

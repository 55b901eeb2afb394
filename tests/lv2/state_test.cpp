// The LV2 instance in process: its state restore against every kind of
// damaged state, and the defaults file read and written through the worker.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/lv2/instance_rig.h"

using namespace lv2rig;

namespace {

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

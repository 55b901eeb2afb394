// CPU time per sample of the LV2 build beside the VST 2.4 build, each loaded
// as a host loads it (the LV2 bundle through the lilv test host, the VST
// library through the VST test host), on the example recording, in blocks of
// 64, 512 and 4096 samples (or those given). The LV2 build's target: at most
// 1.1 x the VST build's.
//
//   lv2_benchmark VST.so LV2_DIR RECORDING.wav [timed passes [block ...]]
//
// Each figure is the median of the timed passes (7 unless given, at least 5)
// over the whole recording, after one pass that is not timed, in the thread's
// CPU time; the passes of the two builds alternate, and so does which of the
// two goes first. Each pass is a fresh instance, so calibration runs alike,
// and only the plug-in's processing call is timed.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/host/test_host.h"
#include "tests/lv2/lilv_host.h"

namespace {

constexpr int kDefaultsLatch = 20;  // set first, so that no defaults file of the machine is read

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

/// The recording cut into blocks, each block's inputs and outputs made
/// before the timing starts: only the plug-in's own call is timed, with what
/// it hands the host (the VST build's events reach the test host's callback).
struct Blocks {
    Blocks(const std::vector<float>& left, int block) : left(left), right(left.size(), 0.0f), size(block) {
        outLeft.resize(static_cast<std::size_t>(block));
        outRight.resize(static_cast<std::size_t>(block));
    }
    template <typename Run>
    double time(Run run) {
        const double start = threadSeconds();
        for (std::size_t at = 0; at < left.size(); at += static_cast<std::size_t>(size)) {
            const auto n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(size), left.size() - at));
            run(left.data() + at, right.data() + at, n);
        }
        return threadSeconds() - start;
    }
    const std::vector<float>& left;
    std::vector<float> right, outLeft, outRight;
    int size;
};

double vstPass(const char* library, const std::vector<float>& left, double rate, int block) {
    testhost::TestHost host(library, testhost::HostSettings{}.withSampleRateAnswer(static_cast<vst::VstIntPtr>(rate)));
    vst::AEffect* effect = host.effect();
    if (!effect) return -1.0;
    host.setParameter(kDefaultsLatch, 1.0f);
    host.resume(static_cast<float>(rate), block);
    Blocks blocks(left, block);
    float* outputs[2] = {blocks.outLeft.data(), blocks.outRight.data()};
    return blocks.time([&](const float* l, const float* r, int n) {
        float* inputs[2] = {const_cast<float*>(l), const_cast<float*>(r)};
        effect->processReplacing(effect, inputs, outputs, n);
    });
}

double lv2Pass(lv2host::World& world, const std::vector<float>& left, double rate, int block) {
    lv2host::Instance lv2(world, "urn:quarrybell:brannowick-free", rate);
    if (!lv2.ok()) return -1.0;
    const std::int32_t on = 1;
    lv2.setProperty("urn:quarrybell:brannowick-free#defaults_latch", lv2.urids().map(LV2_ATOM__Bool), &on, sizeof on);
    lv2.run(nullptr, nullptr, 0);  // the latch, before any sample
    LilvInstance* instance = lv2.lilvInstance();
    const LV2_URID sequence = lv2.urids().map(LV2_ATOM__Sequence);
    Blocks blocks(left, block);
    // An empty control sequence, and a notify buffer the plug-in fills anew each block.
    alignas(8) std::uint8_t control[sizeof(LV2_Atom_Sequence)] = {};
    std::vector<std::uint64_t> notify(1 << 13);
    const auto* ports = lv2.portIndices();
    lilv_instance_connect_port(instance, ports[2], blocks.outLeft.data());
    lilv_instance_connect_port(instance, ports[3], blocks.outRight.data());
    lilv_instance_connect_port(instance, ports[4], control);
    lilv_instance_connect_port(instance, ports[5], notify.data());
    return blocks.time([&](const float* l, const float* r, int n) {
        auto* in = reinterpret_cast<LV2_Atom_Sequence*>(control);
        in->atom.size = sizeof(LV2_Atom_Sequence_Body);
        in->atom.type = sequence;
        auto* out = reinterpret_cast<LV2_Atom*>(notify.data());
        out->size = static_cast<std::uint32_t>(notify.size() * sizeof(std::uint64_t) - sizeof(LV2_Atom));
        lilv_instance_connect_port(instance, ports[0], const_cast<float*>(l));
        lilv_instance_connect_port(instance, ports[1], const_cast<float*>(r));
        lilv_instance_run(instance, static_cast<std::uint32_t>(n));
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s VST.so LV2_DIR RECORDING.wav [timed passes]\n", argv[0]);
        return 2;
    }
    const int passes = argc > 4 ? std::max(5, std::atoi(argv[4])) : 7;
    std::vector<int> sizes;
    for (int a = 5; a < argc; ++a)
        if (const int block = std::atoi(argv[a]); block > 0) sizes.push_back(block);
    if (sizes.empty()) sizes = {64, 512, 4096};
    double rate = 0.0;
    const std::vector<float> left = lv2host::readLeftChannel(argv[3], rate);
    if (left.empty()) {
        std::fprintf(stderr, "cannot read %s\n", argv[3]);
        return 1;
    }
    lv2host::World world(argv[2]);
    // One instance of each, alive for the whole run, keeps both libraries
    // loaded: every pass's fresh instance then starts on mapped code.
    testhost::TestHost keepVst(argv[1]);
    lv2host::Instance keepLv2(world, "urn:quarrybell:brannowick-free", rate);
    std::printf("%-8s %14s %14s %8s\n", "block", "VST ns/sample", "LV2 ns/sample", "LV2/VST");
    bool within = true;
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
    };
    for (int block : sizes) {
        std::vector<double> vstTimes, lv2Times;
        for (int pass = 0; pass <= passes; ++pass) {
            // Which goes first alternates too, so that neither always runs on the other's caches.
            double v, l;
            if (pass % 2) {
                v = vstPass(argv[1], left, rate, block);
                l = lv2Pass(world, left, rate, block);
            } else {
                l = lv2Pass(world, left, rate, block);
                v = vstPass(argv[1], left, rate, block);
            }
            if (v < 0 || l < 0) {
                std::fprintf(stderr, "a build did not load\n");
                return 1;
            }
            if (pass == 0) continue;  // warming up
            vstTimes.push_back(v);
            lv2Times.push_back(l);
        }
        const double vst = median(vstTimes), lv2 = median(lv2Times);
        const double n = static_cast<double>(left.size());
        std::printf("%-8d %14.3f %14.3f %8.3f\n", block, vst / n * 1e9, lv2 / n * 1e9, lv2 / vst);
        within = within && lv2 <= 1.1 * vst;
    }
    std::printf("%s\n", within ? "LV2 within 1.1 x the VST build" : "LV2 above 1.1 x the VST build");
    return 0;
}

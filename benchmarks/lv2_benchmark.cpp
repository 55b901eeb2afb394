// CPU time per sample of the LV2 build beside the VST 2.4 build, each loaded
// as a host loads it (the LV2 bundle through the lilv test host, the VST
// library through the VST test host), on the example recording, in blocks of
// 64 and 512 samples. The LV2 build's target: at most 1.1 x the VST build's.
//
//   lv2_benchmark VST.so LV2_DIR RECORDING.wav [timed passes]
//
// Each figure is the least of several passes over the whole recording, after
// one pass that is not timed, in the thread's CPU time; the passes of the two
// builds alternate. Each pass is a fresh instance, so calibration runs alike.
#include <sndfile.h>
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

std::vector<float> readLeft(const char* path, double& rate) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path, SFM_READ, &info);
    if (!file) return {};
    std::vector<float> frames(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    std::vector<float> left(static_cast<std::size_t>(info.frames));
    for (std::size_t i = 0; i < left.size(); ++i) left[i] = frames[i * static_cast<std::size_t>(info.channels)];
    rate = info.samplerate;
    return left;
}

double vstPass(const char* library, const std::vector<float>& left, double rate, int block) {
    testhost::TestHost host(library, testhost::HostSettings{}.withSampleRateAnswer(static_cast<vst::VstIntPtr>(rate)));
    if (!host.effect()) return -1.0;
    host.setParameter(kDefaultsLatch, 1.0f);
    host.resume(static_cast<float>(rate), block);
    const std::vector<float> right(left.size(), 0.0f);
    const double start = threadSeconds();
    host.process(left, right, {block});
    return threadSeconds() - start;
}

double lv2Pass(lv2host::World& world, const std::vector<float>& left, double rate, int block) {
    lv2host::Instance lv2(world, "urn:quarrybell:brannowick-free", rate);
    if (!lv2.ok()) return -1.0;
    lv2.setChecking(false);
    const std::int32_t on = 1;
    lv2.setProperty("urn:quarrybell:brannowick-free#defaults_latch", lv2.urids().map(LV2_ATOM__Bool), &on, sizeof on);
    const double start = threadSeconds();
    lv2.play(left, static_cast<std::uint32_t>(block));
    return threadSeconds() - start;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s VST.so LV2_DIR RECORDING.wav [timed passes]\n", argv[0]);
        return 2;
    }
    const int passes = argc > 4 ? std::max(1, std::atoi(argv[4])) : 7;
    double rate = 0.0;
    const std::vector<float> left = readLeft(argv[3], rate);
    if (left.empty()) {
        std::fprintf(stderr, "cannot read %s\n", argv[3]);
        return 1;
    }
    lv2host::World world(argv[2]);
    std::printf("%-8s %14s %14s %8s\n", "block", "VST ns/sample", "LV2 ns/sample", "LV2/VST");
    bool within = true;
    for (int block : {64, 512}) {
        double vst = 1e30, lv2 = 1e30;
        for (int pass = 0; pass <= passes; ++pass) {
            const double v = vstPass(argv[1], left, rate, block);
            const double l = lv2Pass(world, left, rate, block);
            if (v < 0 || l < 0) {
                std::fprintf(stderr, "a build did not load\n");
                return 1;
            }
            if (pass == 0) continue;  // warming up
            vst = std::min(vst, v);
            lv2 = std::min(lv2, l);
        }
        const double n = static_cast<double>(left.size());
        std::printf("%-8d %14.3f %14.3f %8.3f\n", block, vst / n * 1e9, lv2 / n * 1e9, lv2 / vst);
        within = within && lv2 <= 1.1 * vst;
    }
    std::printf("%s\n", within ? "LV2 within 1.1 x the VST build" : "LV2 above 1.1 x the VST build");
    return 0;
}

// Plays a recording through the LV2 bundle's plug-in in the lilv test host
// and prints the MIDI it sends, one "event <sample> <status> <data 1> <data 2>"
// line each, the sample counted from the recording's first. LEAD frames of
// silence go before the recording (a host whose transport stood first).
//
//   lv2-play LV2_DIR RECORDING.wav [LEAD [BLOCK]]

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tests/lv2/lilv_host.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s LV2_DIR RECORDING.wav [LEAD [BLOCK]]\n", argv[0]);
        return 2;
    }
    const long lead = argc > 3 ? std::atol(argv[3]) : 0;
    const auto block = static_cast<std::uint32_t>(argc > 4 ? std::atol(argv[4]) : 1024);
    double rate = 0;
    std::vector<float> recording = lv2host::readLeftChannel(argv[2], rate);
    if (recording.empty() || lead < 0 || block == 0) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 1;
    }
    std::vector<float> left(static_cast<std::size_t>(lead), 0.0f);
    left.insert(left.end(), recording.begin(), recording.end());
    left.resize(left.size() + static_cast<std::size_t>(rate), 0.0f);  // the last note-offs

    lv2host::World world(argv[1]);
    lv2host::Instance lv2(world, "urn:quarrybell:brannowick-free", rate);
    if (!lv2.ok()) {
        std::fprintf(stderr, "plug-in not found below %s\n", argv[1]);
        return 1;
    }
    lv2.play(left, block);
    for (const lv2host::OutMidi& e : lv2.midiOut())
        std::printf("event\t%lld\t%d\t%d\t%d\n", e.position - lead, e.bytes.size() > 0 ? e.bytes[0] : 0,
                    e.bytes.size() > 1 ? e.bytes[1] : 0, e.bytes.size() > 2 ? e.bytes[2] : 0);
    return 0;
}

// vsthost-info: loads a VST 2.4 plug-in library and prints what a host sees
// of it: identity, capabilities, parameters and programs.
//
//   vsthost-info [--sample-rate HZ] PLUGIN.so
//
// Exit status: 0 when the plug-in was created, 1 when it could not be loaded
// or refused, 2 for a usage error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/host/test_host.h"

namespace {

// Parses the command line, loads the library into a TestHost and prints a report, taking some
// values straight from the AEffect and asking the plug-in for the rest through the host. The two
// tables supply the canDo questions and the flag names. The order in main matters: start-up
// automations are counted before resume can add more, the questions are asked while the plug-in is
// resumed, and closing comes after the last use of the effect pointer.
constexpr const char* kCapabilities[] = {
    "sendVstEvents",
    "sendVstMidiEvent",
    "receiveVstEvents",
    "receiveVstMidiEvent",
    "receiveVstTimeInfo",
    "offline",
    "midiProgramNames",
    "bypass",
    "sendVstTimeInfo",
    "receiveVstSysexEvent",
    "plugAsChannelInsert",
    "plugAsSend",
    "mixDryWet",
    "noRealTime",
    "multipass",
    "metapass",
    "1in1out",
    "1in2out",
    "2in1out",
    "2in2out",
};

struct FlagName {
    vst::VstInt32 bit;
    const char* name;
};
// The order here is the order of printing; a bit missing from the table still shows, as a number.
constexpr FlagName kFlags[] = {
    {vst::effFlagsHasEditor, "HasEditor"},         {vst::effFlagsCanReplacing, "CanReplacing"},
    {vst::effFlagsProgramChunks, "ProgramChunks"}, {vst::effFlagsIsSynth, "IsSynth"},
    {vst::effFlagsNoSoundInStop, "NoSoundInStop"}, {vst::effFlagsCanDoubleReplacing, "CanDoubleReplacing"},
};

// Strikes each named bit from `rest` and prints what remains in hexadecimal. CanReplacing, IsSynth
// and an unlisted bit 0x400 give "CanReplacing IsSynth other 0x400"; no bits at all give "none".
std::string flagNames(vst::VstInt32 flags) {
    std::string names;
    vst::VstInt32 rest = flags;
    for (const FlagName& flag : kFlags) {
        if (!(flags & flag.bit)) continue;
        if (!names.empty()) names += ' ';
        names += flag.name;
        rest &= ~flag.bit;
    }
    if (rest) {
        // The longest text is a space, "other 0x", eight digits and the terminator, 18 bytes in
        // all.
        char other[32];
        std::snprintf(other, sizeof other, "%sother 0x%x", names.empty() ? "" : " ", static_cast<unsigned>(rest));
        names += other;
    }
    return names.empty() ? "none" : names;
}

// Zero is its own answer, neither yes nor no, so it must not be folded into "no".
const char* canDoWord(vst::VstIntPtr answer) {
    if (answer > 0) return "yes";
    if (answer < 0) return "no";
    return "don't know";
}

// Returns the exit status so that main can return the call itself.
int usage() {
    std::fprintf(stderr, "usage: vsthost-info [--sample-rate HZ] PLUGIN.so\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    testhost::HostSettings settings;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        // When the option is the last argument it has no value, fails this test and ends in the
        // usage branch through its leading dash. Otherwise the value is consumed here: with
        // "--sample-rate 48000 p.so" the loop goes on at the path.
        if (std::strcmp(argv[i], "--sample-rate") == 0 && i + 1 < argc) {
            settings.sampleRateAnswer = std::atol(argv[++i]);
        } else if (argv[i][0] == '-' || path) {
            // A second path is refused as well, since one run describes one plug-in.
            return usage();
        } else {
            path = argv[i];
        }
    }
    if (!path) return usage();

    // The host receives its own copy of the settings. From here on, the early returns leave
    // closing and unloading to its destructor.
    testhost::TestHost host(path, settings);
    if (!host.loaded()) {
        std::fprintf(stderr, "vsthost-info: %s\n", host.error().c_str());
        return 1;
    }
    vst::AEffect* effect = host.effect();
    // The entry point ran but gave nothing back; error() is empty in this case, so the message
    // names the entry symbol instead.
    if (!effect) {
        std::fprintf(stderr, "vsthost-info: %s returned no plug-in\n", host.entryName().c_str());
        return 1;
    }
    // Must be read before resume, during which the plug-in may send further automations.
    const std::size_t startupAutomations = host.automations().size();
    // Requests the same rate that the host gives when asked, so the plug-in hears one rate from
    // both sides.
    host.resume(static_cast<float>(settings.sampleRateAnswer));

    std::printf("Library          %s\n", path);
    std::printf("Entry point      %s\n", host.entryName().c_str());
    // A wrong magic number is noted in the report and does not end it.
    std::printf("Magic            %s%s\n", testhost::fourCharString(effect->magic).c_str(),
                effect->magic == vst::kEffectMagic ? "" : " (not a VST effect)");
    std::printf("Effect name      %s\n", host.textRequest(vst::effGetEffectName).text().c_str());
    std::printf("Vendor           %s\n", host.textRequest(vst::effGetVendorString).text().c_str());
    std::printf("Product          %s\n", host.textRequest(vst::effGetProductString).text().c_str());
    std::printf("Vendor version   %ld\n", static_cast<long>(host.dispatch(vst::effGetVendorVersion)));
    std::printf("Unique ID        %s (0x%08x)\n", testhost::fourCharString(effect->uniqueID).c_str(),
                static_cast<unsigned>(effect->uniqueID));
    std::printf("Version          %d\n", effect->version);
    std::printf("VST version      %ld\n", static_cast<long>(host.dispatch(vst::effGetVstVersion)));
    std::printf("Category         %ld\n", static_cast<long>(host.dispatch(vst::effGetPlugCategory)));
    std::printf("Inputs/outputs   %d / %d\n", effect->numInputs, effect->numOutputs);
    std::printf("Flags            0x%08x (%s)\n", static_cast<unsigned>(effect->flags),
                flagNames(effect->flags).c_str());
    std::printf("Initial delay    %d\n", effect->initialDelay);
    std::printf("Tail size        %ld\n", static_cast<long>(host.dispatch(vst::effGetTailSize)));
    std::printf("Programs         %d\n", effect->numPrograms);
    std::printf("Parameters       %d\n", effect->numParams);
    std::printf("Start-up automations %zu\n", startupAutomations);

    std::printf("\ncanDo\n");
    // The column of 22 leaves room after the longest capability name, which has 20 characters.
    for (const char* capability : kCapabilities)
        std::printf("  %-22s %s\n", capability, canDoWord(host.canDo(capability)));

    std::printf("\nParameters\n  %3s  %-14s %-10s %-10s %s\n", "#", "name", "label", "display", "value");
    for (vst::VstInt32 index = 0; index < effect->numParams; ++index) {
        // The strings are temporaries that live until the end of this statement, so their c_str()
        // pointers hold for the printf but must not be kept beyond it.
        std::printf("  %3d  %-14s %-10s %-10s %.6f\n", index, host.parameterName(index).c_str(),
                    host.parameterLabel(index).c_str(), host.parameterDisplay(index).c_str(),
                    static_cast<double>(host.getParameter(index)));
    }

    std::printf("\nPrograms (current %ld, \"%s\")\n", static_cast<long>(host.dispatch(vst::effGetProgram)),
                host.programName().c_str());
    for (vst::VstInt32 index = 0; index < effect->numPrograms; ++index) {
        // Asks for the name by index, so the listing does not have to switch programs. A request
        // left unanswered prints as an empty name.
        testhost::TextBuffer name = host.textRequest(vst::effGetProgramNameIndexed, index);
        std::printf("  %3d  %s\n", index, name.text().c_str());
    }

    // Undoes the resume above before closing. close() clears the host's pointer but not the local
    // `effect`, so anything that reads it has to stay above this point.
    host.suspend();
    host.close();
    return 0;
}

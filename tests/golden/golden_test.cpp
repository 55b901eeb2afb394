// Golden references: rendered recordings played through the plug-in object,
// every host call written as one line of text, compared with the lists
// committed beside this file. They were recorded from the engine as it first
// passed its tests; any change to how the engine computes must leave them
// unchanged to the bit.
//
//   golden_tests            compare (the ctest run)
//   golden_tests --record   write the lists anew into the source folder
//
// Each case also plays with the quiet-sample fast path off, which must give
// the same list.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/parameter_table.h"
#include "plugin/vst_trigger_plugin.h"
#include "tests/common/file_text.h"
#include "tests/integration/trigger_signal.h"
#include "tools/examplegen/take_model.h"

namespace {

using triggersignal::Random;
using triggersignal::randomBlocks;
using triggersignal::Recorder;
using triggersignal::Shape;
using triggersignal::Strike;

// Plays a table of named signals through plug-in objects and turns what they tell the host into
// text that can be compared. cases() builds the signals, block sizes and timed actions from fixed
// seeds, and caseTable() keeps them by name for the parameterised tests. play() makes a
// Transcript, constructs the plug-ins against its callback, runs actions and blocks in order and
// returns the text. The tests then compare that text with a stored list or with a second play, or
// split stored lists into Sections to compare two sets. main() sets this flag before the tests
// run, and while it is set the first test writes its list instead of comparing.
bool recording = false;

/// Something the host does before the block that starts at or after `at`.
struct Action {
    // A position in samples, not a block number. With blocks of 512, an action at 1000 runs before
    // the block that starts at 1024. A case must list its actions in rising order of this value,
    // because play() stops looking at the first one that is not yet due.
    std::size_t at = 0;
    // Index into the plug-ins play() constructs; it must be below the case's `instances`, as
    // nothing checks it.
    int instance = 0;
    std::function<void(VstTriggerPlugin&)> run;
    // Goes into the transcript as a "# " line just before the action runs, so its wording is part
    // of the stored list.
    std::string what;
};

struct Case {
    std::string name;
    double rate = 48000.0;
    // `left` sets the length of the run. `right` is cut to that length or filled up with zeros, so
    // it may be left empty.
    std::vector<float> left, right;
    // Block sizes, used in turn and started over when they run out; an empty list means 512
    // throughout. A size of 0 gives a call with no samples, but one entry at least must be
    // positive or play() never reaches the end.
    std::vector<int> blocks;
    std::vector<Action> actions;
    int instances = 1;  // more than one: every instance plays the same input,
                        // block by block in turn
};

/// A host that writes every callback of its plug-ins as text.
class Transcript {
public:
    std::ostringstream out;
    // Filled in only once a plug-in's constructor has returned, so calls made during construction
    // are not found here.
    std::map<vst::AEffect*, int> instanceOf;
    // Number of the plug-in under construction, credited with calls from an effect that instanceOf
    // does not know yet.
    int constructing = 0;
    double rate = 48000.0;
    // These three hold a block's header back until the first host call inside the block, so a
    // block without calls leaves no trace in the text.
    bool inBlock = false;
    bool blockShown = false;
    std::string blockHeader;

    // The callback is a plain function with no pointer to the test's own data, so it finds its
    // Transcript here. Returning a reference lets play() set and clear the pointer. Only one
    // Transcript can be current, so two plays must not overlap.
    static Transcript*& current() {
        static Transcript* transcript = nullptr;
        return transcript;
    }

    static vst::VstIntPtr VST_CALLBACK callback(vst::AEffect* effect, vst::VstInt32 opcode, vst::VstInt32 index,
                                                vst::VstIntPtr value, void* ptr, float opt) {
        Transcript* t = current();
        if (!t) return 0;
        return t->answer(effect, opcode, index, value, ptr, opt);
    }

    /// Consecutive equal lines (the noise threshold measured again at every
    /// crossing) are written once, with their count.
    void line(int instance, const std::string& text) {
        // The pending line belongs before this header, so it is flushed first. That also clears
        // lastLine, which keeps an equal line in the new block from being counted with the one
        // from the block before.
        if (inBlock && !blockShown) {
            flushRepeats();
            out << blockHeader << '\n';
            blockShown = true;
        }
        // With several instances each line starts with a letter and a space, "a " for instance 0
        // and "b " for instance 1. sections() relies on this form to tell the instances apart.
        std::string full = instanceCount > 1 ? std::string(1, static_cast<char>('a' + instance)) + " " + text : text;
        if (full == lastLine) {
            ++repeats;
            return;
        }
        flushRepeats();
        lastLine = full;
        // The new line is only held, not written. It reaches `out` when a different line, a block
        // header, a comment or finish() flushes it.
        repeats = 1;
    }
    void comment(const std::string& text) {
        flushRepeats();
        out << "# " << text << '\n';
    }
    // Must be used to get the text: reading `out` directly would miss the line still being held.
    std::string finish() {
        flushRepeats();
        return out.str();
    }
    int instanceCount = 1;

private:
    void flushRepeats() {
        if (repeats == 0) return;
        out << lastLine;
        // A line that came three times ends in "  *3"; sections() looks for this exact suffix to
        // undo the count.
        if (repeats > 1) out << "  *" << repeats;
        out << '\n';
        repeats = 0;
        lastLine.clear();
    }
    std::string lastLine;
    int repeats = 0;

public:
private:
    vst::VstIntPtr answer(vst::AEffect* effect, vst::VstInt32 opcode, vst::VstInt32 index, vst::VstIntPtr value,
                          void* ptr, float opt) {
        const auto found = instanceOf.find(effect);
        // A constructor may already call the host, before play() can enter its effect in the map;
        // such calls go to the instance being constructed.
        const int instance = found != instanceOf.end() ? found->second : constructing;
        char text[160];
        switch (opcode) {
            // Questions whose answers are fixed for the run.
            case vst::audioMasterVersion:
                return vst::kVstVersion;
            case vst::audioMasterGetSampleRate:
                return static_cast<vst::VstIntPtr>(rate);
            case vst::audioMasterGetBlockSize:
                return 4096;
            case vst::audioMasterCurrentId:
                return 0;
            case vst::audioMasterAutomate:
                // The bit pattern makes a change in the last bit of the value visible, and it is
                // the field sections() compares. The decimal form after it is for the reader:
                // index 7 at 0.5 gives "automate 7 3f000000 0.5".
                std::snprintf(text, sizeof text, "automate %d %08x %.9g", index, std::bit_cast<std::uint32_t>(opt),
                              static_cast<double>(opt));
                line(instance, text);
                return 0;
            case vst::audioMasterUpdateDisplay:
                line(instance, "updateDisplay");
                return 1;
            case vst::audioMasterProcessEvents: {
                const auto* list = static_cast<const vst::VstEvents*>(ptr);
                std::snprintf(text, sizeof text, "events %d", list->numEvents);
                line(instance, text);
                vst::VstEvent* const* pointers = list->events;  // numEvents of them, whatever the declared size
                for (int i = 0; i < list->numEvents; ++i) {
                    const vst::VstEvent* event = pointers[i];
                    const auto* midi = reinterpret_cast<const vst::VstMidiEvent*>(event);
                    const auto* bytes = reinterpret_cast<const unsigned char*>(event);
                    std::string hex;
                    // Every byte of the event is written, so a change in a field that the readable
                    // part leaves out, such as the flags, still shows as a difference.
                    for (std::size_t b = 0; b < sizeof(vst::VstMidiEvent); ++b) {
                        char pair[3];
                        std::snprintf(pair, sizeof pair, "%02x", bytes[b]);
                        hex += pair;
                    }
                    std::snprintf(text, sizeof text, "  delta %d midi %02x %02x %02x off %02x | ", midi->deltaFrames,
                                  static_cast<unsigned char>(midi->midiData[0]),
                                  static_cast<unsigned char>(midi->midiData[1]),
                                  static_cast<unsigned char>(midi->midiData[2]),
                                  static_cast<unsigned char>(midi->noteOffVelocity));
                    line(instance, text + hex);
                }
                return 1;
            }
            default:
                // Any other call is recorded with its numbers but without `ptr`, since an address
                // would differ from run to run. A new kind of host call therefore changes the
                // lists instead of going unnoticed.
                std::snprintf(text, sizeof text, "call %d %d %lld %08x", opcode, index, static_cast<long long>(value),
                              std::bit_cast<std::uint32_t>(opt));
                line(instance, text);
                return 0;
        }
    }
};

/// Plays a case and returns its transcript.
std::string play(const Case& c, bool quietPath, bool leadInScreen = true) {
    Transcript t;
    t.rate = c.rate;
    t.instanceCount = c.instances;
    Transcript::current() = &t;
    // The process id keeps test processes that run side by side out of each other's folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("brannowick-golden-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);

    std::vector<std::unique_ptr<VstTriggerPlugin>> plugins;
    for (int n = 0; n < c.instances; ++n) {
        // Has to be set before the constructor on the next lines runs, because answer() reads it
        // for calls made from there.
        t.constructing = n;
        t.comment("instance " + std::to_string(n) + " constructed");
        plugins.push_back(std::make_unique<VstTriggerPlugin>(&Transcript::callback, folder.string()));
        t.instanceOf[plugins.back()->getAeffect()] = n;
        VstTriggerPlugin& plugin = *plugins.back();
        // The host restores the latch, so no defaults file is read.
        plugin.setParameter(kDefaultsLatch, 1.0f);
        plugin.setSampleRate(static_cast<float>(c.rate));
        plugin.resume();
        // Both switches are set before the first sample, so they hold for the whole recording.
        plugin.getEngine().setQuietPathEnabled(quietPath);
        plugin.getEngine().setLeadInScreen(leadInScreen);
    }

    std::vector<float> right = c.right;
    // The loop below is bounded by `left` alone and passes both channels at the same offset, so
    // `right` must be just as long.
    right.resize(c.left.size(), 0.0f);
    std::vector<float> outLeft(c.left.size() + 1), outRight(c.left.size() + 1);
    std::size_t at = 0;
    std::size_t nextAction = 0;
    long long blockNumber = 0;
    // The second half of the condition allows one more pass after the last sample while the block
    // list is not used up, so that actions due at the very end still run before the break.
    for (std::size_t b = 0; at < c.left.size() || b < c.blocks.size(); ++b, ++blockNumber) {
        // Actions with the same position run in the order they are listed. inBlock is false here,
        // so host calls they cause are written without a block header, straight after the action's
        // comment.
        while (nextAction < c.actions.size() && c.actions[nextAction].at <= at) {
            const Action& action = c.actions[nextAction++];
            t.comment(action.what);
            action.run(*plugins[static_cast<std::size_t>(action.instance)]);
        }
        if (at >= c.left.size()) break;
        const int wanted = c.blocks.empty() ? 512 : c.blocks[b % c.blocks.size()];
        const int frames =
            static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(wanted), c.left.size() - at));
        // The call takes pointers to non-const samples, hence the cast. The samples are the case's
        // own, not a copy, and caseTable() hands the same case to later plays, so a write through
        // this pointer would change their input.
        float* inputs[2] = {const_cast<float*>(c.left.data()) + at, right.data() + at};
        float* outputs[2] = {outLeft.data() + at, outRight.data() + at};
        t.inBlock = true;
        t.blockShown = false;
        t.blockHeader = "@ block " + std::to_string(blockNumber) + " at " + std::to_string(at) + " frames " +
                        std::to_string(frames);
        // All instances get this block before any gets the next one. They write to the same output
        // arrays, which nothing reads.
        for (auto& plugin : plugins) plugin->processReplacing(inputs, outputs, frames);
        t.inBlock = false;
        at += static_cast<std::size_t>(frames);
    }
    // The plug-ins go while the Transcript is still current, so calls from their destructors are
    // recorded too. The pointer is cleared afterwards, because `t` is a local and would leave it
    // dangling.
    plugins.clear();
    Transcript::current() = nullptr;
    // With an error code remove_all reports a failure instead of throwing, so a folder that cannot
    // be removed does not fail the test.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return t.finish();
}

// ---- the recordings
// ----------------------------------------------------------

Action parameterAt(std::size_t at, int index, float value, int instance = 0) {
    // Index and value are captured by copy, as the action runs long after this function has
    // returned.
    return Action{at, instance, [index, value](VstTriggerPlugin& p) { p.setParameter(index, value); },
                  "setParameter " + std::to_string(index) + " " + std::to_string(value)};
}

vst::VstMidiEvent midiEvent(int deltaFrames, unsigned char status, unsigned char note, unsigned char velocity) {
    // The braces zero every field not set below. The transcript writes out whole events, so a
    // leftover value in one that comes back to the host could change the list.
    vst::VstMidiEvent event{};
    event.type = vst::kVstMidiType;
    event.byteSize = sizeof(vst::VstMidiEvent);
    event.deltaFrames = deltaFrames;
    event.midiData[0] = static_cast<char>(status);
    event.midiData[1] = static_cast<char>(note);
    event.midiData[2] = static_cast<char>(velocity);
    return event;
}

/// Incoming MIDI for the next block; every deltaFrames lies inside that block.
Action midiAt(std::size_t at, std::vector<vst::VstMidiEvent> events) {
    return Action{
        at, 0,
        [events](VstTriggerPlugin& p) mutable {
            // The list type declares only a short array at its end, so the storage adds room for
            // one pointer per event.
            std::vector<unsigned char> storage(sizeof(vst::VstEvents) + events.size() * sizeof(vst::VstEvent*));
            auto* list = reinterpret_cast<vst::VstEvents*>(storage.data());
            list->numEvents = static_cast<vst::VstInt32>(events.size());
            vst::VstEvent** pointers = list->events;
            // The pointers are taken when the action runs, not when it is made: copying the action
            // copies `events` to a new address. `mutable` gives the non-const access they need.
            for (std::size_t i = 0; i < events.size(); ++i) pointers[i] = reinterpret_cast<vst::VstEvent*>(&events[i]);
            p.processEvents(list);
        },
        "processEvents " + std::to_string(events.size())};
}

// Without side sticks every polarity is set to -1 after the strikes have been drawn, so the same
// seed still gives the same strikes in all other respects.
std::vector<Strike> dynamics(int count, std::uint64_t seed, double low, double high, bool sideSticks) {
    std::vector<Strike> strikes = triggersignal::mixedStrikes(count, seed, low, high);
    if (!sideSticks)
        for (Strike& s : strikes) s.polarity = -1;
    return strikes;
}

Case named(std::string name, double rate = 48000.0, int instances = 1) {
    Case c;
    c.name = std::move(name);
    c.rate = rate;
    c.instances = instances;
    return c;
}

// Each name becomes both a file name and the end of a test name, so it must be unique and made of
// letters, digits and underscores. Seeds, block lists and actions all shape the text: changing one
// of them asks for a new list.
std::vector<Case> cases() {
    std::vector<Case> all;
    {
        Case c = named("background");
        Recorder r(Shape{}, 11);
        r.background(4000.0);
        c.left = r.samples();
        c.blocks = {512};
        all.push_back(c);
    }
    {
        Case c = named("head_hits_dynamics_48k");
        Recorder r = triggersignal::render(Shape{}, dynamics(24, 3, 0.02, 1.2, false), 21);
        c.left = r.samples();
        c.blocks = {64};
        all.push_back(c);
    }
    {
        Case c = named("mixed_strokes_44k1_random_blocks", 44100.0);
        Recorder r = triggersignal::render(Shape{.sampleRate = 44100.0}, triggersignal::mixedStrikes(30, 5), 22);
        c.left = r.samples();
        c.blocks = randomBlocks(c.left.size(), 31);
        all.push_back(c);
    }
    {
        Case c = named("side_sticks_96k", 96000.0);
        Shape shape{.sampleRate = 96000.0, .firstLobeMs = 1.5, .laterLobeMs = 2.0, .halfWaves = 8};
        Recorder r = triggersignal::render(shape, dynamics(20, 7, 0.1, 0.9, true), 23, 700.0, 180.0);
        c.left = r.samples();
        // Includes an empty block and a block of one sample; one round of the four moves on by 518
        // samples.
        c.blocks = {480, 0, 1, 37};
        all.push_back(c);
    }
    {
        Case c = named("rolls_48k");
        Recorder r(Shape{}, 24);
        r.background(800.0);
        Random random(41);
        for (int roll = 0; roll < 6; ++roll) {
            for (int i = 0; i < 6; ++i) {
                // Polarity is 1 only when below(4) gives 0. The braces fix the order of the two
                // draws from left to right, so the sequence does not depend on the compiler.
                r.strike({random.below(4) ? -1 : 1, random.between(0.1, 0.9)});
                r.background(random.between(12.0, 45.0));
            }
            r.background(400.0);
        }
        c.left = r.samples();
        c.blocks = randomBlocks(c.left.size(), 42);
        all.push_back(c);
    }
    {
        Case c = named("noise_and_silence_48k");
        Recorder r(Shape{}, 25);
        r.background(800.0);
        r.noise(400.0, 0.01);
        r.strike({-1, 0.6});
        r.background(300.0);
        r.noise(300.0, 0.3);
        r.silence(700.0);
        r.background(900.0);
        r.strike({1, 0.4});
        r.noise(500.0, 0.002);
        r.strike({-1, 0.8});
        r.background(300.0);
        c.left = r.samples();
        c.blocks = {256, 1, 0, 300};
        all.push_back(c);
    }
    for (double rate : {8000.0, 22050.0, 88200.0, 192000.0}) {
        Case c = named("mixed_strokes_" + std::to_string(static_cast<int>(rate)), rate);
        Shape shape{.sampleRate = rate};
        // Only the 8000 Hz case comes here; a first lobe of 6 ms is 48 samples at that rate.
        if (rate < 10000.0) {
            shape.firstLobeMs = 6.0;
            shape.laterLobeMs = 5.0;
        }
        // The rate serves as the seed for the strikes, and the rate plus 1 as the seed for the
        // blocks, so each rate gets a sequence of its own that stays the same from run to run.
        Recorder r =
            triggersignal::render(shape, triggersignal::mixedStrikes(16, static_cast<std::uint64_t>(rate)), 26);
        c.left = r.samples();
        c.blocks = randomBlocks(c.left.size(), static_cast<std::uint64_t>(rate) + 1);
        all.push_back(c);
    }
    {
        Case c = named("debug_notes_48k");
        Recorder r(Shape{}, 27);
        r.background(800.0);
        Random random(43);
        triggersignal::renderMix(r, random, 12.0, 48000.0);
        c.left = r.samples();
        c.blocks = randomBlocks(c.left.size(), 44);
        c.actions.push_back(parameterAt(0, kDebug, 1.0f));
        all.push_back(c);
    }
    {
        Case c = named("calibrated_then_fixed_48k");
        Recorder r = triggersignal::render(Shape{}, triggersignal::mixedStrikes(40, 8), 28);
        c.left = r.samples();
        c.blocks = {128};
        // Half way through, calibration off: the learned window and threshold stay.
        c.actions.push_back(parameterAt(c.left.size() / 2, kAutoInput, 0.0f));
        c.actions.push_back(parameterAt(c.left.size() * 3 / 4, kHitCurve, 0.8f));
        c.actions.push_back(parameterAt(c.left.size() * 3 / 4, kSsMaxVel, 0.5f));
        all.push_back(c);
    }
    {
        Case c = named("manual_settings_48k");
        Recorder r = triggersignal::render(Shape{}, triggersignal::mixedStrikes(30, 9, 0.05, 1.1), 29);
        c.left = r.samples();
        c.blocks = {333};
        c.actions = {parameterAt(0, kAutoInput, 0.0f),        parameterAt(0, kInputScaler, 0.25f),
                     parameterAt(0, kNoiseThreshold, 0.004f), parameterAt(0, kShortSs, 0.003f),
                     parameterAt(0, kLongSs, 0.005f),         parameterAt(0, kHitDecay, 0.05f),
                     parameterAt(0, kScanTime, 0.5f),         parameterAt(0, kRingLimit, 0.0005f),
                     parameterAt(0, kHitMinVel, 0.2f),        parameterAt(0, kSsNote, 0.5f)};
        all.push_back(c);
    }
    {
        Case c = named("swap_and_phase_48k");
        Recorder r = triggersignal::render(Shape{}, triggersignal::mixedStrikes(20, 10), 30);
        Recorder decoy = triggersignal::render(Shape{}, dynamics(20, 11, 0.5, 0.9, false), 31);
        // The strikes to be detected lie on the right channel and other ones on the left, so a run
        // that listened to the wrong input would give a different list.
        c.right = r.samples();
        c.left = decoy.samples();
        // `left` sets the length of the run, so it is cut or filled to match the strikes on the
        // right. The filling is a small constant, not silence.
        c.left.resize(c.right.size(), 0.001f);
        c.blocks = {1024, 7};
        c.actions = {parameterAt(0, kSwap, 1.0f), parameterAt(c.right.size() / 2, kPhase, 1.0f)};
        all.push_back(c);
    }
    {
        Case c = named("incoming_midi_48k");
        Recorder r = triggersignal::render(Shape{}, triggersignal::mixedStrikes(20, 12, 0.02, 0.5), 32);
        c.left = r.samples();
        c.blocks = {512};
        // Positions are multiples of 512, and so are the block starts, so each action falls
        // exactly on a block. The bound leaves a full block after it.
        for (std::size_t at = 512 * 40; at + 1024 < c.left.size(); at += 512 * 23) {
            // Keeps every deltaFrames inside the 512 samples: d is at most 499 and 511 - d at
            // least 12. At the first position, 20480, d is 40, the events lie at 40, 471 and 3,
            // and the velocity is 5 + 80 = 85. They are not sorted by time.
            const int d = static_cast<int>(at / 512 % 500);
            c.actions.push_back(midiAt(at, {midiEvent(d, 0x90, 40, static_cast<unsigned char>(5 + at % 100)),
                                            midiEvent(511 - d, 0x80, 40, 0), midiEvent(3, 0xB0, 7, 100)}));
        }
        all.push_back(c);
    }
    {
        Case c = named("reset_and_recalibrate_48k");
        Recorder r = triggersignal::render(Shape{}, triggersignal::mixedStrikes(36, 13), 33);
        c.left = r.samples();
        c.blocks = randomBlocks(c.left.size(), 45);
        c.actions = {parameterAt(c.left.size() / 3, kReset, 1.0f),
                     parameterAt(c.left.size() * 2 / 3, kAutoInput, 1.0f)};
        all.push_back(c);
    }
    {
        Case c = named("two_instances_crosstalk_48k", 48000.0, 2);
        Recorder r = triggersignal::render(Shape{}, triggersignal::mixedStrikes(30, 14, 0.02, 0.4), 34, 700.0, 120.0);
        c.left = r.samples();
        c.blocks = {64};
        all.push_back(c);
    }
    {
        Case c = named("soak_mix_48k");
        Recorder r(Shape{}, 77);
        Random random(20240601);
        triggersignal::renderMix(r, random, 30.0, 48000.0);
        c.left = r.samples();
        c.blocks = randomBlocks(c.left.size(), 46);
        c.actions.push_back(parameterAt(c.left.size() / 2, kAutoInput, 1.0f));
        all.push_back(c);
    }
    // Takes with the backgrounds of real recordings, with "Auto Input" on and off.
    const auto realTake = [&all](const std::string& name, const takemodel::Take& take) {
        // Each take gives two cases, one as it is and one with the suffix "_fixed", where
        // kAutoInput is set to 0 before the first block.
        for (const bool fixed : {false, true}) {
            Case c = named(name + (fixed ? "_fixed" : ""), take.sampleRate());
            c.left = take.floats();
            c.blocks = {512};
            if (fixed) c.actions.push_back(parameterAt(0, kAutoInput, 0.0f));
            all.push_back(c);
        }
    };
    realTake("room_and_bleed_groove_44k1", takemodel::microphoneGroove(44100.0, 6.0, 111));
    realTake("ringing_piezo_48k", takemodel::ringingPiezo(48000.0, 6.0, 112));
    realTake("track_at_18db_snr_48k", takemodel::noisyTrack(48000.0, 6.0, 113));
    return all;
}

std::filesystem::path goldenFile(const std::string& name) {
    return std::filesystem::path(BRANNOWICK_GOLDEN_DIR) / (name + ".txt");
}

using testsupport::readFile;

/// The first line where two transcripts differ, with its number.
std::string firstDifference(const std::string& expected, const std::string& actual) {
    std::istringstream a(expected), b(actual);
    std::string x, y;
    for (int number = 1;; ++number) {
        const bool moreA = static_cast<bool>(std::getline(a, x));
        const bool moreB = static_cast<bool>(std::getline(b, y));
        // Line ends are not compared, so two texts that differ only in a final newline also give
        // "none".
        if (!moreA && !moreB) return "none";
        if (!moreA || !moreB || x != y)
            return "line " + std::to_string(number) + ": expected \"" + (moreA ? x : "<end>") + "\", got \"" +
                   (moreB ? y : "<end>") + "\"";
    }
}

// The parameter is only the case's name; the tests look up the samples themselves in caseTable().
class Golden : public testing::TestWithParam<std::string> {};

// Built on the first call and kept until the process ends, so references to its cases stay valid
// and the signals are rendered once.
std::map<std::string, Case>& caseTable() {
    static std::map<std::string, Case> table = [] {
        std::map<std::string, Case> byName;
        // The key is copied from the name before the move assignment empties the case. If two
        // cases shared a name, the later one would replace the earlier.
        for (Case& c : cases()) byName[c.name] = std::move(c);
        return byName;
    }();
    return table;
}

std::vector<std::string> caseNames() {
    std::vector<std::string> names;
    for (const auto& [name, c] : caseTable()) names.push_back(name);
    return names;
}

TEST_P(Golden, HostCallsMatchTheCommittedList) {
    const Case& c = caseTable().at(GetParam());
    const std::string actual = play(c, true);
    if (recording) {
        // Binary mode keeps the line ends as they are in the transcript. The temporary stream is
        // closed at the end of this statement.
        std::ofstream(goldenFile(c.name), std::ios::binary) << actual;
        return;
    }
    const std::string expected = readFile(goldenFile(c.name));
    ASSERT_FALSE(expected.empty()) << "no golden list " << goldenFile(c.name);
    EXPECT_TRUE(expected == actual) << firstDifference(expected, actual);
}

TEST_P(Golden, FullStepAloneGivesTheSameList) {
    const Case& c = caseTable().at(GetParam());
    // Both texts come from fresh plays, so this test does not depend on the stored list.
    const std::string fast = play(c, true);
    const std::string full = play(c, false);
    EXPECT_TRUE(fast == full) << firstDifference(fast, full);
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST_P(Golden, LeadInScreenTakesOutTheNotesBeforeTheFirstStrokeAndNothingElse) {
    // With the screen off the engine sends the background's own peaks as
    // notes until the first stroke, as it did before the screen; with it on,
    // the list is that list without those note pairs (and any block header
    // left empty).
    const Case& c = caseTable().at(GetParam());
    const std::vector<std::string> screened = linesOf(play(c, true, true));
    const std::vector<std::string> unscreened = linesOf(play(c, true, false));
    std::vector<std::size_t> removed;  // line numbers in the unscreened list
    std::size_t j = 0;
    for (std::size_t i = 0; i < unscreened.size(); ++i) {
        if (j < screened.size() && screened[j] == unscreened[i])
            ++j;
        else
            removed.push_back(i);
    }
    ASSERT_EQ(j, screened.size()) << "the screened list is not the other with lines taken out";
    int noteOns = 0, noteOffs = 0;
    std::size_t lastRemovedOn = 0;
    for (const std::size_t i : removed) {
        const std::string& line = unscreened[i];
        const std::size_t midi = line.find("midi ");
        if (midi == std::string::npos) {
            // A removed line without MIDI data may only be the count line above a note or the
            // header of a block that has nothing left in it.
            EXPECT_TRUE(line.find("events 1") != std::string::npos || line.rfind("@ block", 0) == 0) << line;
            continue;
        }
        // Skips the five characters of "midi " and takes the two hex digits of the status byte,
        // such as "90".
        const std::string status = line.substr(midi + 5, 2);
        EXPECT_TRUE(status == "90" || status == "80") << line;
        if (status == "90") {
            ++noteOns;
            // `removed` is in rising order, so this ends up as the position of the last note-on
            // taken out.
            lastRemovedOn = i;
        } else {
            ++noteOffs;
        }
    }
    EXPECT_EQ(noteOns, noteOffs);
    // Every note taken out came before every note kept.
    for (std::size_t i = 0; noteOns > 0 && i < lastRemovedOn; ++i) {
        if (unscreened[i].find("midi 90") != std::string::npos) {
            // Looks for the position, not the text, because the same line may occur both among
            // those kept and those removed.
            EXPECT_NE(std::find(removed.begin(), removed.end(), i), removed.end()) << "kept before: " << unscreened[i];
        }
    }
}

TEST(NoiseBackground, ThirtySecondsCalibratingSendNoNote) {
    // White and pink noise at RMS levels whose peaks stay below the margin a
    // spent mask asks of an onset: the background's own first peak was the
    // only note they gave.
    for (const bool pink : {false, true})
        for (const double db : {-70.0, -60.0, -56.0}) {
            // This case is not in caseTable(), so it has no stored list and is judged by its notes
            // alone.
            Case c = named("noise");
            c.left =
                takemodel::noiseBackground(48000.0, 30.0, pink, db, 300 + static_cast<std::uint64_t>(-db)).floats();
            c.blocks = {512};
            // "midi 9" finds a note-on on any channel, as the status byte is written as two hex
            // digits.
            const std::string screened = play(c, true);
            EXPECT_EQ(screened.find("midi 9"), std::string::npos) << (pink ? "pink " : "white ") << db << " dBFS";
            // Without the screen, the lead-in note: the case shows the fault.
            EXPECT_NE(play(c, true, false).find("midi 9"), std::string::npos) << (pink ? "pink " : "white ") << db;
        }
}

// ---- one report per learned parameter per block -----------------------------------
//
// every_report/ holds the lists as they were while each learned value was
// reported to the host as it came. The committed lists must be those reduced
// to one report per learned parameter per block, with the value the block
// ends with, and nothing else changed.

/// One block of a list (or what comes before the first): the learned
/// parameters' automations by instance and index, and every other line.
struct Section {
    // Empty for the part before the first block.
    std::string header;
    std::vector<std::string> others;
    // The key is the instance letter, if there is one, and the parameter's index, as in "b 7". The
    // values are the reported bit patterns in the order they came.
    std::map<std::string, std::vector<std::string>> learned;
};

std::vector<Section> sections(const std::string& list) {
    // Starts with one section, so that lines before the first block header have a place to go.
    std::vector<Section> out(1);
    std::istringstream in(list);
    std::string line;
    while (std::getline(in, line)) {
        // Counts are expanded again, so "x  *3" becomes three entries. Two equal lines that had a
        // learned report between them are merged once that report is gone; comparing the merged
        // text would show a difference where there is none.
        int repeats = 1;
        const std::size_t star = line.rfind("  *");
        if (star != std::string::npos) {
            repeats = std::stoi(line.substr(star + 3));
            line.resize(star);
        }
        if (line.rfind("@ block", 0) == 0) {
            // Later lines belong to this section up to the next header. That includes the comments
            // and calls of actions run between blocks, which thus count with the last block that
            // had a header.
            out.push_back(Section{line, {}, {}});
            continue;
        }
        // Event lines of a single instance start with two spaces and are caught here too. That
        // does no harm, because lines that are not learned reports are stored whole.
        const std::string prefix = line.size() > 2 && line[1] == ' ' ? line.substr(0, 2) : "";
        std::istringstream words(line.substr(prefix.size()));
        std::string word, hex;
        int index = -1;
        // "automate 7 3f000000 0.5" gives the word, index 7 and the bit pattern; the decimal value
        // is not read. On other lines the number may fail to parse, which does not matter, as only
        // "automate" lines use it.
        words >> word >> index >> hex;
        const bool learned = word == "automate" && std::find(kLearnedParameter.begin(), kLearnedParameter.end(),
                                                             index) != kLearnedParameter.end();
        for (int k = 0; k < repeats; ++k) {
            if (learned)
                out.back().learned[prefix + std::to_string(index)].push_back(hex);
            else
                out.back().others.push_back(line);
        }
    }
    return out;
}

/// `part` in `whole`, in order, maybe with gaps.
bool isSubsequence(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
    // Takes each match as early as possible, which is enough to decide the question: b c in a b c
    // gives true, c b gives false. An empty `part` is always contained.
    std::size_t at = 0;
    for (const std::string& value : whole)
        if (at < part.size() && part[at] == value) ++at;
    return at == part.size();
}

TEST_P(Golden, ListIsTheEveryReportListWithOneReportPerLearnedParameterPerBlock) {
    const std::string name = GetParam();
    const std::string before =
        readFile(std::filesystem::path(BRANNOWICK_GOLDEN_DIR) / "every_report" / (name + ".txt"));
    ASSERT_FALSE(before.empty()) << "no list of every report for " << name;
    const std::vector<Section> old = sections(before);
    const std::vector<Section> now = sections(readFile(goldenFile(name)));
    // The loop below uses one index for both lists, so their lengths must agree before it starts.
    ASSERT_EQ(now.size(), old.size()) << "the blocks with host calls differ";
    std::size_t reportsBefore = 0, reportsNow = 0;
    for (std::size_t b = 0; b < old.size(); ++b) {
        SCOPED_TRACE(old[b].header.empty() ? std::string("before the first block") : old[b].header);
        ASSERT_EQ(now[b].header, old[b].header);
        EXPECT_EQ(now[b].others, old[b].others) << "a call other than a learned value's report changed";
        for (const auto& [key, values] : now[b].learned)
            EXPECT_TRUE(old[b].learned.count(key)) << key << " reported where it was not";
        for (const auto& [key, values] : old[b].learned) {
            SCOPED_TRACE(key);
            const auto found = now[b].learned.find(key);
            ASSERT_NE(found, now[b].learned.end()) << "no report left";
            // The last report is the value the host is left with, so it must not change, while
            // earlier ones may drop out: a b c may shrink to c but not to a. back() is valid
            // because a key exists only once a value has been added under it.
            EXPECT_EQ(found->second.back(), values.back()) << "the host ends the block on another value";
            EXPECT_TRUE(isSubsequence(found->second, values)) << "a value that was never reported";
            reportsBefore += values.size();
            reportsNow += found->second.size();
        }
    }
    std::printf("%s: %zu learned reports before, %zu now\n", name.c_str(), reportsBefore, reportsNow);
}

// The generator returns the case's name unchanged as the test's suffix, so a single recording can
// be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Recordings, Golden, testing::ValuesIn(caseNames()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace

int main(int argc, char** argv) {
    // Takes the test library's own flags out of argv, so the loop sees what is left. The flag must
    // be set before RUN_ALL_TESTS(), which runs the test that reads it.
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--record") recording = true;
    return RUN_ALL_TESTS();
}

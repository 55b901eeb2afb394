// The LV2 instance: ports, the atom input and output, the worker that reads
// and writes the defaults file, and the saved state. The plug-in's behaviour is the
// core's, reached through CoreAdapter.
//
// The state, version 1 (every key under the plug-in's URI + "#"):
//   state_version    atom:Int     1
//   programs         atom:Vector  of atom:Float, 16 programs x 21 slots, the
//                                 normalised values in program-slot order
//   program_names    atom:Tuple   of 16 atom:String
//   current_program  atom:Int     0..15
//   defaults_latch   atom:Bool    the defaults file was applied (or restored)
//   <symbol>         atom:Float   each LV2 parameter's value in the current
//                                 program, as a preset holds it
// A restore takes each key it can read and leaves the rest as it was: the
// parameters alone (a preset, or a state of another version) go into the
// current program, which is then applied.
#pragma once

#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/log/logger.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "lv2/core_adapter.h"
#include "lv2/lv2_ports.h"

namespace lv2build {

class Lv2Plugin {
public:
    /// Null without urid:map or at a sample rate the engine cannot use.
    static Lv2Plugin* create(double sampleRate, const LV2_Feature* const* features, const std::string& appDataFolder,
                             engine::CrosstalkBus& crosstalk);

    void connectPort(std::uint32_t port, void* data);
    void run(std::uint32_t frames);

    LV2_State_Status save(LV2_State_Store_Function store, LV2_State_Handle handle);
    LV2_State_Status restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle);
    /// [the host's worker thread] The file work run() schedules: the
    /// defaults file's read for the defaults check, and the saves.
    LV2_Worker_Status work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle, std::uint32_t size,
                           const void* data);
    /// [audio thread] The worker's answer: the read is done; the next block applies it.
    LV2_Worker_Status workResponse(std::uint32_t size, const void* data);

    CoreAdapter& adapter() { return *coreAdapter; }

    /// The descriptor's extension data (state and worker interfaces).
    static const void* extensionData(const char* uri);

    /// The notify port's two kinds of event as they lie in the sequence, each
    /// padded to 8 bytes: a short MIDI message, and a patch:Set of one parameter
    /// (an object with patch:property, an atom:URID, and patch:value, an atom:Float).
    struct MidiOut {
        LV2_Atom_Event event;
        std::uint8_t bytes[8];
    };
    struct SetOut {
        LV2_Atom_Event event;
        LV2_Atom_Object_Body object;
        LV2_Atom_Property_Body propertyKey;
        LV2_URID property;
        std::uint32_t pad0;
        LV2_Atom_Property_Body valueKey;
        float value;
        std::uint32_t pad1;
    };

private:
    Lv2Plugin(LV2_URID_Map* map, const LV2_Feature* const* features);

    struct Urids {
        LV2_URID atomSequence, atomObject, atomBlank, atomResource, atomFloat, atomDouble, atomInt, atomLong, atomBool,
            atomUrid, atomString, atomTuple, atomVector, midiEvent, patchSet, patchGet, patchProperty, patchValue,
            saveDefaultCommand, resetCommand, userSet, stateVersion, programs, programNames, currentProgram,
            defaultsLatch;
        std::array<LV2_URID, params::kParameterCount> parameter{};  // 0 where not an LV2 parameter or status
    };

    void readControl(std::uint32_t frames);
    void handleObject(const LV2_Atom_Object* object, std::int32_t frame);
    void writeNotify();
    int parameterOfProperty(LV2_URID property) const;
    bool numberOf(const LV2_Atom* atom, float& value) const;

    LV2_URID_Map* map;
    LV2_Worker_Schedule* schedule = nullptr;
    LV2_Log_Logger logger{};
    Urids uris{};
    LV2_Atom_Forge forge{};
    SetOut setTemplate{};  // all but the frame, the property and the value
    std::unique_ptr<CoreAdapter> coreAdapter;

    const float* inputs[2] = {nullptr, nullptr};
    float* outputs[2] = {nullptr, nullptr};
    const LV2_Atom_Sequence* control = nullptr;
    LV2_Atom_Sequence* notify = nullptr;
    const float* debugPort = nullptr;
    std::array<float*, kIndicatorCount> indicatorPorts{};
    float appliedDebug = -1.0f;  // none applied yet
    /// Incoming MIDI handed to the engine at once (as the VST build does).
    std::array<engine::MidiEvent, 32> inputBatch{};
    /// Set by a restore; the next block announces every parameter.
    std::atomic<bool> announceAllNext{true};
    /// Set by the worker's answer to the read; the next block takes the reading.
    std::atomic<bool> defaultsReadDone{false};

    friend struct Lv2Entry;
};

}  // namespace lv2build

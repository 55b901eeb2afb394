#include "lv2/lv2_plugin.h"

#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <span>
#include <vector>

namespace lv2build {

static_assert(sizeof(Lv2Plugin::MidiOut) == 24 && sizeof(Lv2Plugin::SetOut) == 72,
              "padded as the atom sequence pads events");

namespace {

// The worker's jobs.
constexpr std::uint32_t kFlushSaves = 1;    // write the saves handed over
constexpr std::uint32_t kReadDefaults = 2;  // read the defaults file for the defaults check
constexpr std::size_t kSlotCount = params::kProgramSlotCount;
constexpr std::size_t kProgramCount = TriggerCore::kNumPrograms;

std::string ownUri(const char* name) { return std::string(kPropertyPrefix) + name; }

const void* feature(const LV2_Feature* const* features, const char* uri) {
    if (!features) return nullptr;
    for (const LV2_Feature* const* f = features; *f; ++f)
        if ((*f)->URI && std::strcmp((*f)->URI, uri) == 0) return (*f)->data;
    return nullptr;
}

}  // namespace

Lv2Plugin* Lv2Plugin::create(double sampleRate, const LV2_Feature* const* features, const std::string& appDataFolder,
                             engine::CrosstalkBus& crosstalk) {
    auto* map = static_cast<LV2_URID_Map*>(const_cast<void*>(feature(features, LV2_URID__map)));
    if (!map || !map->map) return nullptr;
    if (!engine::TriggerEngine::usableSampleRate(sampleRate)) {
        LV2_Log_Logger logger{};
        lv2_log_logger_init(&logger, map,
                            static_cast<LV2_Log_Log*>(const_cast<void*>(feature(features, LV2_LOG__log))));
        lv2_log_error(&logger, "Brannowick FREE: sample rate %g outside 1 kHz to 1 MHz\n", sampleRate);
        return nullptr;
    }
    std::unique_ptr<Lv2Plugin> plugin(new (std::nothrow) Lv2Plugin(map, features));
    if (!plugin) return nullptr;
    try {
        plugin->coreAdapter = std::make_unique<CoreAdapter>(appDataFolder, crosstalk, sampleRate);
    } catch (...) {
        return nullptr;
    }
    if (!plugin->coreAdapter->core().hasPrograms()) return nullptr;
    // Without a worker the file is read here, off the audio thread, so that
    // the defaults check still finds it.
    if (!plugin->schedule) plugin->coreAdapter->core().readDefaultsFile();
    return plugin.release();
}

Lv2Plugin::Lv2Plugin(LV2_URID_Map* urid, const LV2_Feature* const* features) : map(urid) {
    schedule = static_cast<LV2_Worker_Schedule*>(const_cast<void*>(feature(features, LV2_WORKER__schedule)));
    if (schedule && !schedule->schedule_work) schedule = nullptr;
    lv2_log_logger_init(&logger, map, static_cast<LV2_Log_Log*>(const_cast<void*>(feature(features, LV2_LOG__log))));
    lv2_atom_forge_init(&forge, map);
    auto m = [this](const char* uri) { return map->map(map->handle, uri); };
    uris.atomSequence = m(LV2_ATOM__Sequence);
    uris.atomObject = m(LV2_ATOM__Object);
    uris.atomBlank = m(LV2_ATOM__Blank);
    uris.atomResource = m(LV2_ATOM__Resource);
    uris.atomFloat = m(LV2_ATOM__Float);
    uris.atomDouble = m(LV2_ATOM__Double);
    uris.atomInt = m(LV2_ATOM__Int);
    uris.atomLong = m(LV2_ATOM__Long);
    uris.atomBool = m(LV2_ATOM__Bool);
    uris.atomUrid = m(LV2_ATOM__URID);
    uris.atomString = m(LV2_ATOM__String);
    uris.atomTuple = m(LV2_ATOM__Tuple);
    uris.atomVector = m(LV2_ATOM__Vector);
    uris.midiEvent = m(LV2_MIDI__MidiEvent);
    uris.patchSet = m(LV2_PATCH__Set);
    uris.patchGet = m(LV2_PATCH__Get);
    uris.patchProperty = m(LV2_PATCH__property);
    uris.patchValue = m(LV2_PATCH__value);
    uris.saveDefaultCommand = m(ownUri(kSaveDefaultCommand).c_str());
    uris.resetCommand = m(ownUri(kResetCommand).c_str());
    uris.userSet = m(ownUri(kUserSetCommand).c_str());
    uris.stateVersion = m(ownUri(kStateVersionName).c_str());
    uris.programs = m(ownUri(kProgramsName).c_str());
    uris.programNames = m(ownUri(kProgramNamesName).c_str());
    uris.currentProgram = m(ownUri(kCurrentProgramName).c_str());
    uris.defaultsLatch = m(ownUri(kDefaultsLatchName).c_str());
    for (int index : kLv2Parameters)
        uris.parameter[static_cast<std::size_t>(index)] = m(ownUri(params::parameter(index).symbol).c_str());
    uris.parameter[params::kSaveDefault] = m(ownUri(kSaveDefaultStatus).c_str());
    uris.parameter[params::kReset] = m(ownUri(kResetStatus).c_str());

    SetOut& set = setTemplate;
    set = SetOut{};
    set.event.body = {sizeof set - sizeof set.event, uris.atomObject};
    set.object = {0, uris.patchSet};
    set.propertyKey = {uris.patchProperty, 0, {sizeof(LV2_URID), uris.atomUrid}};
    set.valueKey = {uris.patchValue, 0, {sizeof(float), uris.atomFloat}};
}

void Lv2Plugin::connectPort(std::uint32_t port, void* data) {
    switch (port) {
        case kInLeft:
        case kInRight:
            inputs[port - kInLeft] = static_cast<const float*>(data);
            return;
        case kOutLeft:
        case kOutRight:
            outputs[port - kOutLeft] = static_cast<float*>(data);
            return;
        case kControl:
            control = static_cast<const LV2_Atom_Sequence*>(data);
            return;
        case kNotify:
            notify = static_cast<LV2_Atom_Sequence*>(data);
            return;
        case kDebugPort:
            debugPort = static_cast<const float*>(data);
            return;
        default:
            if (port >= kFirstIndicatorPort && port < kPortCount)
                indicatorPorts[port - kFirstIndicatorPort] = static_cast<float*>(data);
            return;
    }
}

// ---- a block ------------------------------------------------------------------

void Lv2Plugin::run(std::uint32_t frames) {
    const auto n = static_cast<std::int32_t>(std::min<std::uint32_t>(frames, 0x7fffffff));
    CoreAdapter& a = *coreAdapter;
    a.beginBlock(n);
    if (announceAllNext.load(std::memory_order_acquire) && announceAllNext.exchange(false, std::memory_order_acq_rel))
        a.announceAll(0);
    if (defaultsReadDone.load(std::memory_order_acquire) && defaultsReadDone.exchange(false, std::memory_order_acq_rel))
        a.defaultsFileRead();
    if (debugPort) {
        const float debug = *debugPort > 0.5f ? 1.0f : 0.0f;
        if (debug != appliedDebug) a.core().setParameter(params::kDebug, debug);
        appliedDebug = debug;
    }
    readControl(frames);
    // After the messages: a latch raised by one needs no read.
    if (a.core().defaultsReadWanted()) {
        const std::uint32_t job = kReadDefaults;
        // Without a worker the file was read at instantiation.
        if (!schedule || schedule->schedule_work(schedule->handle, sizeof job, &job) != LV2_WORKER_SUCCESS)
            a.defaultsFileRead();
    }
    a.process(inputs, outputs, n);
    if (a.takeSavePosted() && schedule) {
        const std::uint32_t job = kFlushSaves;
        schedule->schedule_work(schedule->handle, sizeof job, &job);
    }
    for (std::size_t k = 0; k < indicatorPorts.size(); ++k)
        if (indicatorPorts[k]) *indicatorPorts[k] = a.indicator(static_cast<int>(k));
    writeNotify();
}

void Lv2Plugin::readControl(std::uint32_t frames) {
    if (!control || control->atom.type != uris.atomSequence || control->atom.size <= sizeof(LV2_Atom_Sequence_Body))
        return;
    auto& batch = inputBatch;  // made once: 32 events are too many to build in every block
    std::size_t count = 0;
    auto flush = [&] {
        if (count) coreAdapter->core().processEvents(std::span<const engine::MidiEvent>(batch.data(), count));
        count = 0;
    };
    const auto* end = reinterpret_cast<const std::uint8_t*>(&control->body) + control->atom.size;
    LV2_ATOM_SEQUENCE_FOREACH(control, ev) {
        // An event that claims more than the sequence holds ends it.
        if (reinterpret_cast<const std::uint8_t*>(ev) + sizeof(LV2_Atom_Event) > end ||
            ev->body.size > static_cast<std::size_t>(end - reinterpret_cast<const std::uint8_t*>(ev + 1)))
            break;
        // Frames past the block are kept as the VST build keeps them; the
        // engine knows what to do with them. Below zero they mean nothing.
        const std::int64_t time = std::clamp<std::int64_t>(ev->time.frames, 0, 0x7fffffff);
        const auto frame = static_cast<std::int32_t>(time);
        if (ev->body.type == uris.midiEvent) {
            if (ev->body.size < 1 || ev->body.size > 3) continue;  // only short messages
            const auto* bytes = static_cast<const std::uint8_t*>(LV2_ATOM_BODY_CONST(&ev->body));
            engine::MidiEvent e;
            e.deltaFrames = frame;
            for (std::uint32_t i = 0; i < ev->body.size; ++i) e.data[i] = bytes[i];
            e.carried.size = static_cast<std::int32_t>(ev->body.size);
            batch[count++] = e;
            if (count == batch.size()) flush();
        } else if (lv2_atom_forge_is_object_type(&forge, ev->body.type) &&
                   ev->body.size >= sizeof(LV2_Atom_Object_Body)) {
            flush();  // in the order they came
            handleObject(reinterpret_cast<const LV2_Atom_Object*>(&ev->body),
                         std::min<std::int32_t>(frame, frames ? static_cast<std::int32_t>(frames - 1) : 0));
        }
    }
    flush();
}

int Lv2Plugin::parameterOfProperty(LV2_URID property) const {
    if (property == 0) return -1;
    for (int index : kLv2Parameters)
        if (uris.parameter[static_cast<std::size_t>(index)] == property) return index;
    return -1;
}

bool Lv2Plugin::numberOf(const LV2_Atom* atom, float& value) const {
    if (!atom) return false;
    const void* body = LV2_ATOM_BODY_CONST(atom);
    if (atom->type == uris.atomFloat && atom->size >= sizeof(float))
        value = *static_cast<const float*>(body);
    else if (atom->type == uris.atomDouble && atom->size >= sizeof(double))
        value = static_cast<float>(*static_cast<const double*>(body));
    else if ((atom->type == uris.atomInt || atom->type == uris.atomBool) && atom->size >= sizeof(std::int32_t))
        value = static_cast<float>(*static_cast<const std::int32_t*>(body));
    else if (atom->type == uris.atomLong && atom->size >= sizeof(std::int64_t))
        value = static_cast<float>(*static_cast<const std::int64_t*>(body));
    else
        return false;
    return std::isfinite(value);
}

void Lv2Plugin::handleObject(const LV2_Atom_Object* object, std::int32_t frame) {
    CoreAdapter& a = *coreAdapter;
    const LV2_URID otype = object->body.otype;
    if (otype == uris.saveDefaultCommand) {
        a.saveDefault(frame);
        return;
    }
    if (otype == uris.resetCommand) {
        a.reset(frame);
        return;
    }
    if (otype != uris.patchSet && otype != uris.patchGet && otype != uris.userSet) return;
    const LV2_Atom* property = nullptr;
    const LV2_Atom* value = nullptr;
    lv2_atom_object_get(object, uris.patchProperty, &property, uris.patchValue, &value, 0);
    int index = -1;
    if (property) {
        if (property->type != uris.atomUrid || property->size < sizeof(LV2_URID)) return;
        const LV2_URID key = reinterpret_cast<const LV2_Atom_URID*>(property)->body;
        float v = 0.0f;
        // The latch is no host parameter, but it may be raised (never lowered)
        // by a message, so that an instance need not read the shared file.
        if (key == uris.defaultsLatch && otype != uris.patchGet) {
            if (numberOf(value, v) && v > 0.5f) a.core().setParameter(params::kDefaultsLatch, 1.0f);
            return;
        }
        index = parameterOfProperty(key);
        if (index < 0) return;  // not ours
    }
    if (otype == uris.patchGet) {
        if (index < 0)
            a.announceAll(frame);
        else
            a.announce(index, frame);
        return;
    }
    float v = 0.0f;
    if (index < 0 || !numberOf(value, v)) return;
    if (otype == uris.userSet)
        a.userChange(index, v, frame);
    else
        a.setFromHost(index, v, frame);
}

void Lv2Plugin::writeNotify() {
    if (!notify) return;
    const std::uint32_t capacity = notify->atom.size;
    // The host's size is taken for the whole buffer's: inside it whether the
    // host counted the header in or not. Without room for a sequence's
    // header nothing is written.
    if (capacity < sizeof(LV2_Atom_Sequence)) return;
    // Written directly rather than through the forge: each block writes
    // some, and the two layouts are fixed.
    auto* const base = reinterpret_cast<std::uint8_t*>(notify);
    std::uint32_t offset = sizeof(LV2_Atom_Sequence);
    const auto events = coreAdapter->events();
    const std::span<const int> order = coreAdapter->announcementOrder();
    const auto& pending = coreAdapter->announcements();
    // MIDI and announcements merged in frame order (MIDI first within a frame).
    std::size_t e = 0, s = 0;
    while (e < events.size() || s < order.size()) {
        const bool midiNext =
            e < events.size() &&
            (s == order.size() || events[e].frame <= pending[static_cast<std::size_t>(order[s])].frame);
        if (midiNext) {
            const CoreAdapter::OutEvent& out = events[e++];
            if (capacity - offset < sizeof(MidiOut)) break;
            MidiOut midi{};
            midi.event.time.frames = out.frame;
            midi.event.body = {out.size, uris.midiEvent};
            std::memcpy(midi.bytes, out.bytes.data(), out.size);
            std::memcpy(base + offset, &midi, sizeof midi);
            offset += sizeof midi;
        } else {
            const int index = order[s++];
            const LV2_URID property = uris.parameter[static_cast<std::size_t>(index)];
            if (!property) continue;
            if (capacity - offset < sizeof(SetOut)) break;
            SetOut set = setTemplate;
            set.event.time.frames = pending[static_cast<std::size_t>(index)].frame;
            set.property = property;
            set.value = pending[static_cast<std::size_t>(index)].value;
            std::memcpy(base + offset, &set, sizeof set);
            offset += sizeof set;
        }
    }
    notify->atom.type = uris.atomSequence;
    notify->atom.size = offset - static_cast<std::uint32_t>(sizeof(LV2_Atom));
    notify->body.unit = 0;
    notify->body.pad = 0;
}

// ---- worker -------------------------------------------------------------------

LV2_Worker_Status Lv2Plugin::work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                                  std::uint32_t size, const void* data) {
    if (size != sizeof(std::uint32_t) || !data) return LV2_WORKER_ERR_UNKNOWN;
    std::uint32_t job;
    std::memcpy(&job, data, sizeof job);
    switch (job) {
        case kFlushSaves:
            // The store has no thread of its own here: this one writes them.
            coreAdapter->core().finishSaves();
            return LV2_WORKER_SUCCESS;
        case kReadDefaults:
            coreAdapter->core().readDefaultsFile();
            // The reading is handed over lock-free in the store; the answer
            // only tells the audio thread that it is there.
            return respond ? respond(handle, sizeof job, &job) : LV2_WORKER_ERR_UNKNOWN;
        default:
            return LV2_WORKER_ERR_UNKNOWN;
    }
}

LV2_Worker_Status Lv2Plugin::workResponse(std::uint32_t size, const void* data) {
    if (size != sizeof(std::uint32_t) || !data) return LV2_WORKER_ERR_UNKNOWN;
    std::uint32_t job;
    std::memcpy(&job, data, sizeof job);
    if (job != kReadDefaults) return LV2_WORKER_ERR_UNKNOWN;
    defaultsReadDone.store(true, std::memory_order_release);
    return LV2_WORKER_SUCCESS;
}

// ---- state --------------------------------------------------------------------

LV2_State_Status Lv2Plugin::save(LV2_State_Store_Function store, LV2_State_Handle handle) {
    TriggerCore& core = coreAdapter->core();
    const std::uint32_t flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    const std::int32_t version = kStateVersion;
    store(handle, uris.stateVersion, &version, sizeof version, uris.atomInt, flags);

    std::vector<std::uint8_t> vector(sizeof(LV2_Atom_Vector_Body) + kProgramCount * kSlotCount * sizeof(float));
    LV2_Atom_Vector_Body head{sizeof(float), uris.atomFloat};
    std::memcpy(vector.data(), &head, sizeof head);
    for (std::size_t p = 0; p < kProgramCount; ++p)
        for (std::size_t k = 0; k < kSlotCount; ++k) {
            const float v = core.record(static_cast<int>(p)).slots[k].load();
            std::memcpy(vector.data() + sizeof head + (p * kSlotCount + k) * sizeof(float), &v, sizeof v);
        }
    store(handle, uris.programs, vector.data(), vector.size(), uris.atomVector, flags);

    std::vector<std::uint8_t> tuple;
    for (std::size_t p = 0; p < kProgramCount; ++p) {
        char name[kProgramNameLength + 1] = {};
        core.getProgramNameIndexed(static_cast<int>(p), name);
        const auto length = static_cast<std::uint32_t>(std::strlen(name) + 1);
        const LV2_Atom atom{length, uris.atomString};
        const std::size_t at = tuple.size();
        tuple.resize(at + sizeof atom + lv2_atom_pad_size(length), 0);
        std::memcpy(tuple.data() + at, &atom, sizeof atom);
        std::memcpy(tuple.data() + at + sizeof atom, name, length);
    }
    store(handle, uris.programNames, tuple.data(), tuple.size(), uris.atomTuple, flags);

    const std::int32_t current = core.getProgram();
    store(handle, uris.currentProgram, &current, sizeof current, uris.atomInt, flags);
    const std::int32_t latch = core.getParameter(params::kDefaultsLatch) > 0.5f ? 1 : 0;
    store(handle, uris.defaultsLatch, &latch, sizeof latch, uris.atomBool, flags);
    for (int index : kLv2Parameters) {
        const float v = core.getParameter(index);
        store(handle, uris.parameter[static_cast<std::size_t>(index)], &v, sizeof v, uris.atomFloat, flags);
    }
    return LV2_STATE_SUCCESS;
}

LV2_State_Status Lv2Plugin::restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle) {
    TriggerCore& core = coreAdapter->core();
    auto get = [&](LV2_URID key, LV2_URID type, std::size_t& size) -> const void* {
        std::size_t found = 0;
        std::uint32_t foundType = 0, flags = 0;
        const void* value = retrieve(handle, key, &found, &foundType, &flags);
        if (!value || foundType != type) return nullptr;
        size = found;
        return value;
    };
    auto getInt = [&](LV2_URID key, LV2_URID type, std::int32_t& out) {
        std::size_t size = 0;
        const void* value = get(key, type, size);
        if (!value || size != sizeof(std::int32_t)) return false;
        std::memcpy(&out, value, sizeof out);
        return true;
    };
    auto clampValue = [](float v, float fallback) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : fallback; };

    std::int32_t version = 0;
    const bool known = getInt(uris.stateVersion, uris.atomInt, version) && version == kStateVersion;
    bool programsRestored = false;
    if (known) {
        std::size_t size = 0;
        const auto* vector = static_cast<const std::uint8_t*>(get(uris.programs, uris.atomVector, size));
        LV2_Atom_Vector_Body head{};
        if (vector && size >= sizeof head) std::memcpy(&head, vector, sizeof head);
        if (vector && head.child_size == sizeof(float) && head.child_type == uris.atomFloat) {
            // Whole programs only; a short vector restores those it holds.
            const std::size_t values = (size - sizeof head) / sizeof(float);
            const std::size_t whole = std::min(values / kSlotCount, kProgramCount);
            for (std::size_t p = 0; p < whole; ++p)
                for (std::size_t k = 0; k < kSlotCount; ++k) {
                    float v;
                    std::memcpy(&v, vector + sizeof head + (p * kSlotCount + k) * sizeof(float), sizeof v);
                    auto& slot = core.record(static_cast<int>(p)).slots[k];
                    slot = clampValue(v, slot.load());
                }
            programsRestored = whole == kProgramCount;
        }
        const auto* tuple = static_cast<const std::uint8_t*>(get(uris.programNames, uris.atomTuple, size));
        std::size_t offset = 0;
        for (std::size_t p = 0; tuple && p < kProgramCount && offset + sizeof(LV2_Atom) <= size; ++p) {
            LV2_Atom atom;
            std::memcpy(&atom, tuple + offset, sizeof atom);
            const std::size_t body = offset + sizeof atom;
            if (atom.size > size - body) break;
            if (atom.type == uris.atomString) {
                char name[kProgramNameLength + 1] = {};
                const char* text = reinterpret_cast<const char*>(tuple + body);
                const std::size_t length = strnlen(text, std::min<std::size_t>(atom.size, kProgramNameLength));
                std::memcpy(name, text, length);
                std::memcpy(core.record(static_cast<int>(p)).name, name, sizeof name);
            }
            offset = body + lv2_atom_pad_size(atom.size);
        }
    }
    std::int32_t current = core.getProgram();
    if (known && getInt(uris.currentProgram, uris.atomInt, current) &&
        (current < 0 || current >= static_cast<std::int32_t>(kProgramCount)))
        current = 0;
    if (!programsRestored) {
        // A preset or a state of another version: its parameters, by name,
        // go into the current program.
        for (int index : kLv2Parameters) {
            std::size_t size = 0;
            const void* value = get(uris.parameter[static_cast<std::size_t>(index)], uris.atomFloat, size);
            if (!value || size != sizeof(float)) continue;
            float v;
            std::memcpy(&v, value, sizeof v);
            auto& slot = core.record(current).slots[static_cast<std::size_t>(params::parameter(index).slot)];
            slot = clampValue(v, slot.load());
        }
    }
    core.setProgram(current);
    std::int32_t latch = 0;
    if (known && getInt(uris.defaultsLatch, uris.atomBool, latch) && latch != 0)
        core.setParameter(params::kDefaultsLatch, 1.0f);
    announceAllNext.store(true, std::memory_order_release);
    return LV2_STATE_SUCCESS;
}

}  // namespace lv2build

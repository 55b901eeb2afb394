#include "tests/lv2/lilv_host.h"

#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

namespace lv2host {

namespace {

constexpr const char* kPrefix = "urn:quarrybell:brannowick-free#";
constexpr std::uint32_t kControlCapacity = 1 << 16;

}  // namespace

UridMap::UridMap() {
    mapData.handle = this;
    mapData.map = [](LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*>(h)->map(uri); };
    unmapData.handle = this;
    unmapData.unmap = [](LV2_URID_Unmap_Handle h, LV2_URID urid) {
        const auto* self = static_cast<UridMap*>(h);
        return urid < self->uris.size() && urid ? self->uris[urid].c_str() : static_cast<const char*>(nullptr);
    };
}

LV2_URID UridMap::map(const std::string& uri) {
    auto [it, fresh] = ids.emplace(uri, static_cast<LV2_URID>(uris.size()));
    if (fresh) uris.push_back(uri);
    return it->second;
}

std::string UridMap::unmap(LV2_URID urid) const { return urid < uris.size() ? uris[urid] : std::string(); }

World::World(const std::string& lv2Path) {
    world = lilv_world_new();
    // lilv takes only absolute folders.
    std::string absolute;
    for (std::size_t at = 0; at <= lv2Path.size();) {
        const std::size_t end = std::min(lv2Path.find(':', at), lv2Path.size());
        if (end > at) {
            if (!absolute.empty()) absolute += ':';
            absolute += std::filesystem::absolute(lv2Path.substr(at, end - at)).string();
        }
        at = end + 1;
    }
    LilvNode* path = lilv_new_string(world, absolute.c_str());
    lilv_world_set_option(world, LILV_OPTION_LV2_PATH, path);
    lilv_node_free(path);
    lilv_world_load_all(world);
}

World::~World() { lilv_world_free(world); }

const LilvPlugin* World::plugin(const std::string& uri) const {
    LilvNode* node = lilv_new_uri(world, uri.c_str());
    const LilvPlugin* found = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), node);
    lilv_node_free(node);
    return found;
}

Instance::Instance(World& w, const std::string& uri, double sampleRate, std::uint32_t capacity, bool withWorker)
    : world(w), notifyCapacity(capacity) {
    lilvPlugin = world.plugin(uri);
    if (!lilvPlugin) return;
    mapFeature = {LV2_URID__map, uridMap.mapFeature()};
    unmapFeature = {LV2_URID__unmap, uridMap.unmapFeature()};
    scheduleData = {this, scheduleWork};
    scheduleFeature = {LV2_WORKER__schedule, &scheduleData};
    features = {&mapFeature, &unmapFeature};
    if (withWorker) features.push_back(&scheduleFeature);
    features.push_back(nullptr);
    instance = lilv_plugin_instantiate(lilvPlugin, sampleRate, features.data());
    if (!instance) return;
    worker =
        static_cast<const LV2_Worker_Interface*>(lilv_instance_get_extension_data(instance, LV2_WORKER__interface));
    lv2_atom_forge_init(&forge, uridMap.mapFeature());
    known = {uridMap.map(LV2_ATOM__Sequence),  uridMap.map(LV2_MIDI__MidiEvent), uridMap.map(LV2_PATCH__Set),
             uridMap.map(LV2_PATCH__property), uridMap.map(LV2_PATCH__value),    uridMap.map(LV2_ATOM__Float)};
    controlBuffer.resize(kControlCapacity);
    notifyBuffer.resize(std::max<std::uint32_t>(capacity, 8) + 64, 0xA5);
    controlValues.assign(lilv_plugin_get_num_ports(lilvPlugin), 0.0f);
    for (std::uint32_t p = 0; p < controlValues.size(); ++p) lilv_instance_connect_port(instance, p, &controlValues[p]);
    const char* symbols[] = {"in_left", "in_right", "out_left", "out_right", "control", "notify", "debug"};
    for (std::size_t k = 0; k < ports.size(); ++k) ports[k] = portIndex(symbols[k]);
    lilv_instance_activate(instance);
}

Instance::~Instance() {
    if (instance) {
        lilv_instance_deactivate(instance);
        lilv_instance_free(instance);
    }
}

std::uint32_t Instance::portIndex(const std::string& symbol) const {
    LilvNode* node = lilv_new_string(world.get(), symbol.c_str());
    const LilvPort* port = lilv_plugin_get_port_by_symbol(lilvPlugin, node);
    lilv_node_free(node);
    return port ? lilv_port_get_index(lilvPlugin, port) : std::numeric_limits<std::uint32_t>::max();
}

// ---- messages -------------------------------------------------------------------

void Instance::raw(std::int64_t frame, LV2_URID type, const void* body, std::uint32_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(body);
    queued.push_back({frame, type, std::vector<std::uint8_t>(bytes, bytes + size)});
}

void Instance::setProperty(const std::string& uri, LV2_URID type, const void* body, std::uint32_t size,
                           std::int64_t frame, const char* objectType) {
    std::vector<std::uint8_t> buffer(256 + size);
    LV2_Atom_Forge f;
    lv2_atom_forge_init(&f, uridMap.mapFeature());
    lv2_atom_forge_set_buffer(&f, buffer.data(), buffer.size());
    LV2_Atom_Forge_Frame object;
    lv2_atom_forge_object(&f, &object, 0,
                          uridMap.map(objectType ? std::string(kPrefix) + objectType : std::string(LV2_PATCH__Set)));
    lv2_atom_forge_key(&f, uridMap.map(LV2_PATCH__property));
    lv2_atom_forge_urid(&f, uridMap.map(uri));
    lv2_atom_forge_key(&f, uridMap.map(LV2_PATCH__value));
    lv2_atom_forge_atom(&f, size, type);
    lv2_atom_forge_write(&f, body, size);
    lv2_atom_forge_pop(&f, &object);
    const auto* atom = reinterpret_cast<const LV2_Atom*>(buffer.data());
    raw(frame, atom->type, LV2_ATOM_BODY_CONST(atom), atom->size);
}

void Instance::setParameter(const std::string& symbol, float value, std::int64_t frame) {
    setProperty(kPrefix + symbol, uridMap.map(LV2_ATOM__Float), &value, sizeof value, frame);
}

void Instance::userSet(const std::string& symbol, float value, std::int64_t frame) {
    setProperty(kPrefix + symbol, uridMap.map(LV2_ATOM__Float), &value, sizeof value, frame, "UserSet");
}

void Instance::getParameter(const std::string& symbol, std::int64_t frame) {
    std::uint8_t buffer[256];
    LV2_Atom_Forge f;
    lv2_atom_forge_init(&f, uridMap.mapFeature());
    lv2_atom_forge_set_buffer(&f, buffer, sizeof buffer);
    LV2_Atom_Forge_Frame object;
    lv2_atom_forge_object(&f, &object, 0, uridMap.map(LV2_PATCH__Get));
    if (!symbol.empty()) {
        lv2_atom_forge_key(&f, uridMap.map(LV2_PATCH__property));
        lv2_atom_forge_urid(&f, uridMap.map(kPrefix + symbol));
    }
    lv2_atom_forge_pop(&f, &object);
    const auto* atom = reinterpret_cast<const LV2_Atom*>(buffer);
    raw(frame, atom->type, LV2_ATOM_BODY_CONST(atom), atom->size);
}

void Instance::command(const std::string& name, std::int64_t frame) {
    const LV2_Atom_Object_Body body{0, uridMap.map(kPrefix + name)};
    raw(frame, uridMap.map(LV2_ATOM__Object), &body, sizeof body);
}

void Instance::midi(std::int64_t frame, std::vector<std::uint8_t> bytes) {
    raw(frame, uridMap.map(LV2_MIDI__MidiEvent), bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

// ---- blocks ---------------------------------------------------------------------

void Instance::run(const float* left, const float* right, std::uint32_t frames) {
    if (silence.size() < frames) silence.assign(frames, 0.0f);
    outLeft.assign(frames, 1234.5f);
    outRight.assign(frames, 1234.5f);

    lv2_atom_forge_set_buffer(&forge, controlBuffer.data(), controlBuffer.size());
    lv2_atom_forge_sequence_head(&forge, &sequenceFrame, 0);
    std::stable_sort(queued.begin(), queued.end(),
                     [](const Message& a, const Message& b) { return a.frame < b.frame; });
    for (const Message& m : queued) {
        lv2_atom_forge_frame_time(&forge, m.frame);
        lv2_atom_forge_atom(&forge, static_cast<std::uint32_t>(m.body.size()), m.type);
        lv2_atom_forge_write(&forge, m.body.data(), static_cast<std::uint32_t>(m.body.size()));
    }
    lv2_atom_forge_pop(&forge, &sequenceFrame);
    queued.clear();

    auto* notify = reinterpret_cast<LV2_Atom*>(notifyBuffer.data());
    // A canary past the capacity the plug-in is given.
    std::fill(notifyBuffer.begin() + std::max<std::ptrdiff_t>(notifyCapacity, sizeof(LV2_Atom)), notifyBuffer.end(),
              0xA5);
    // The capacity of its body, as jalv says it; the plug-in may take it for
    // the whole buffer's and so stays inside either way.
    notify->size =
        notifyCapacity > sizeof(LV2_Atom) ? notifyCapacity - static_cast<std::uint32_t>(sizeof(LV2_Atom)) : 0;
    notify->type = 0;

    lilv_instance_connect_port(instance, ports[0], const_cast<float*>(left ? left : silence.data()));
    lilv_instance_connect_port(instance, ports[1], const_cast<float*>(right ? right : silence.data()));
    lilv_instance_connect_port(instance, ports[2], outLeft.data());
    lilv_instance_connect_port(instance, ports[3], outRight.data());
    lilv_instance_connect_port(instance, ports[4], controlBuffer.data());
    lilv_instance_connect_port(instance, ports[5], notifyBuffer.data());
    controlValues[ports[6]] = debug;

    lilv_instance_run(instance, frames);
    record(frames);
    if (checking) {
        for (float v : outLeft) wellFormed = wellFormed && v == 0.0f;
        for (float v : outRight) wellFormed = wellFormed && v == 0.0f;
    }

    // The worker's jobs of this block, then their responses.
    std::vector<std::vector<std::uint8_t>> pending = std::move(jobs);
    jobs.clear();
    for (auto& job : pending)
        if (worker && worker->work)
            worker->work(lilv_instance_get_handle(instance), respond, this, static_cast<std::uint32_t>(job.size()),
                         job.data());
    ++blockCount;
    frameCount += frames;
}

void Instance::record(std::uint32_t frames) {
    const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*>(notifyBuffer.data());
    // Nothing past the capacity the plug-in was given.
    if (checking)
        for (std::size_t i = std::max<std::size_t>(notifyCapacity, sizeof(LV2_Atom)); i < notifyBuffer.size(); ++i)
            wellFormed = wellFormed && notifyBuffer[i] == 0xA5;
    // Too small for a sequence's header: nothing may have been written.
    if (notifyCapacity < sizeof(LV2_Atom) + sizeof(LV2_Atom_Sequence)) {
        const auto* atom = reinterpret_cast<const LV2_Atom*>(notifyBuffer.data());
        wellFormed = wellFormed && atom->type == 0;
        for (std::size_t i = sizeof(LV2_Atom); i < notifyBuffer.size(); ++i)
            wellFormed = wellFormed && notifyBuffer[i] == 0xA5;
        return;
    }
    if (sequence->atom.type != known.sequence || sequence->atom.size + sizeof(LV2_Atom) > notifyCapacity) {
        wellFormed = false;
        return;
    }
    const LV2_URID midiType = known.midi;
    const LV2_URID setType = known.set;
    std::int64_t last = 0;
    LV2_ATOM_SEQUENCE_FOREACH(sequence, ev) {
        if (ev->time.frames < last || ev->time.frames >= static_cast<std::int64_t>(frames)) wellFormed = false;
        last = ev->time.frames;
        if (ev->body.type == midiType) {
            const auto* bytes = static_cast<const std::uint8_t*>(LV2_ATOM_BODY_CONST(&ev->body));
            midiEvents.push_back({frameCount + ev->time.frames, blockCount, ev->time.frames,
                                  std::vector<std::uint8_t>(bytes, bytes + ev->body.size)});
        } else if (lv2_atom_forge_is_object_type(&forge, ev->body.type)) {
            const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&ev->body);
            if (object->body.otype != setType) continue;
            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get(object, known.property, &property, known.value, &value, 0);
            if (!property || !value || value->type != known.floatType) {
                wellFormed = false;
                continue;
            }
            const std::string uri = uridMap.unmap(reinterpret_cast<const LV2_Atom_URID*>(property)->body);
            const float v = reinterpret_cast<const LV2_Atom_Float*>(value)->body;
            sets.push_back({blockCount, ev->time.frames, uri, v});
            lastAnnounced[uri] = v;
        } else {
            wellFormed = false;
        }
    }
}

void Instance::play(const std::vector<float>& left, std::uint32_t block) {
    for (std::size_t at = 0; at < left.size(); at += block) {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(block, left.size() - at));
        run(left.data() + at, nullptr, n);
    }
}

float Instance::indicator(const std::string& symbol) const {
    const std::uint32_t p = portIndex(symbol);
    return p < controlValues.size() ? controlValues[p] : std::nanf("");
}

float Instance::announced(const std::string& symbol) const {
    const auto it = lastAnnounced.find(kPrefix + symbol);
    return it == lastAnnounced.end() ? std::nanf("") : it->second;
}

void Instance::clearRecords() {
    midiEvents.clear();
    sets.clear();
}

LV2_Worker_Status Instance::scheduleWork(LV2_Worker_Schedule_Handle handle, std::uint32_t size, const void* data) {
    auto* self = static_cast<Instance*>(handle);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    self->jobs.emplace_back(bytes, bytes + size);
    return LV2_WORKER_SUCCESS;
}

LV2_Worker_Status Instance::respond(LV2_Worker_Respond_Handle handle, std::uint32_t size, const void* data) {
    auto* self = static_cast<Instance*>(handle);
    if (self->worker && self->worker->work_response)
        return self->worker->work_response(lilv_instance_get_handle(self->instance), size, data);
    return LV2_WORKER_SUCCESS;
}

// ---- state ----------------------------------------------------------------------

LilvState* Instance::saveState() {
    auto portValue = [](const char* symbol, void* user, uint32_t* size, uint32_t* type) -> const void* {
        auto* self = static_cast<Instance*>(user);
        const std::uint32_t p = self->portIndex(symbol);
        if (p >= self->controlValues.size() || std::string(symbol) != "debug") return nullptr;
        *size = sizeof(float);
        *type = self->uridMap.map(LV2_ATOM__Float);
        return &self->controlValues[p];
    };
    return lilv_state_new_from_instance(lilvPlugin, instance, uridMap.mapFeature(), nullptr, nullptr, nullptr, nullptr,
                                        portValue, this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features.data());
}

void Instance::restoreState(const LilvState* state) {
    auto setPort = [](const char* symbol, void* user, const void* value, uint32_t size, uint32_t type) {
        auto* self = static_cast<Instance*>(user);
        if (std::string(symbol) == "debug" && size == sizeof(float) && type == self->uridMap.map(LV2_ATOM__Float))
            std::memcpy(&self->debug, value, sizeof(float));
    };
    lilv_state_restore(state, instance, setPort, this, 0, features.data());
}

std::vector<float> readLeftChannel(const char* path, double& rate) {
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

}  // namespace lv2host

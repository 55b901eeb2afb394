// A small LV2 host for tests, over lilv: it finds the plug-in by URI in the
// bundles below a folder, instantiates it with the features it asks for
// (urid map and unmap, the worker, log), feeds audio block by block with
// messages on the control port, and records everything on the notify port.
// The worker runs its jobs right after the block that scheduled them, on the
// caller's thread.
#pragma once

#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lv2host {

/// One event of the notify port.
struct OutMidi {
    long long position;  // from the first processed frame: block start + frame
    long long block;     // number of the run() call (0 for the first)
    std::int64_t frame;
    std::vector<std::uint8_t> bytes;
};
struct OutSet {
    long long block;
    std::int64_t frame;
    std::string property;  // the URI
    float value;
};

/// A message for the control port.
struct Message {
    std::int64_t frame;
    std::uint32_t type;
    std::vector<std::uint8_t> body;
};

class UridMap {
public:
    UridMap();
    LV2_URID map(const std::string& uri);
    std::string unmap(LV2_URID urid) const;
    LV2_URID_Map* mapFeature() { return &mapData; }
    LV2_URID_Unmap* unmapFeature() { return &unmapData; }

private:
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris{""};
    LV2_URID_Map mapData{};
    LV2_URID_Unmap unmapData{};
};

/// The world: the bundles below `lv2Path` (a colon-separated list).
class World {
public:
    explicit World(const std::string& lv2Path);
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;
    LilvWorld* get() const { return world; }
    const LilvPlugin* plugin(const std::string& uri) const;

private:
    LilvWorld* world = nullptr;
};

class Instance {
public:
    /// Check ok(); `notifyCapacity` is the notify buffer's size in bytes.
    Instance(World& world, const std::string& uri, double sampleRate, std::uint32_t notifyCapacity = 1 << 16,
             bool withWorker = true);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    bool ok() const { return instance != nullptr; }
    const LilvPlugin* plugin() const { return lilvPlugin; }
    /// For timing the plug-in's own call, bypassing this host's work.
    LilvInstance* lilvInstance() const { return instance; }
    /// in_left, in_right, out_left, out_right, control, notify, debug
    const std::uint32_t* portIndices() const { return ports.data(); }
    UridMap& urids() { return uridMap; }

    // ---- messages for the next block's control port, at `frame` --------------
    void setParameter(const std::string& symbol, float value, std::int64_t frame = 0);
    /// The panel's change, as the UI sends it (the user's, not a host's).
    void userSet(const std::string& symbol, float value, std::int64_t frame = 0);
    /// A patch:Set, or an object of our own `objectType` with the same body.
    void setProperty(const std::string& uri, LV2_URID type, const void* body, std::uint32_t size,
                     std::int64_t frame = 0, const char* objectType = nullptr);
    void getParameter(const std::string& symbol, std::int64_t frame = 0);  // empty symbol: all
    void command(const std::string& name, std::int64_t frame = 0);         // SaveDefault, Reset
    void midi(std::int64_t frame, std::vector<std::uint8_t> bytes);
    /// A raw event of any type (for bad messages).
    void raw(std::int64_t frame, LV2_URID type, const void* body, std::uint32_t size);
    void setDebug(float value) { debug = value; }
    /// Off: the outputs and the buffer past the notify capacity go unchecked
    /// (for timing the plug-in, not the host).
    void setChecking(bool on) { checking = on; }

    /// Runs one block of `frames` from the given channels (null: silence).
    void run(const float* left, const float* right, std::uint32_t frames);
    /// Runs the whole signal (on the left input) in blocks of `block` frames, the last one short.
    void play(const std::vector<float>& left, std::uint32_t block);

    const std::vector<OutMidi>& midiOut() const { return midiEvents; }
    const std::vector<OutSet>& setsOut() const { return sets; }
    float indicator(const std::string& symbol) const;
    /// The last value announced for a parameter, or NaN.
    float announced(const std::string& symbol) const;
    void clearRecords();
    long long blocks() const { return blockCount; }
    /// The notify port's atoms were all well formed and in frame order.
    bool notifyWellFormed() const { return wellFormed; }

    LilvState* saveState();
    void restoreState(const LilvState* state);

private:
    static LV2_Worker_Status scheduleWork(LV2_Worker_Schedule_Handle handle, std::uint32_t size, const void* data);
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle handle, std::uint32_t size, const void* data);
    void record(std::uint32_t frames);
    std::uint32_t portIndex(const std::string& symbol) const;

    World& world;
    const LilvPlugin* lilvPlugin = nullptr;
    LilvInstance* instance = nullptr;
    UridMap uridMap;
    LV2_Worker_Schedule scheduleData{};
    const LV2_Worker_Interface* worker = nullptr;
    std::vector<std::vector<std::uint8_t>> jobs;
    std::vector<const LV2_Feature*> features;
    LV2_Feature mapFeature{}, unmapFeature{}, scheduleFeature{};

    std::vector<Message> queued;  // for the next block
    std::vector<std::uint8_t> controlBuffer;
    LV2_Atom_Forge forge{};
    LV2_Atom_Forge_Frame sequenceFrame{};
    std::vector<std::uint8_t> notifyBuffer;
    std::uint32_t notifyCapacity;
    std::vector<float> silence, outLeft, outRight;
    float debug = 0.0f;
    std::vector<float> controlValues;  // one per port
    struct {
        LV2_URID sequence, midi, set, property, value, floatType;
    } known{};  // what every block's record needs
    /// in_left, in_right, out_left, out_right, control, notify, debug
    std::array<std::uint32_t, 7> ports{};

    long long blockCount = 0;
    long long frameCount = 0;
    bool wellFormed = true;
    bool checking = true;
    std::vector<OutMidi> midiEvents;
    std::vector<OutSet> sets;
    std::map<std::string, float> lastAnnounced;
};

/// The left channel of a recording, and its rate; empty when it cannot be read.
std::vector<float> readLeftChannel(const char* path, double& rate);

}  // namespace lv2host

/*
 * Connects the host's plug-in interface to the core. The shorter constructors supply the default
 * folder and crosstalk bus and end in the longest one, which describes the plug-in to the host,
 * makes the editor and then starts the core. Sample rates arrive both from the host's own call and
 * from the query made at resume, and pass the same check on either way. The core's display updates
 * go to the editor if there is one.
 */
#include "plugin/vst_trigger_plugin.h"

#include <cstring>
#include <new>

#include "core/parameter_table.h"
#include "engine/numeric.h"
#include "platform/files.h"
#include "plugin/editor_link.h"

namespace {

constexpr const char* kEffectName = "Brannowick FREE";
constexpr const char* kVendorName = "Quarrybell";

// Cuts the text at maxLength characters and then adds the terminator, so the destination needs
// room for one more: a limit of 31 can write 32 bytes.
void copyText(char* destination, const char* source, std::size_t maxLength) {
    std::size_t length = std::strlen(source);
    if (length > maxLength) length = maxLength;
    std::memcpy(destination, source, length);
    destination[length] = 0;
}

// Gives null for an index outside the declared parameters, which the callers test before reading a
// text.
const params::Parameter* declared(vst::VstInt32 index) {
    return params::isIndex(index) ? &params::parameter(index) : nullptr;
}

}  // namespace

// ---- construction ------------------------------------------------------------

VstTriggerPlugin::VstTriggerPlugin(vst::HostCallback audioMaster)
    : VstTriggerPlugin(audioMaster, platform::commonAppDataFolder()) {}

VstTriggerPlugin::VstTriggerPlugin(vst::HostCallback audioMaster, const std::string& appDataFolder)
    : VstTriggerPlugin(audioMaster, appDataFolder, processCrosstalkBus()) {}

VstTriggerPlugin::VstTriggerPlugin(vst::HostCallback audioMaster, const std::string& appDataFolder,
                                   engine::CrosstalkBus& crosstalk)
    : AudioEffectX(audioMaster, kNumPrograms, kNumParams), core(*this, appDataFolder, crosstalk) {
    canProcessReplacing();
    setNumInputs(2);
    setNumOutputs(2);
    setUniqueID(kUniqueId);
    // If memory runs out the pointer is null and the plug-in works without an editor; show and
    // showSaveFailed check for that.
    editorLink = new (std::nothrow) EditorLink(*this, core);
    setEditor(editorLink);
    // Program 0 is applied with the editor in place, so that it shows it.
    core.start(editorLink ? static_cast<EditorFeed*>(this) : nullptr);
}

VstTriggerPlugin::~VstTriggerPlugin() = default;  // the base class destroys the editor last

engine::CrosstalkBus& VstTriggerPlugin::processCrosstalkBus() {
    // Made on the first call and only once, even if several threads construct instances at the
    // same time.
    static engine::CrosstalkBus bus;
    return bus;
}

void VstTriggerPlugin::setSampleRate(float rate) {
    if (!engine::TriggerEngine::usableSampleRate(rate)) return;
    sampleRate = rate;
    // At once: a host that sets the rate while resumed and answers 0 to the
    // rate query at resume still has it in force.
    core.setSampleRate(rate);
}

float VstTriggerPlugin::updateSampleRate() {
    const auto answer = static_cast<double>(callHost(vst::audioMasterGetSampleRate));
    // An unusable answer, such as 0, leaves the last good rate in place, and that rate is
    // returned.
    if (engine::TriggerEngine::usableSampleRate(answer)) sampleRate = static_cast<float>(answer);
    return sampleRate;
}

void VstTriggerPlugin::resume() {
    // The rate is set first, so that the core resumes with the one now in force.
    core.setSampleRate(static_cast<double>(updateSampleRate()));
    core.resume();
}

void VstTriggerPlugin::show(int index, float value) {
    if (editorLink) editorLink->parameterChanged(index, value);
}

void VstTriggerPlugin::showSaveFailed() {
    if (editorLink) editorLink->getEditor().saveFailed();
}

// ---- processing --------------------------------------------------------------

void VstTriggerPlugin::processReplacing(float** inputs, float** outputs, vst::VstInt32 sampleFrames) {
    core.process(inputs, outputs, sampleFrames);
}

vst::VstInt32 VstTriggerPlugin::processEvents(vst::VstEvents* events) {
    return forwardHostEvents(core.getEngine(), events);
}

// ---- parameter texts ------------------------------------------------------------

void VstTriggerPlugin::getParameterLabel(vst::VstInt32 index, char* label) {
    const params::Parameter* p = declared(index);
    // Without a label the host's buffer is left as it was.
    if (p && p->label) copyText(label, p->label, vst::kVstMaxParamStrLen);
}

void VstTriggerPlugin::getParameterDisplay(vst::VstInt32 index, char* text) {
    core.displayText(index, text, vst::kVstMaxParamStrLen);
}

void VstTriggerPlugin::getParameterName(vst::VstInt32 index, char* text) {
    // A negative index writes nothing, while one past the last parameter is named "Internal".
    if (index < 0) return;
    const params::Parameter* p = declared(index);
    if (!p) {
        copyText(text, "Internal", 31);
        return;
    }
    if (p->name) copyText(text, p->name, 31);
}

// ---- identity ----------------------------------------------------------------

bool VstTriggerPlugin::getEffectName(char* name) {
    copyText(name, kEffectName, vst::kVstMaxEffectNameLen);
    return true;
}

bool VstTriggerPlugin::getProductString(char* text) {
    copyText(text, kEffectName, vst::kVstMaxEffectNameLen);
    return true;
}

bool VstTriggerPlugin::getVendorString(char* text) {
    copyText(text, kVendorName, vst::kVstMaxEffectNameLen);
    return true;
}

vst::VstInt32 VstTriggerPlugin::canDo(char* text) {
    static constexpr const char* kCapabilities[] = {"receiveVstEvents", "receiveVstMidiEvent", "receiveVstTimeInfo",
                                                    "sendVstEvents", "sendVstMidiEvent"};
    // Only an exact match, case included, counts.
    for (const char* capability : kCapabilities)
        if (std::strcmp(text, capability) == 0) return 1;
    // In this interface -1 is a definite no, whereas 0 would mean "don't know".
    return -1;
}

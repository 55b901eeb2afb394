#include "vst/audioeffect.h"

#include <cmath>
#include <cstring>

namespace vst {
namespace {

AudioEffect* objectOf(AEffect* effect) { return static_cast<AudioEffect*>(effect->object); }

VstIntPtr VST_CALLBACK dispatchEffect(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                      float opt) {
    AudioEffect* object = objectOf(effect);
    if (opcode == effClose) {
        object->dispatcher(opcode, index, value, ptr, opt);
        delete object;
        return 1;
    }
    return object->dispatcher(opcode, index, value, ptr, opt);
}

void VST_CALLBACK processReplacingEffect(AEffect* effect, float** inputs, float** outputs, VstInt32 sampleFrames) {
    objectOf(effect)->processReplacing(inputs, outputs, sampleFrames);
}

// The accumulating entry of 2.3 hosts; the plug-in has only the replacing form,
// so an old host gets the same silence-producing call.
void VST_CALLBACK processEffect(AEffect* effect, float** inputs, float** outputs, VstInt32 sampleFrames) {
    objectOf(effect)->processReplacing(inputs, outputs, sampleFrames);
}

void VST_CALLBACK setParameterEffect(AEffect* effect, VstInt32 index, float value) {
    objectOf(effect)->setParameter(index, value);
}

float VST_CALLBACK getParameterEffect(AEffect* effect, VstInt32 index) { return objectOf(effect)->getParameter(index); }

// Copies at most maxLen characters and always terminates.
void copyText(char* destination, const char* source, VstInt32 maxLen) {
    if (maxLen <= 0) return;
    std::size_t length = std::strlen(source);
    if (length > static_cast<std::size_t>(maxLen)) length = static_cast<std::size_t>(maxLen);
    std::memcpy(destination, source, length);
    destination[length] = 0;
}

}  // namespace

AudioEffect::AudioEffect(HostCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams)
    : audioMaster(audioMaster), numPrograms(numPrograms), numParams(numParams) {
    cEffect.magic = kEffectMagic;
    cEffect.dispatcher = dispatchEffect;
    cEffect.process = processEffect;
    cEffect.setParameter = setParameterEffect;
    cEffect.getParameter = getParameterEffect;
    cEffect.numPrograms = numPrograms;
    cEffect.numParams = numParams;
    cEffect.numInputs = 1;
    cEffect.numOutputs = 2;
    cEffect.ioRatio = 1.0f;
    cEffect.object = this;
    cEffect.uniqueID = fourCharCode('N', 'o', 'E', 'f');
    cEffect.version = 1;
    cEffect.processReplacing = processReplacingEffect;
}

AudioEffect::~AudioEffect() { delete editor; }

void AudioEffect::canProcessReplacing(bool state) {
    if (state)
        cEffect.flags |= effFlagsCanReplacing;
    else
        cEffect.flags &= ~effFlagsCanReplacing;
}

void AudioEffect::setEditor(AEffEditor* newEditor) {
    editor = newEditor;
    if (editor)
        cEffect.flags |= effFlagsHasEditor;
    else
        cEffect.flags &= ~effFlagsHasEditor;
}

VstIntPtr AudioEffect::callHost(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    if (!audioMaster) return 0;
    return audioMaster(&cEffect, opcode, index, value, ptr, opt);
}

void AudioEffect::setParameterAutomated(VstInt32 index, float value) {
    setParameter(index, value);
    callHost(audioMasterAutomate, index, 0, nullptr, value);
}

float AudioEffect::updateSampleRate() {
    const VstIntPtr rate = callHost(audioMasterGetSampleRate);
    if (rate > 0) sampleRate = static_cast<float>(rate);
    return sampleRate;
}

VstInt32 AudioEffect::updateBlockSize() {
    const VstIntPtr size = callHost(audioMasterGetBlockSize);
    if (size > 0) blockSize = static_cast<VstInt32>(size);
    return blockSize;
}

bool AudioEffect::beginEdit(VstInt32 index) { return callHost(audioMasterBeginEdit, index) != 0; }
bool AudioEffect::endEdit(VstInt32 index) { return callHost(audioMasterEndEdit, index) != 0; }
bool AudioEffect::updateDisplay() { return callHost(audioMasterUpdateDisplay) != 0; }

VstIntPtr AudioEffect::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    switch (opcode) {
        case effOpen:
            open();
            return 0;
        case effClose:
            close();
            return 0;
        case effSetProgram:
            if (value >= 0 && value < numPrograms) setProgram(static_cast<VstInt32>(value));
            return 0;
        case effGetProgram:
            return getProgram();
        case effSetProgramName:
            if (ptr) setProgramName(static_cast<char*>(ptr));
            return 0;
        case effGetProgramName:
            if (ptr) getProgramName(static_cast<char*>(ptr));
            return 0;
        case effGetParamLabel:
            if (ptr) getParameterLabel(index, static_cast<char*>(ptr));
            return 0;
        case effGetParamDisplay:
            if (ptr) getParameterDisplay(index, static_cast<char*>(ptr));
            return 0;
        case effGetParamName:
            if (ptr) getParameterName(index, static_cast<char*>(ptr));
            return 0;
        case effSetSampleRate:
            setSampleRate(opt);
            return 0;
        case effSetBlockSize:
            setBlockSize(static_cast<VstInt32>(value));
            return 0;
        case effMainsChanged:
            if (value)
                resume();
            else
                suspend();
            return 0;
        case effEditGetRect:
            return (editor && ptr) ? editor->getRect(static_cast<ERect**>(ptr)) : 0;
        case effEditOpen:
            return editor ? editor->open(ptr) : 0;
        case effEditClose:
            if (editor) editor->close();
            return 0;
        case effEditIdle:
            if (editor) editor->idle();
            return 0;
        case effIdentify:
            return fourCharCode('N', 'v', 'E', 'f');
        default:
            return 0;
    }
}

bool AudioEffectX::sendVstEventsToHost(VstEvents* events) {
    return callHost(audioMasterProcessEvents, 0, 0, events) != 0;
}

VstIntPtr AudioEffectX::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    switch (opcode) {
        case effProcessEvents:
            return ptr ? processEvents(static_cast<VstEvents*>(ptr)) : 0;
        case effCanBeAutomated:
            return canParameterBeAutomated(index) ? 1 : 0;
        case effGetProgramNameIndexed:
            return ptr ? getProgramNameIndexed(static_cast<VstInt32>(value), index, static_cast<char*>(ptr)) : 0;
        case effGetPlugCategory:
            return getPlugCategory();
        case effGetEffectName:
            return ptr ? getEffectName(static_cast<char*>(ptr)) : 0;
        case effGetVendorString:
            return ptr ? getVendorString(static_cast<char*>(ptr)) : 0;
        case effGetProductString:
            return ptr ? getProductString(static_cast<char*>(ptr)) : 0;
        case effGetVendorVersion:
            return getVendorVersion();
        case effCanDo:
            return ptr ? canDo(static_cast<char*>(ptr)) : 0;
        case effGetTailSize:
            return getGetTailSize();
        case effGetVstVersion:
            return getVstVersion();
        case effEditKeyDown:
            if (editor) {
                VstKeyCode key{index, static_cast<unsigned char>(value), static_cast<unsigned char>(opt)};
                return editor->onKeyDown(key) ? 1 : 0;
            }
            return 0;
        case effEditKeyUp:
            if (editor) {
                VstKeyCode key{index, static_cast<unsigned char>(value), static_cast<unsigned char>(opt)};
                return editor->onKeyUp(key) ? 1 : 0;
            }
            return 0;
        case effSetEditKnobMode:
            return editor ? editor->setKnobMode(static_cast<VstInt32>(value)) : 0;
        default:
            return AudioEffect::dispatcher(opcode, index, value, ptr, opt);
    }
}

void AudioEffect::float2string(float value, char* text, VstInt32 maxLen) {
    if (maxLen <= 0) return;
    double magnitude = static_cast<double>(value);
    const bool negative = magnitude < 0.0;
    if (negative) magnitude = -magnitude;
    // Sign, integer digits and point share the width; decimals fill the rest.
    if (!std::isfinite(magnitude) || magnitude >= (negative ? 1e7 : 1e8)) {
        copyText(text, "Huge!", maxLen);
        return;
    }
    constexpr int kWidth = 8;
    char digits[16];
    int digitCount = 0;
    double integerPart = std::floor(magnitude);
    do {
        digits[digitCount++] = static_cast<char>('0' + static_cast<int>(std::fmod(integerPart, 10.0)));
        integerPart = std::floor(integerPart / 10.0);
    } while (integerPart >= 1.0 && digitCount < 8);

    char result[32];
    int length = 0;
    if (negative) result[length++] = '-';
    for (int i = digitCount - 1; i >= 0; --i) result[length++] = digits[i];
    result[length++] = '.';
    int decimals = kWidth - length;
    double fraction = magnitude - std::floor(magnitude);
    for (; decimals > 0; --decimals) {
        fraction *= 10.0;
        const double digit = std::floor(fraction);
        result[length++] = static_cast<char>('0' + static_cast<int>(digit));
        fraction -= digit;
    }
    result[length] = 0;
    copyText(text, result, maxLen);
}

void AudioEffect::int2string(VstInt32 value, char* text, VstInt32 maxLen) {
    if (maxLen <= 0) return;
    if (value >= 100000000 || value <= -10000000) {
        copyText(text, "Huge!", maxLen);
        return;
    }
    char result[16];
    int length = 0;
    long long magnitude = value;
    if (magnitude < 0) {
        result[length++] = '-';
        magnitude = -magnitude;
    }
    char digits[12];
    int digitCount = 0;
    do {
        digits[digitCount++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude > 0);
    while (digitCount > 0) result[length++] = digits[--digitCount];
    result[length] = 0;
    copyText(text, result, maxLen);
}

}  // namespace vst

// Korvi as an LV2 plug-in that hosts drive by control ports alone (PipeWire's filter-chain, mod-host, lilv's
// lv2apply): the gain, the host's bypass (lv2:enabled), the latency and the three meters are control ports, and
// it needs no host feature and no atom port. Stereo and mono, from this one binary. Hosts with a GUI can use the
// JUCE-made bundle instead (urn:pendlewicke:korvi), which has the editor.
#include "PluginProcessor.h"

#include <lv2/core/lv2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
// The port indices of korvi-controls.ttl.
enum Port : uint32_t
{
    gainPort,
    enabledPort,
    latencyPort,
    inputMeterPort,
    outputMeterPort,
    limitingMeterPort,
    firstAudioPort
};

// Runs of any length go through the chain in pieces of this size; the host announces none.
constexpr int kPreparedBlockSize = 1024;

// The processor's parameter tree needs JUCE's message manager, as in a host; no message loop runs here, so JUCE
// is told to drop what its timer thread posts rather than queue it unread. Set up with the first instance and
// shut down with the last (instantiate and cleanup never overlap).
struct JuceRuntime
{
    static void acquire()
    {
        if (instances++ == 0)
        {
            initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
            juce::MessageManager::getInstance()->stopDispatchLoop();
        }
    }

    static void release()
    {
        if (--instances == 0)
            initialiser.reset();
    }

    static inline int instances = 0;
    static inline std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
};

struct Instance
{
    int channels = 2;
    double sampleRate = 48000.0;
    std::unique_ptr<juce::AudioProcessor> plugin;
    KorviAudioProcessor* processor = nullptr;
    std::atomic<float>* gainDb = nullptr;
    const float* controls[2] {}; // gain, enabled
    float* outputs[4] {}; // latency and the three meters, from latencyPort
    const float* audioIn[2] {};
    float* audioOut[2] {};
    juce::MidiBuffer midi;

    void prepare()
    {
        processor->setRateAndBufferSizeDetails (sampleRate, kPreparedBlockSize);
        processor->prepareToPlay (sampleRate, kPreparedBlockSize);
    }
};

LV2_Handle instantiate (const LV2_Descriptor* descriptor, double rate, const char*, const LV2_Feature* const*)
{
    JuceRuntime::acquire();
    auto instance = std::make_unique<Instance>();
    instance->channels = std::strstr (descriptor->URI, "mono") != nullptr ? 1 : 2;
    instance->sampleRate = rate;
    instance->plugin.reset (createPluginFilter());
    instance->processor = &dynamic_cast<KorviAudioProcessor&> (*instance->plugin);
    const auto layout = instance->channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    instance->processor->setBusesLayout ({ { layout }, { layout } });
    instance->gainDb = instance->processor->parameters.getRawParameterValue ("GAIN");
    instance->prepare();
    return instance.release();
}

void connectPort (LV2_Handle handle, uint32_t port, void* data)
{
    auto& instance = *static_cast<Instance*> (handle);
    if (port < latencyPort)
        instance.controls[port] = static_cast<const float*> (data);
    else if (port < firstAudioPort)
        instance.outputs[port - latencyPort] = static_cast<float*> (data);
    else if (const auto audio = port - firstAudioPort; audio < (uint32_t) (2 * instance.channels))
    {
        // Inputs first, then outputs.
        if (audio < (uint32_t) instance.channels)
            instance.audioIn[audio] = static_cast<const float*> (data);
        else
            instance.audioOut[audio - (uint32_t) instance.channels] = static_cast<float*> (data);
    }
}

// A new run of audio: the chain starts from silence, as after a host's prepareToPlay.
void activate (LV2_Handle handle)
{
    auto& instance = *static_cast<Instance*> (handle);
    instance.processor->releaseResources();
    instance.prepare();
}

void run (LV2_Handle handle, uint32_t frames)
{
    auto& instance = *static_cast<Instance*> (handle);
    // One gain per run, on the parameter's 0.1 dB grid from 0 to 24 dB, as the VST3 applies it per block.
    const float wanted = instance.controls[gainPort] != nullptr ? *instance.controls[gainPort] : 0.0f;
    const float gainDb = std::isfinite (wanted) ? std::round (std::clamp (wanted, 0.0f, 24.0f) * 10.0f) / 10.0f : 0.0f;
    instance.gainDb->store (gainDb);

    float* channels[2] {};
    for (int c = 0; c < instance.channels; ++c)
    {
        channels[c] = instance.audioOut[c];
        if (instance.audioIn[c] != instance.audioOut[c])
            std::copy_n (instance.audioIn[c], frames, instance.audioOut[c]);
    }
    juce::AudioBuffer<float> block (channels, instance.channels, (int) frames);
    const bool enabled = instance.controls[enabledPort] == nullptr || *instance.controls[enabledPort] > 0.5f;
    if (enabled)
        instance.processor->processBlock (block, instance.midi);
    else
        instance.processor->processBlockBypassed (block, instance.midi);

    const float values[4] { (float) instance.processor->getLatencySamples(), instance.processor->inputMeterDb.load(),
                            instance.processor->outputMeterDb.load(),
                            instance.processor->limiter.gainReductionDb.load() };
    for (int i = 0; i < 4; ++i)
        if (instance.outputs[i] != nullptr)
            *instance.outputs[i] = values[i];
}

void deactivate (LV2_Handle) {}

void cleanup (LV2_Handle handle)
{
    delete static_cast<Instance*> (handle);
    JuceRuntime::release();
}

const void* extensionData (const char*) { return nullptr; }

const LV2_Descriptor descriptors[] = {
    { "urn:pendlewicke:korvi:controls", instantiate, connectPort, activate, run, deactivate, cleanup, extensionData },
    { "urn:pendlewicke:korvi:controls-mono", instantiate, connectPort, activate, run, deactivate, cleanup, extensionData },
};
} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    return index < std::size (descriptors) ? &descriptors[index] : nullptr;
}

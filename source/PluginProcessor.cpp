#include "PluginProcessor.h"

#include "DspHelpers.h"
#include "PluginEditor.h"
#include "SavedStateCheck.h"

#include <algorithm>
#include <cmath>
#include <locale>
#include <optional>
#include <sstream>

namespace
{
const juce::String kGainId { "GAIN" };
constexpr float kMinGainDb = 0.0f;
constexpr float kMaxGainDb = 24.0f;
constexpr float kMeterFloorDb = -48.0f;
constexpr float kMeterCeilingDb = 24.0f;
constexpr double kMeterFallSeconds = 0.21;

// Reads a saved gain written by the parameter tree ("12.3"), independent of the host's locale.
// Anything that is not a finite number gives nothing.
std::optional<float> parseGainDb (const juce::String& text)
{
    std::istringstream stream (text.trim().toStdString());
    stream.imbue (std::locale::classic());
    double value = 0.0;
    stream >> value;
    if (stream.fail() || ! stream.eof() || ! std::isfinite (value))
        return std::nullopt;
    return static_cast<float> (value);
}

// Faulty samples (see isFaultySample) must neither poison the stages' state nor reach the output.
void silenceFaultySamples (juce::AudioBuffer<float>& buffer)
{
    if (buffer.hasBeenCleared())
        return;
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        float* samples = buffer.getWritePointer (channel);
        const int numSamples = buffer.getNumSamples();
        // One pass that the compiler runs on whole vectors, and a second only in the rare block that needs it.
        unsigned faulty = 0;
        for (int i = 0; i < numSamples; ++i)
            faulty |= isFaultySample (samples[i]) ? 1u : 0u;
        if (faulty != 0)
            for (int i = 0; i < numSamples; ++i)
                if (isFaultySample (samples[i]))
                    samples[i] = 0.0f;
    }
}
}

KorviAudioProcessor::KorviAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, juce::Identifier ("Parameters"), createParameterLayout())
{
    gainParameter = parameters.getRawParameterValue (kGainId);
}

KorviAudioProcessor::~KorviAudioProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout KorviAudioProcessor::createParameterLayout()
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> list;
    list.push_back (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { kGainId, 1 }, "Gain",
        juce::NormalisableRange<float> (kMinGainDb, kMaxGainDb, 0.1f, 1.0f, false), 0.0f,
        juce::AudioParameterFloatAttributes().withLabel ("dB")));
    return { list.begin(), list.end() };
}

const juce::String KorviAudioProcessor::getName() const { return "Korvi"; }

void KorviAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    currentSampleRate = sampleRate;
    preparedBlockSize = std::max (samplesPerBlock, 1);
    limiter.prepare (sampleRate, preparedBlockSize);
    lowCut.prepare (sampleRate, preparedBlockSize);
    const int latency = limiter.getLatencySamples() + lowCut.getLatencySamples();
    bypass.prepare (sampleRate, preparedBlockSize, latency);
    setLatencySamples (latency);
}

void KorviAudioProcessor::releaseResources()
{
    limiter.reset();
    lowCut.reset();
    bypass.reset();
}

void KorviAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    process (buffer, false);
}

// The host's bypass: the input delayed by the reported latency, faded in and out against the chain's output. The
// chain keeps running underneath, so that it is up to date when the bypass is switched off again.
void KorviAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    process (buffer, true);
}

void KorviAudioProcessor::process (juce::AudioBuffer<float>& buffer, bool bypassed)
{
    juce::ScopedNoDenormals noDenormals;
    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();

    const float inputPeak = buffer.getMagnitude (0, numSamples);
    const float gain = juce::Decibels::decibelsToGain (gainParameter->load());

    // Some hosts send blocks longer than they announced; the stages only ever see the prepared size. Before the
    // first prepareToPlay there is nothing to run them with.
    if (preparedBlockSize > 0 && numSamples > 0 && numChannels > 0)
    {
        // LIMITING shows the deepest reduction of the host's whole block, not of its last chunk.
        float deepestReductionDb = 0.0f;
        for (int start = 0; start < numSamples; start += preparedBlockSize)
        {
            // Refers to the caller's channels; up to two channel pointers fit the buffer's own storage, so no
            // allocation.
            juce::AudioBuffer<float> chunk (buffer.getArrayOfWritePointers(), numChannels, start,
                                            std::min (preparedBlockSize, numSamples - start));
            bypass.capture (chunk);
            applyGain (chunk, gain);
            processChunk (chunk);
            deepestReductionDb = std::min (deepestReductionDb, limiter.gainReductionDb.load (std::memory_order_relaxed));
            bypass.mix (chunk, bypassed);
        }
        limiter.gainReductionDb.store (bypassed ? 0.0f : deepestReductionDb, std::memory_order_relaxed);
    }
    else if (bypassed)
    {
        silenceFaultySamples (buffer);
    }
    else
    {
        applyGain (buffer, gain);
    }

    const float outputPeak = buffer.getMagnitude (0, numSamples);

    const auto fallSamples = static_cast<float> (currentSampleRate * kMeterFallSeconds);
    const float coefficient = 1.0f - std::exp (-static_cast<float> (numSamples) / fallSamples);
    updateMeter (inputMeterDb, inputPeak, coefficient);
    updateMeter (outputMeterDb, outputPeak, coefficient);
}

// The gain as one constant factor, then faulty samples silenced, so that the chain never sees them.
void KorviAudioProcessor::applyGain (juce::AudioBuffer<float>& buffer, float gain)
{
    if (std::abs (gain - 1.0f) > 1.0e-6f)
        buffer.applyGain (gain);
    silenceFaultySamples (buffer);
}

void KorviAudioProcessor::processChunk (juce::AudioBuffer<float>& chunk)
{
    const int numSamples = chunk.getNumSamples();
    float* left = chunk.getWritePointer (0);
    float* right = chunk.getNumChannels() > 1 ? chunk.getWritePointer (1) : left;
    lowCut.process (left, right, numSamples, std::min (chunk.getNumChannels(), 2));
    limiter.process (chunk);
}

void KorviAudioProcessor::updateMeter (std::atomic<float>& meter, float peak, float coefficient)
{
    const float level = std::clamp (gainToMeterDb (peak), kMeterFloorDb, kMeterCeilingDb);
    const float current = meter.load (std::memory_order_relaxed);
    const float next = level > current ? level : current + (level - current) * coefficient;
    meter.store (std::clamp (next, kMeterFloorDb, kMeterCeilingDb), std::memory_order_relaxed);
}

double KorviAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool KorviAudioProcessor::acceptsMidi() const { return false; }
bool KorviAudioProcessor::producesMidi() const { return false; }
bool KorviAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* KorviAudioProcessor::createEditor() { return new KorviAudioProcessorEditor (*this); }

bool KorviAudioProcessor::hasEditor() const { return true; }
int KorviAudioProcessor::getNumPrograms() { return 1; }
int KorviAudioProcessor::getCurrentProgram() { return 0; }
void KorviAudioProcessor::setCurrentProgram (int) {}

// Hosts list the one program by this name, and VST3 validators reject a program without one.
const juce::String KorviAudioProcessor::getProgramName (int) { return "Default"; }
void KorviAudioProcessor::changeProgramName (int, const juce::String&) {}

void KorviAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = parameters.copyState();
    if (! state.isValid())
        return;
    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void KorviAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (! SavedStateCheck::isReadable (data, sizeInBytes))
        return;
    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (parameters.state.getType()))
        return;
    auto state = juce::ValueTree::fromXml (*xml);
    sanitiseRestoredGain (state);
    parameters.replaceState (state);
}

// A saved gain outside the range is brought into it; one that is not a number keeps the gain as it is. An element
// that repeats its value attribute gives the tree the value twice, and the framework reads one here and another
// there: the first one counts, and the gain is left with that one only.
void KorviAudioProcessor::sanitiseRestoredGain (juce::ValueTree& state) const
{
    for (auto param : state)
    {
        if (param.getProperty ("id").toString() != kGainId || ! param.hasProperty ("value"))
            continue;
        const auto restored = parseGainDb (param.getProperty ("value").toString());
        const float gainDb = restored ? std::clamp (*restored, kMinGainDb, kMaxGainDb) : gainParameter->load();
        while (param.hasProperty ("value"))
            param.removeProperty ("value", nullptr);
        param.setProperty ("value", gainDb, nullptr);
    }
}

bool KorviAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    if (in != out)
        return false;
    return out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new KorviAudioProcessor(); }

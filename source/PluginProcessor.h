/*
 * Wraps the gain stage, the adaptive low-cut and the look-ahead limiter into one audio processor
 * with a single GAIN parameter in dB. Each host block is cut into chunks no longer than the size
 * prepareToPlay was given, and each chunk passes through bypass capture, gain, both stages and the
 * bypass crossfade. The audio thread writes the public meter atomics with relaxed stores, and
 * other threads such as the editor only read them. Saved state must pass SavedStateCheck before it
 * is decoded, and the restored gain is clamped to 0 to 24 dB.
 */
#pragma once

#include "AdaptiveLowCut.h"
#include "BypassCrossfade.h"
#include "LookAheadLimiter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

class KorviAudioProcessor : public juce::AudioProcessor
{
public:
    KorviAudioProcessor();
    ~KorviAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    juce::AudioProcessorValueTreeState parameters;
    // Points into the parameter tree's own value, set once in the constructor and read once per
    // block.
    std::atomic<float>* gainParameter = nullptr;
    LookAheadLimiter limiter;
    AdaptiveLowCut lowCut;

    // INPUT and OUTPUT meter values in dB (-48 to +24), written at the end of every block.
    std::atomic<float> inputMeterDb { -48.0f };
    std::atomic<float> outputMeterDb { -48.0f };

private:
    // The one path that processBlock and processBlockBypassed share; it runs the chain in both
    // cases, and only the bypass mix and the LIMITING reading differ.
    void process (juce::AudioBuffer<float>& buffer, bool bypassed);
    static void applyGain (juce::AudioBuffer<float>& buffer, float gain);
    void processChunk (juce::AudioBuffer<float>& chunk);
    static void updateMeter (std::atomic<float>& meter, float peak, float coefficient);
    void sanitiseRestoredGain (juce::ValueTree& state) const;

    BypassCrossfade bypass;
    // Only sets the meters' fall time: at 48 kHz it is 10080 samples, so a 512-sample block moves
    // a falling meter 1 - exp(-512/10080), about 5 %, of the way down.
    double currentSampleRate = 48000.0;
    // Zero until prepareToPlay runs, which keeps process from calling stages that have no buffers
    // yet.
    int preparedBlockSize = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KorviAudioProcessor)
};

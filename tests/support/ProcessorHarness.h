#pragma once

#include "PluginProcessor.h"
#include "TestSignals.h"

namespace korvi::test
{
inline void setGainDb (KorviAudioProcessor& processor, float gainDb)
{
    auto* parameter = processor.parameters.getParameter ("GAIN");
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (gainDb));
}

// A processor as a host sets it up: layout chosen, prepared, gain set.
struct PreparedProcessor
{
    PreparedProcessor (double sampleRate, int blockSize, int channels = 2, float gainDb = 0.0f)
    {
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        processor.setBusesLayout (layout);
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
        setGainDb (processor, gainDb);
    }

    void process (juce::AudioBuffer<float>& buffer) { processor.processBlock (buffer, midi); }

    // Runs the whole signal through in consecutive blocks of the given sizes (the last size repeats).
    void processInBlocks (juce::AudioBuffer<float>& signal, std::initializer_list<int> blockSizes)
    {
        korvi::test::processInBlocks (signal, blockSizes, [this] (auto& block) { process (block); });
    }

    KorviAudioProcessor processor;
    juce::MidiBuffer midi;
};
} // namespace korvi::test

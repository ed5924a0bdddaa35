#include "ChainRenderer.h"

#include "PluginProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

RenderedAudio renderThroughChain (const juce::AudioBuffer<float>& input, double sampleRate, float gainDb,
                                  std::atomic<std::int64_t>* framesDone, int blockSize)
{
    std::unique_ptr<juce::AudioProcessor> plugin (createPluginFilter());
    auto& processor = dynamic_cast<KorviAudioProcessor&> (*plugin);

    const int channels = input.getNumChannels();
    const auto layout = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    processor.setBusesLayout ({ { layout }, { layout } });
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
    auto* gain = processor.parameters.getParameter ("GAIN");
    gain->setValueNotifyingHost (gain->convertTo0to1 (gainDb));

    const int length = input.getNumSamples();
    const int latency = processor.getLatencySamples();
    RenderedAudio rendered;
    rendered.audio.setSize (channels, length);

    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;
    // Position in the stream of input followed by latency's worth of silence; output sample k of the stream
    // belongs to input sample k - latency.
    for (int start = 0; start < length + latency; start += blockSize)
    {
        const int n = std::min (blockSize, length + latency - start);
        block.setSize (channels, n, false, false, true);
        block.clear();
        for (int c = 0; c < channels; ++c)
            if (start < length)
                block.copyFrom (c, 0, input, c, start, std::min (n, length - start));

        processor.processBlock (block, midi);
        rendered.deepestLimitingDb = std::min (rendered.deepestLimitingDb, processor.limiter.gainReductionDb.load());

        const int firstKept = std::max (start, latency);
        for (int c = 0; c < channels; ++c)
            if (firstKept < start + n)
                rendered.audio.copyFrom (c, firstKept - latency, block, c, firstKept - start, start + n - firstKept);
        if (framesDone != nullptr)
            *framesDone += n;
    }
    processor.releaseResources();
    return rendered;
}

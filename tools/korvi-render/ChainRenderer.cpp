/*
 * Drives one offline pass through the plug-in. A fresh processor from the plug-in's factory is set
 * up for the source's channels, rate and gain. Blocks are then read, handed to the input sink when
 * one is given, processed in place, and passed on trimmed so that the output lines up with the
 * input. After the source ends, latency's worth of silence is fed through to flush the chain, and
 * the first latency samples of the output are dropped.
 */
#include "ChainRenderer.h"

#include "PluginProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

RenderPass renderThroughChain (AudioSource& source, float gainDb, const BlockSink& output,
                               std::atomic<std::int64_t>* framesDone, int blockSize, const BlockSink& input)
{
    RenderPass pass;
    pass.error = source.rewind();
    if (! pass.error.empty())
        return pass;

    // dynamic_cast to a reference throws std::bad_cast if the factory makes some other processor.
    std::unique_ptr<juce::AudioProcessor> plugin (createPluginFilter());
    auto& processor = dynamic_cast<KorviAudioProcessor&> (*plugin);
    const int channels = source.channels();
    // One channel runs mono; any other count is laid out stereo.
    const auto layout = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    processor.setBusesLayout ({ { layout }, { layout } });
    processor.setRateAndBufferSizeDetails (source.sampleRate(), blockSize);
    processor.prepareToPlay (source.sampleRate(), blockSize);
    auto* gain = processor.parameters.getParameter ("GAIN");
    // The parameter takes a normalised value, so the gain in dB is converted through the
    // parameter's own range.
    gain->setValueNotifyingHost (gain->convertTo0to1 (gainDb));

    const int latency = processor.getLatencySamples();
    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;
    // Position in the stream of input followed by latency's worth of silence; output sample k of the stream
    // belongs to input sample k - latency.
    std::int64_t position = 0;
    std::int64_t silenceLeft = latency;
    bool inputEnded = false;
    for (;;)
    {
        int n = 0;
        if (! inputEnded)
        {
            n = source.read (block);
            if (n < 0)
            {
                pass.error = "cannot read all of it: " + source.error();
                break;
            }
            // A read of 0 marks the end; from then on only silence is processed.
            inputEnded = n == 0;
            pass.frames += n;
            if (input && n > 0)
                input (block, 0, n, 0.0f);
        }
        if (inputEnded)
        {
            // With zero latency the loop ends on the first empty read.
            if (silenceLeft == 0)
                break;
            n = (int) std::min<std::int64_t> (blockSize, silenceLeft);
            block.clear (0, n);
            silenceLeft -= n;
        }

        // A view over the first n samples that shares block's memory, so a short last block is
        // processed at its own length.
        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), channels, 0, n);
        processor.processBlock (view, midi);
        const float limitingDb = processor.limiter.gainReductionDb.load();
        pass.deepestLimitingDb = std::min (pass.deepestLimitingDb, limitingDb);

        // Example: with latency 100 and block size 4096, the first block gives output from sample
        // 100 on, 3996 frames. After the input ends, 100 frames of silence give the last 100, so
        // the output totals the input's length.
        const std::int64_t firstKept = std::max<std::int64_t> (position, latency);
        if (firstKept < position + n)
            output (view, (int) (firstKept - position), (int) (position + n - firstKept), limitingDb);
        position += n;
        // Silence frames are counted too, so a pass's progress totals its input frames plus
        // latency.
        if (framesDone != nullptr)
            *framesDone += n;
    }
    processor.releaseResources();
    return pass;
}

std::string unsupportedSampleRate (double sampleRate)
{
    // Both limits are inclusive.
    if (sampleRate >= kLowestSampleRate && sampleRate <= kHighestSampleRate)
        return {};
    const auto hz = [] (double rate) { return juce::String (rate).toStdString(); };
    return "sample rate " + hz (sampleRate) + " Hz is outside the " + hz (kLowestSampleRate) + " to "
        + hz (kHighestSampleRate) + " Hz Korvi works at";
}

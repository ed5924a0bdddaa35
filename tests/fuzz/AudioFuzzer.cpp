// Arbitrary bytes as a host session: sample rates, re-prepares, block sizes, gain, channel count, bypass switches
// and the samples themselves, NaN, infinities and absurd values included. Whatever comes in, every output sample is
// a number, the meters stay in their ranges, the audio path allocates nothing, and while never bypassed no output
// sample exceeds the ceiling.
#include "PluginProcessor.h"

#include <juce_events/juce_events.h>
#include <sanitizer/allocator_interface.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
constexpr float kCeiling = 0.9885531f; // -0.1 dBFS
constexpr double kRates[] = { 8000.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0, 384000.0 };

void check (bool condition, const char* what)
{
    if (! condition)
    {
        std::fprintf (stderr, "audio fuzzer: %s\n", what);
        std::abort();
    }
}

// Reads the input front to back; past its end, zeros.
struct Reader
{
    const uint8_t* data;
    size_t size;
    size_t position = 0;

    uint8_t byte() { return position < size ? data[position++] : 0; }

    float sample()
    {
        uint8_t bytes[4] { byte(), byte(), byte(), byte() };
        float value;
        std::memcpy (&value, bytes, sizeof value);
        return value;
    }

    bool done() const { return position >= size; }
};

// The sanitizer's allocator reports every allocation; the ones made while the audio path runs are counted.
thread_local bool onTheAudioPath = false;
thread_local long audioPathAllocations = 0;

void noteAllocation (const volatile void*, size_t)
{
    if (onTheAudioPath)
        ++audioPathAllocations;
}

void noteRelease (const volatile void*) {}

void prepare (KorviAudioProcessor& processor, double rate, int blockSize)
{
    processor.setRateAndBufferSizeDetails (rate, blockSize);
    processor.prepareToPlay (rate, blockSize);
}
} // namespace

// The parameter tree needs the framework's message manager. It stays up until the process ends: shutting it down
// from a static destructor would run after the framework's own statics are gone.
extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    juce::initialiseJuce_GUI();
    __sanitizer_install_malloc_and_free_hooks (noteAllocation, noteRelease);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    Reader in { data, size };
    const auto nextRate = [&in] { return kRates[in.byte() % std::size (kRates)]; };
    const auto nextPreparedBlock = [&in] { return 1 + (in.byte() | (in.byte() << 8)) % 4096; };
    const int channels = 1 + in.byte() % 2;
    const uint8_t bypassPattern = in.byte();

    KorviAudioProcessor processor;
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    check (processor.setBusesLayout (layout), "layout refused");
    prepare (processor, nextRate(), nextPreparedBlock());

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> block (channels, 8192);
    for (int call = 0; ! in.done() && call < 64; ++call)
    {
        const uint8_t action = in.byte();
        if (action == 0xff)
            prepare (processor, nextRate(), nextPreparedBlock());
        // Hosts now and then send empty blocks, or longer ones than they announced.
        const int n = std::min (8192, in.byte() * 16 + action % 16);
        processor.parameters.getParameter ("GAIN")->setValueNotifyingHost ((float) in.byte() / 255.0f);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                block.setSample (c, i, in.sample());

        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), channels, 0, n);
        const bool bypassed = ((bypassPattern >> (call % 8)) & 1) != 0;
        audioPathAllocations = 0;
        onTheAudioPath = true;
        if (bypassed)
            processor.processBlockBypassed (view, midi);
        else
            processor.processBlock (view, midi);
        onTheAudioPath = false;
        check (audioPathAllocations == 0, "the audio path allocated");

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
            {
                const float y = view.getSample (c, i);
                check (std::isfinite (y), "an output sample is not a number");
                if (bypassPattern == 0)
                    check (std::abs (y) <= kCeiling, "an output sample is above the ceiling");
            }
        for (const auto* meter : { &processor.inputMeterDb, &processor.outputMeterDb })
            check (meter->load() >= -48.0f && meter->load() <= 24.0f, "a meter left its range");
        const float limiting = processor.limiter.gainReductionDb.load();
        check (limiting >= -48.0f && limiting <= 0.0f, "the limiting meter left its range");
    }
    return 0;
}

// Arbitrary bytes as a saved state. Whatever a host or a damaged session hands over, the gain stays a number in
// range, whatever state the plug-in then saves restores to exactly that gain, and the plug-in then plays.
#include "PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
float gainOf (KorviAudioProcessor& processor) { return processor.gainParameter->load(); }

void check (bool condition, const char* what)
{
    if (! condition)
    {
        std::fprintf (stderr, "state fuzzer: %s\n", what);
        std::abort();
    }
}

// The framework's block: a magic number, the text's length, the text and a zero byte.
juce::MemoryBlock framed (const uint8_t* text, size_t size)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    out.writeInt ((int) size);
    out.write (text, size);
    out.writeByte (0);
    return block;
}
} // namespace

// The parameter tree needs the framework's message manager. It stays up until the process ends: shutting it down
// from a static destructor would run after the framework's own statics are gone.
extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    juce::initialiseJuce_GUI();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    KorviAudioProcessor processor;
    processor.parameters.getParameter ("GAIN")->setValueNotifyingHost (0.25f); // 6 dB
    // Half the inputs go in raw, half as text inside a well-formed block, so that the XML reader is reached too.
    if (size > 0 && (data[0] & 1) != 0)
    {
        const auto block = framed (data + 1, size - 1);
        processor.setStateInformation (block.getData(), (int) block.getSize());
    }
    else
    {
        processor.setStateInformation (data, (int) size);
    }

    const float gainDb = gainOf (processor);
    check (std::isfinite (gainDb) && gainDb >= 0.0f && gainDb <= 24.0f, "restored gain is not a number from 0 to 24 dB");

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    KorviAudioProcessor restored;
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    check (gainOf (restored) == gainDb, "the saved state does not restore the same gain");

    processor.setRateAndBufferSizeDetails (48000.0, 256);
    processor.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> block (2, 256);
    for (int i = 0; i < block.getNumSamples(); ++i)
        block.setSample (i % 2, i, std::sin (0.05f * (float) i));
    juce::MidiBuffer midi;
    processor.processBlock (block, midi);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < block.getNumSamples(); ++i)
            check (std::isfinite (block.getSample (c, i)), "an output sample is not a number");
    return 0;
}

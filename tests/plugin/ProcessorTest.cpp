/*
 * Tests the processor's fixed answers to the host, the shape of its single gain parameter, which
 * bus layouts it accepts, and how it saves and restores state. Two helpers build state blocks. One
 * goes through the framework's XML encoder and the other frames raw text, so both well-formed and
 * malformed states reach setStateInformation. Every test reads the result back through
 * gainParameter. The state tests cover a full round trip, rejection of foreign, noisy, truncated
 * and fuzzed blocks with the gain left untouched, and clamping of restored values to the
 * parameter's range.
 */
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace
{
using Set = juce::AudioChannelSet;
using korvi::test::setGainDb;

// Reads the gain in dB straight from the processor's gainParameter, so tests see the value the
// processor itself uses rather than the host-facing normalised value.
float gainDbOf (KorviAudioProcessor& processor) { return processor.gainParameter->load(); }

// Builds the state as a string attribute, so that values that are not numbers, such as "loud" or
// "", can be saved and fed back.
juce::MemoryBlock stateWithGainValue (const juce::String& value)
{
    juce::XmlElement root ("Parameters");
    auto* param = root.createNewChildElement ("PARAM");
    param->setAttribute ("id", "GAIN");
    param->setAttribute ("value", value);
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (root, block);
    return block;
}

// A saved state's text as it stands, in the framework's binary block.
juce::MemoryBlock framedText (const std::string& text)
{
    // Passing false starts the stream at the beginning of the empty block instead of appending to
    // it.
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    // The length counts only the text; the closing zero byte written after it is not included.
    out.writeInt ((int) text.size());
    out.write (text.data(), text.size());
    out.writeByte (0);
    // Flushing before returning makes the block hold every byte written.
    out.flush();
    return block;
}
} // namespace

// The meters start at -48 dB, their floor, before any audio has been processed.
TEST (Processor, AnswersTheHostsConstantQuestions)
{
    KorviAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "Korvi");
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "Default");
    EXPECT_EQ (processor.inputMeterDb.load(), -48.0f);
    EXPECT_EQ (processor.outputMeterDb.load(), -48.0f);
    EXPECT_EQ (processor.getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
}

// The range is linear (skew 1) from 0 to 24 dB in 0.1 dB steps and defaults to 0 dB; it is the
// processor's only parameter.
TEST (Processor, GainParameterIsZeroToTwentyFourDecibelsInTenthSteps)
{
    KorviAudioProcessor processor;
    auto* gain = dynamic_cast<juce::AudioParameterFloat*> (processor.parameters.getParameter ("GAIN"));
    ASSERT_NE (gain, nullptr);
    EXPECT_EQ (gain->getName (32), "Gain");
    EXPECT_EQ (gain->getLabel(), "dB");
    EXPECT_EQ (gain->getVersionHint(), 1);
    EXPECT_EQ (gain->range.start, 0.0f);
    EXPECT_EQ (gain->range.end, 24.0f);
    EXPECT_EQ (gain->range.interval, 0.1f);
    EXPECT_EQ (gain->range.skew, 1.0f);
    EXPECT_EQ (gain->get(), 0.0f);
    EXPECT_EQ (gainDbOf (processor), 0.0f);
    EXPECT_TRUE (gain->isAutomatable());
    EXPECT_EQ (processor.getParameters().size(), 1);
}

// Only matching mono/mono and stereo/stereo layouts are accepted; mixed widths, a disabled side
// and 5.1 are all refused.
TEST (Processor, AcceptsExactlyMonoAndStereoOnBothSides)
{
    KorviAudioProcessor processor;
    struct Row
    {
        Set in;
        Set out;
        bool accepted;
    };
    const Row rows[] = {
        { Set::mono(), Set::mono(), true },          { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), false },       { Set::stereo(), Set::mono(), false },
        { Set::disabled(), Set::stereo(), false },   { Set::stereo(), Set::disabled(), false },
        { Set::disabled(), Set::disabled(), false }, { Set::create5point1(), Set::create5point1(), false },
    };
    for (const auto& row : rows)
    {
        // Names the failing row by its layouts, since the loop otherwise reports every row at the
        // same line.
        SCOPED_TRACE ((row.in.getDescription() + " -> " + row.out.getDescription()).toStdString());
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (row.in);
        layout.outputBuses.add (row.out);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), row.accepted);
    }
}

TEST (Processor, StateRoundTripsTheGainInTheFrameworksXmlBlock)
{
    KorviAudioProcessor source;
    setGainDb (source, 12.3f);
    juce::MemoryBlock state;
    source.getStateInformation (state);

    // A state longer than 8 bytes holds more than a two-int header, so there is text to parse.
    ASSERT_GT (state.getSize(), 8u);
    EXPECT_EQ (std::memcmp (state.getData(), "VC2!", 4), 0);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Parameters");
    ASSERT_NE (xml->getChildByAttribute ("id", "GAIN"), nullptr);
    // The value is stored as text, so 12.3f comes back within a small tolerance rather than
    // exactly.
    EXPECT_NEAR (xml->getChildByAttribute ("id", "GAIN")->getDoubleAttribute ("value"), 12.3, 1.0e-5);

    KorviAudioProcessor restored;
    restored.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_FLOAT_EQ (gainDbOf (restored), 12.3f);

    // Without the closing zero byte the text is still whole, and nothing past the block is read (the sanitizer
    // build sees the block's exact allocation).
    const std::vector<char> withoutZero (static_cast<const char*> (state.getData()),
                                         static_cast<const char*> (state.getData()) + state.getSize() - 1);
    KorviAudioProcessor trimmed;
    trimmed.setStateInformation (withoutZero.data(), (int) withoutZero.size());
    EXPECT_FLOAT_EQ (gainDbOf (trimmed), 12.3f);
}

TEST (Processor, UnusableStateLeavesTheGainAsItWas)
{
    KorviAudioProcessor processor;
    setGainDb (processor, 7.5f);
    juce::MemoryBlock good;
    processor.getStateInformation (good);

    // A well-formed block whose root tag is "Preset" rather than "Parameters"; it must be refused
    // even though its GAIN child holds a usable 20.
    juce::XmlElement foreign ("Preset");
    foreign.createNewChildElement ("PARAM")->setAttribute ("id", "GAIN");
    foreign.getChildElement (0)->setAttribute ("value", 20.0);
    juce::MemoryBlock foreignBlock;
    juce::AudioProcessor::copyXmlToBinary (foreign, foreignBlock);

    // A fixed seed keeps the noise block the same on every run.
    std::mt19937 random (99);
    juce::MemoryBlock noise (300);
    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = (char) random();

    // The gain is moved from the saved 7.5 to 3 dB, so a wrongly accepted restore would show up as
    // 7.5 or 20 instead of 3.
    setGainDb (processor, 3.0f);
    processor.setStateInformation (foreignBlock.getData(), (int) foreignBlock.getSize());
    EXPECT_FLOAT_EQ (gainDbOf (processor), 3.0f);
    processor.setStateInformation (noise.getData(), (int) noise.getSize());
    EXPECT_FLOAT_EQ (gainDbOf (processor), 3.0f);
    // Truncations of a good state: empty, inside the header (4), just past it (9), half the text,
    // and the whole block minus its zero byte and the text's last character.
    for (size_t length : { size_t (0), size_t (4), size_t (9), good.getSize() / 2, good.getSize() - 2 })
    {
        SCOPED_TRACE (length);
        processor.setStateInformation (good.getData(), (int) length);
        EXPECT_FLOAT_EQ (gainDbOf (processor), 3.0f);
    }

    // Found by fuzzing: text that is not UTF-8 (the framework's XML reader would read past its end), and a
    // processing instruction followed by text inside an element (it would never return).
    for (const std::string& text : { std::string ("<?xml v=\"\xff\xff\xff\xff\xff\"?>\n<<?x"),
                                     std::string ("<?\xea\xea\xea\xea\xea\xea\xea\xea\xea\xeaxml v=\"1\"?>\n<</x"),
                                     std::string ("<Parameters><PARAM id=\"GAIN\" value=\"20\xf8\"/></Parameters>"),
                                     std::string ("<Parameters><?x?>text<PARAM id=\"GAIN\" value=\"20\"/></Parameters>"),
                                     std::string ("<?xml version=\"1.0\"?>\n<Parameters>\n  <?pi?> t</Parameters>") })
    {
        // Frames the text directly, so malformed XML reaches the processor without being rewritten
        // by the XML encoder.
        const auto block = framedText (text);
        processor.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_FLOAT_EQ (gainDbOf (processor), 3.0f);
    }
}

// Values above 24 dB clamp to 24, values below 0 clamp to 0, and nan, inf, words and the empty
// string keep the current 6 dB. Surrounding spaces are accepted, so " 18.4 " gives 18.4.
TEST (Processor, RestoredGainIsBroughtIntoRangeAndNotANumberKeepsTheGain)
{
    struct Row
    {
        const char* saved;
        float expectedDb;
    };
    const Row rows[] = {
        { "30", 24.0f }, { "-5", 0.0f },   { "1e9", 24.0f }, { "nan", 6.0f },     { "NaN", 6.0f },
        { "inf", 6.0f }, { "loud", 6.0f }, { "", 6.0f },     { " 18.4 ", 18.4f },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.saved);
        KorviAudioProcessor processor;
        setGainDb (processor, 6.0f);
        const auto block = stateWithGainValue (row.saved);
        processor.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_FLOAT_EQ (gainDbOf (processor), row.expectedDb);

        // Saving again shows that the clamped value is stored in the parameter itself and not just
        // read leniently.
        juce::MemoryBlock saved;
        processor.getStateInformation (saved);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        ASSERT_NE (xml, nullptr);
        EXPECT_NEAR (xml->getChildByAttribute ("id", "GAIN")->getDoubleAttribute ("value"), row.expectedDb, 1.0e-5);
    }

    // A repeated attribute (found by fuzzing): the first one counts, and the state saved then restores the same.
    for (const auto& [text, expectedDb] : { std::pair<std::string, float> { "value=\"99\" value=\"-7\"", 24.0f },
                                            { "value=\"12.3IN\" value=\"12.3\"", 6.0f } })
    {
        // With "99" then "-7" the first value clamps to 24. With "12.3IN" then "12.3" the first
        // value does not parse, so the gain stays at 6 even though the second is valid.
        SCOPED_TRACE (text);
        KorviAudioProcessor processor;
        setGainDb (processor, 6.0f);
        const auto repeated = framedText ("<Parameters><PARAM id=\"GAIN\" " + text + "/></Parameters>");
        processor.setStateInformation (repeated.getData(), (int) repeated.getSize());
        EXPECT_FLOAT_EQ (gainDbOf (processor), expectedDb);

        juce::MemoryBlock saved;
        processor.getStateInformation (saved);
        // A second processor restored from the re-saved state must land on the same value.
        KorviAudioProcessor restored;
        restored.setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_FLOAT_EQ (gainDbOf (restored), expectedDb);
    }
}

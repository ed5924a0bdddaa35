#pragma once

#include "AnalogKnob.h"
#include "NeedleMeter.h"
#include "PluginProcessor.h"

// The plug-in window: a burgundy chassis with brushed grain and four screws, the title, the gain knob and the
// INPUT, LIMITING and OUTPUT needle meters, which a 30 Hz timer feeds from the processor.
class KorviAudioProcessorEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit KorviAudioProcessorEditor (KorviAudioProcessor& p);
    ~KorviAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // The grain's per-row random number: a PCG hash, so the texture is the same on every paint.
    static juce::uint32 grainHash (juce::uint32 row);

    juce::Slider& getGainKnob() { return gainKnob; }
    NeedleMeter& getInputMeter() { return inputMeter; }
    NeedleMeter& getOutputMeter() { return outputMeter; }
    NeedleMeter& getLimitingMeter() { return limitingMeter; }

private:
    void timerCallback() override;
    void drawChassis (juce::Graphics& g, juce::Rectangle<float> r);
    void drawScrews (juce::Graphics& g, juce::Rectangle<float> r);

    KorviAudioProcessor& processorRef;
    AnalogKnobLookAndFeel knobLookAndFeel;
    juce::Slider gainKnob;
    NeedleMeter inputMeter { NeedleMeter::Level };
    NeedleMeter outputMeter { NeedleMeter::Level };
    NeedleMeter limitingMeter { NeedleMeter::GainReduction };
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> gainAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KorviAudioProcessorEditor)
};

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Paints a rotary slider as a dark analogue knob on a soft shadow, with a shaded rim, a raised cap, a light
// pointer and a scale of 13 ticks labelled 0 to 24; labels as plain cream text.
class AnalogKnobLookAndFeel : public juce::LookAndFeel_V4
{
public:
    AnalogKnobLookAndFeel();
    ~AnalogKnobLookAndFeel() override = default;

    void drawLabel (juce::Graphics& g, juce::Label& label) override;
    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

    struct Geometry
    {
        juce::Point<float> centre;
        float radius;
    };

    // The knob sits 24 px below the centre of its area, at most 45 px in radius.
    static Geometry geometryFor (int x, int y, int width, int height);
};

/*
 * Tests the analog knob look-and-feel by rendering sliders and labels into images with the shared
 * render helper and probing single pixels or counting inked ones in small boxes. The Knob fixture
 * sets a slider up like the editor's gain knob: 0 to 24 in steps of 0.1 over a 270 degree sweep.
 * The along helper turns the sweep's angles into pixel positions so that the expected pointer,
 * tick and label spots can be computed rather than hard-coded. Each fixture detaches the
 * look-and-feel before the object using it goes away.
 */
#include "AnalogKnob.h"
#include "Rendering.h"

#include <gtest/gtest.h>

using korvi::test::brightness;
using korvi::test::render;

namespace
{
constexpr float kStart = juce::MathConstants<float>::pi * 1.25f;
constexpr float kEnd = juce::MathConstants<float>::pi * 2.75f;

struct Knob
{
    explicit Knob (double value)
    {
        slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        slider.setRange (0.0, 24.0, 0.1);
        slider.setRotaryParameters (kStart, kEnd, true);
        slider.setValue (value, juce::dontSendNotification);
        slider.setLookAndFeel (&lookAndFeel);
        slider.setSize (190, 168);
    }
    // Runs before the members are destroyed, so the slider never points at a look-and-feel that is
    // gone.
    ~Knob() { slider.setLookAndFeel (nullptr); }

    AnalogKnobLookAndFeel lookAndFeel;
    juce::Slider slider;
};

juce::Point<float> along (juce::Point<float> centre, float distance, float angle)
{
    // x grows with sin and y falls with cos because screen y runs downwards.
    return { centre.x + distance * std::sin (angle), centre.y - distance * std::cos (angle) };
}
} // namespace

TEST (AnalogKnob, SitsBelowTheCentreOfItsAreaAtMostFortyFivePixelsInRadius)
{
    struct Row
    {
        juce::Rectangle<int> area;
        juce::Point<float> centre;
        float radius;
    };
    // In every row the expected centre is 24 px below the middle of the area. The radius is 0.38
    // of the shorter side, capped at 45: 168 × 0.38 = 63.84 is capped, and 50 × 0.38 = 19.
    const Row rows[] = {
        { { 0, 0, 190, 168 }, { 95.0f, 108.0f }, 45.0f }, // the editor's knob: 168 * 0.38 is capped
        { { 0, 0, 400, 400 }, { 200.0f, 224.0f }, 45.0f }, // never larger
        { { 10, 20, 50, 80 }, { 35.0f, 84.0f }, 19.0f }, // smaller areas scale with the shorter side
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.area.toString());
        const auto geometry = AnalogKnobLookAndFeel::geometryFor (row.area.getX(), row.area.getY(), row.area.getWidth(),
                                                                  row.area.getHeight());
        EXPECT_EQ (geometry.centre, row.centre);
        EXPECT_FLOAT_EQ (geometry.radius, row.radius);
    }
}

// At 0, 12 and 24 dB the light pointer lies along the "0", "12" and "24" ticks, and only there.
TEST (AnalogKnob, PointerLiesAlongTheTickOfItsValue)
{
    const juce::Point<float> centre { 95.0f, 108.0f };
    // 12 dB is half of the 0 to 24 range, so its angle is halfway through the sweep, straight up.
    const std::pair<double, float> rows[] = { { 0.0, kStart }, { 12.0, (kStart + kEnd) / 2.0f }, { 24.0, kEnd } };
    for (const auto& [value, angle] : rows)
    {
        SCOPED_TRACE (value);
        Knob knob (value);
        const auto image = render (knob.slider);
        for (const auto& [otherValue, otherAngle] : rows)
        {
            // The pointer is probed 0.45 × 45 = 20.25 px out from the centre, inside the knob's 45
            // px radius.
            const auto probe = along (centre, 0.45f * 45.0f, otherAngle);
            const float pixel = brightness (image.getPixelAt ((int) probe.x, (int) probe.y));
            if (otherValue == value)
                EXPECT_GT (pixel, 0.6f) << "pointer expected at " << otherValue;
            else
                EXPECT_LT (pixel, 0.35f) << "no pointer expected at " << otherValue;
        }
        // The major ticks run from radius 53 to 63 along the same angle.
        const auto tick = along (centre, 58.0f, angle);
        // Alpha is used here, not brightness, because the ticks are drawn onto a transparent
        // background.
        EXPECT_GT (image.getPixelAt ((int) std::round (tick.x), (int) std::round (tick.y)).getAlpha(), 100);
    }
}

TEST (AnalogKnob, ScaleLabelsStandAroundTheKnob)
{
    Knob knob (0.0);
    const auto image = render (knob.slider);
    // Counts the pixels in a box with alpha above 60, which ignores faint antialiasing fringes.
    auto inked = [&] (juce::Rectangle<int> box) {
        int count = 0;
        for (int y = box.getY(); y < box.getBottom(); ++y)
            for (int x = box.getX(); x < box.getRight(); ++x)
                count += image.getPixelAt (x, y).getAlpha() > 60;
        return count;
    };
    // The box spans x 79 to 110, centred on the knob's x of 95.
    EXPECT_GT (inked ({ 79, 29, 32, 12 }), 10); // "12" straight above the centre
    const juce::Point<float> centre { 95.0f, 108.0f };
    for (float angle : { kStart, kEnd })
    {
        // Labels sit 73 px out along the end angles, beyond the ticks' outer end at 63 px; the box
        // is 32 × 12, centred there.
        const auto c = along (centre, 73.0f, angle);
        EXPECT_GT (inked ({ (int) c.x - 16, (int) c.y - 6, 32, 12 }), 5);
    }
    EXPECT_EQ (inked ({ 40, 20, 20, 12 }), 0); // nothing between the labels, outside the ticks
}

TEST (AnalogKnob, LabelsAreJustTheirText)
{
    AnalogKnobLookAndFeel lookAndFeel;
    juce::Label label;
    label.setLookAndFeel (&lookAndFeel);
    label.setSize (80, 20);
    label.setColour (juce::Label::backgroundColourId, juce::Colours::red); // must not be drawn
    // Only alpha is counted, so a painted red background would show as 1600 inked pixels even
    // without text.
    auto inkedPixels = [&] {
        const auto image = render (label);
        int count = 0;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 80; ++x)
                count += image.getPixelAt (x, y).getAlpha() > 0;
        return count;
    };
    EXPECT_EQ (inkedPixels(), 0);
    label.setText ("GAIN", juce::dontSendNotification);
    EXPECT_GT (inkedPixels(), 20);
    label.setLookAndFeel (nullptr);
}

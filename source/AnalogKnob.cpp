/*
 * Draws the knob in layers, back to front: a radial shadow, a shaded body, a translucent rim, a
 * smaller cap, a two-stroke pointer, then the scale's ticks and labels, all placed from the one
 * centre and radius geometryFor returns. along turns a centre, a distance and an angle into a
 * point, with angle 0 straight up and angles growing clockwise on screen, as the slider's rotary
 * angles run. drawLabel ignores the label's own font and colours.
 */
#include "AnalogKnob.h"

namespace
{
const juce::Colour kCream { 0xFFE1D7C3 };
const juce::Colour kShadow { 0xFF000000 };
const juce::Colour kBodyLight { 0xFF555048 };
const juce::Colour kBodyDark { 0xFF282420 };
const juce::Colour kRimTop { 0xFF645F55 };
const juce::Colour kRimBottom { 0xFF1E1C19 };
const juce::Colour kCapTop { 0xFF46413A };
const juce::Colour kCapBottom { 0xFF302C26 };
const juce::Colour kPointer { 0xFFDCC8AA };
const juce::Colour kPointerHighlight { 0xFFFFF0D2 };
const juce::Colour kScale { 0xFFC8BEAA };

constexpr int kScaleTicks = 13;
constexpr float kScaleMaxDb = 24.0f;

// sin for x and minus cos for y: angle 0 points up, pi/2 to the right.
juce::Point<float> along (juce::Point<float> centre, float distance, float angle)
{
    return { centre.x + distance * std::sin (angle), centre.y - distance * std::cos (angle) };
}

// A stroke along one ray, from radius `from` out to radius `to`.
void drawRadialLine (juce::Graphics& g, juce::Point<float> centre, float angle, float from, float to, float thickness)
{
    g.drawLine ({ along (centre, from, angle), along (centre, to, angle) }, thickness);
}
}

// The value box shows cream text with a fully transparent background and outline.
AnalogKnobLookAndFeel::AnalogKnobLookAndFeel()
{
    setColour (juce::Slider::textBoxTextColourId, kCream);
    setColour (juce::Slider::textBoxBackgroundColourId, juce::Colour (0x00000000));
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0x00000000));
}

AnalogKnobLookAndFeel::Geometry AnalogKnobLookAndFeel::geometryFor (int x, int y, int width, int height)
{
    // Radius is 0.38 of the shorter side, capped at 45: a 200 x 150 area gives 57, so 45; a 100 x
    // 100 area gives 38.
    const juce::Point<float> centre { (float) x + (float) width / 2.0f, (float) y + (float) height / 2.0f + 24.0f };
    return { centre, std::min (std::min ((float) width, (float) height) * 0.38f, 45.0f) };
}

void AnalogKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                              float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                                              juce::Slider&)
{
    const auto [centre, R] = geometryFor (x, y, width, height);
    const float cx = centre.x, cy = centre.y;

    // A radial fade to transparent at R + 8; the ellipse is centred 2 px below the knob and 4 px
    // wider in radius, so the shadow shows mostly underneath.
    g.setGradientFill (juce::ColourGradient (kShadow.withAlpha (0.25f), cx, cy + 2.0f, juce::Colour (0x00000000), cx,
                                             cy + R + 8.0f, true));
    g.fillEllipse (cx - R - 4.0f, cy - R - 2.0f, 2.0f * R + 8.0f, 2.0f * R + 8.0f);

    // A radial gradient from the upper left quarter, light there and dark towards the lower right.
    g.setGradientFill (
        juce::ColourGradient (kBodyLight, cx - R / 2.0f, cy - R / 2.0f, kBodyDark, cx + R / 2.0f, cy + R / 2.0f, true));
    g.fillEllipse (cx - R, cy - R, 2.0f * R, 2.0f * R);

    g.setGradientFill (
        juce::ColourGradient (kRimTop.withAlpha (0.6f), cx, cy - R, kRimBottom.withAlpha (0.6f), cx, cy + R, false));
    g.drawEllipse (cx - R, cy - R, 2.0f * R, 2.0f * R, 2.0f);

    // The cap covers the inner 85 % and leaves the body showing as a ring.
    const float r = 0.85f * R;
    g.setGradientFill (juce::ColourGradient (kCapTop, cx, cy - r / 2.0f, kCapBottom, cx, cy + r / 2.0f, false));
    g.fillEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r);

    // Linear in the slider's proportion: 0.5 gives the angle midway between start and end.
    const float pointerAngle = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);
    g.setColour (kPointer);
    // The wide stroke first, then a thinner, brighter one over it, both from 0.2 R to 0.72 R.
    drawRadialLine (g, centre, pointerAngle, 0.2f * R, 0.72f * R, 2.5f);
    g.setColour (kPointerHighlight.withAlpha (0.7f));
    drawRadialLine (g, centre, pointerAngle, 0.2f * R, 0.72f * R, 1.2f);

    // The scale spans whatever rotary range the slider has; its labels read 0 to 24 regardless.
    for (int i = 0; i < kScaleTicks; ++i)
    {
        // Fraction i / 12; every third tick (i = 0, 3, 6, 9, 12) is long and labelled, the other
        // eight short and faint.
        const float fraction = (float) i / (float) (kScaleTicks - 1);
        const float angle = rotaryStartAngle + fraction * (rotaryEndAngle - rotaryStartAngle);
        if (i % 3 != 0)
        {
            g.setColour (kScale.withAlpha (0.4f));
            drawRadialLine (g, centre, angle, R + 10.0f, R + 14.0f, 0.8f);
            continue;
        }
        g.setColour (kScale.withAlpha (0.9f));
        drawRadialLine (g, centre, angle, R + 8.0f, R + 18.0f, 1.5f);

        g.setFont (juce::FontOptions (11.0f));
        g.setColour (kScale.withAlpha (0.85f));
        const auto labelCentre = along (centre, R + 28.0f, angle);
        // fraction * 24 gives 0, 6, 12, 18 and 24; the label's 32 x 12 box is centred 28 px beyond
        // the rim.
        g.drawText (juce::String ((int) (fraction * kScaleMaxDb)),
                    juce::Rectangle<float> (labelCentre.x - 16.0f, labelCentre.y - 6.0f, 32.0f, 12.0f),
                    juce::Justification::centred, true);
    }
}

void AnalogKnobLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    g.setFont (juce::FontOptions (13.0f));
    g.setColour (kCream);
    g.drawText (label.getText (false), label.getLocalBounds(), juce::Justification::centred, true);
}

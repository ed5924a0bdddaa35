/*
 * Draws the plugin window: a rotary gain knob bound to the "GAIN" parameter, three needle meters,
 * and a painted chassis with a title, captions and screws. The constructor styles the knob and
 * attaches it before sizing the window and starting a 30 Hz timer, whose callback copies the
 * processor's atomic meter levels into the meters. paint draws the chassis first, the text over it
 * and the screws last. The meter captions are placed from the bounds that resized gives the
 * meters.
 */
#include "PluginEditor.h"

namespace
{
const juce::Colour kCream { 0xFFE1D7C3 };

// The text is drawn twice: a faint copy one pixel lower at 12% alpha, then the full-colour text
// over it, which gives a lit lower edge. Both are centred in the area and end in an ellipsis if
// they do not fit.
void drawEmbossedText (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area, juce::Colour colour,
                       float height)
{
    g.setFont (juce::FontOptions (height, juce::Font::bold));
    g.setColour (colour.withAlpha (0.12f));
    g.drawText (text, area.translated (0, 1), juce::Justification::centred, true);
    g.setColour (colour);
    g.drawText (text, area, juce::Justification::centred, true);
}

// A 12-pixel disc centred on (sx, sy) with a radial gradient, a thin dark rim, and a cross slot
// reaching 3 pixels each way from the centre.
void drawScrew (juce::Graphics& g, float sx, float sy)
{
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF5A554E), sx - 2.0f, sy - 2.0f, juce::Colour (0xFF2D2A26),
                                             sx + 2.0f, sy + 2.0f, true));
    g.fillEllipse (sx - 6.0f, sy - 6.0f, 12.0f, 12.0f);
    g.setColour (juce::Colour (0xFF1E1C19).withAlpha (0.5f));
    g.drawEllipse (sx - 6.0f, sy - 6.0f, 12.0f, 12.0f, 0.8f);
    g.setColour (juce::Colour (0xFF3C3732).withAlpha (0.6f));
    g.drawLine (sx - 3.0f, sy, sx + 3.0f, sy, 1.0f);
    g.drawLine (sx, sy - 3.0f, sx, sy + 3.0f, 1.0f);
}
}

KorviAudioProcessorEditor::KorviAudioProcessorEditor (KorviAudioProcessor& p)
    : juce::AudioProcessorEditor (&p), processorRef (p)
{
    gainKnob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    gainKnob.setRange (0.0, 24.0, 0.1);
    gainKnob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // 270 degrees from 7:30 clockwise over the top to 4:30.
    gainKnob.setRotaryParameters (juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f, true);
    gainKnob.setLookAndFeel (&knobLookAndFeel);
    gainKnob.setMouseCursor (juce::MouseCursor::PointingHandCursor);

    // From here on the attachment keeps the knob and the "GAIN" parameter in step in both
    // directions.
    gainAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (processorRef.parameters,
                                                                                             "GAIN", gainKnob);

    addAndMakeVisible (gainKnob);
    addAndMakeVisible (inputMeter);
    addAndMakeVisible (outputMeter);
    addAndMakeVisible (limitingMeter);

    setSize (680, 410);
    // Each tick, timerCallback pushes the latest levels to the meters.
    startTimerHz (30);
}

KorviAudioProcessorEditor::~KorviAudioProcessorEditor()
{
    stopTimer();
    // The look-and-feel is cleared here so that the knob holds no pointer to knobLookAndFeel while
    // the members are torn down.
    gainKnob.setLookAndFeel (nullptr);
}

void KorviAudioProcessorEditor::resized()
{
    // All three meters are 160 by 100 at y = 92, sitting 30 pixels from the left edge, centred,
    // and 30 pixels from the right edge (getWidth() - 190 + 160). The 190-wide knob is centred
    // below them.
    const int cx = getWidth() / 2;
    inputMeter.setBounds (30, 92, 160, 100);
    limitingMeter.setBounds (cx - 80, 92, 160, 100);
    outputMeter.setBounds (getWidth() - 190, 92, 160, 100);
    gainKnob.setBounds (cx - 95, 199, 190, 168);
}

void KorviAudioProcessorEditor::timerCallback()
{
    // Each level is read on its own with a relaxed load. A meter only shows the most recent value,
    // so no ordering is needed between the three reads.
    inputMeter.setLevelDb (processorRef.inputMeterDb.load (std::memory_order_relaxed));
    outputMeter.setLevelDb (processorRef.outputMeterDb.load (std::memory_order_relaxed));
    limitingMeter.setLevelDb (processorRef.limiter.gainReductionDb.load (std::memory_order_relaxed));
}

void KorviAudioProcessorEditor::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    drawChassis (g, bounds);

    drawEmbossedText (g, "K O R V I", { 0, 18, getWidth(), 32 }, kCream, 24.0f);

    g.setFont (juce::FontOptions (13.0f));
    g.setColour (kCream.withAlpha (0.5f));
    g.drawText ("v" JucePlugin_VersionString, juce::Rectangle<int> (getWidth() - 100, 17, 80, 19),
                juce::Justification::centredRight, true);

    // Each caption sits 19 pixels above its meter in a 15-pixel strip, so it follows the meter's
    // position from resized.
    const std::pair<const char*, const NeedleMeter*> captions[] = { { "INPUT", &inputMeter },
                                                                    { "OUTPUT", &outputMeter },
                                                                    { "LIMITING", &limitingMeter } };
    for (const auto& [caption, meter] : captions)
        drawEmbossedText (g, caption, { meter->getX(), meter->getY() - 19, meter->getWidth(), 15 },
                          kCream.withAlpha (0.65f), 12.0f);

    drawEmbossedText (g, "GAIN", { gainKnob.getX(), gainKnob.getY() + 4, gainKnob.getWidth(), 18 }, kCream, 14.0f);

    g.setFont (juce::FontOptions (12.0f));
    g.setColour (kCream.withAlpha (0.4f));
    g.drawText ("Ardentov from Quiddle", juce::Rectangle<int> (20, getHeight() - 27, 210, 19),
                juce::Justification::centredLeft, true);

    drawScrews (g, bounds);
}

// A fixed scramble of the row number. The same row gives the same value on every paint, so the
// grain stays still across repaints.
juce::uint32 KorviAudioProcessorEditor::grainHash (juce::uint32 row)
{
    const juce::uint32 state = (row + 1u) * 747796405u + 2891336453u;
    const juce::uint32 word = ((state >> ((state >> 28u) + 4u)) ^ state) * 277803737u;
    return (word >> 22u) ^ word;
}

void KorviAudioProcessorEditor::drawChassis (juce::Graphics& g, juce::Rectangle<float> r)
{
    const float x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();

    juce::ColourGradient base (juce::Colour (0xFF761627), x + w / 2.0f, y, juce::Colour (0xFF370613), x + w / 2.0f,
                               y + h, false);
    base.addColour (0.38, juce::Colour (0xFF600E20));
    base.addColour (0.72, juce::Colour (0xFF490919));
    g.setGradientFill (base);
    g.fillAll();

    juce::ColourGradient sheen (juce::Colour (0xFF180209).withAlpha (0.17f), x, y + h / 2.0f,
                                juce::Colour (0xFF190209).withAlpha (0.2f), x + w, y + h / 2.0f, false);
    sheen.addColour (0.22, juce::Colour (0xFFB94B58).withAlpha (0.045f));
    sheen.addColour (0.48, juce::Colour (0xFFDC7078).withAlpha (0.13f));
    sheen.addColour (0.68, juce::Colour (0xFF973041).withAlpha (0.035f));
    g.setGradientFill (sheen);
    g.fillRect (x, y, w, h);

    const int firstRow = (int) y, endRow = (int) (y + h);
    const auto streakRange = (juce::uint32) (int) w;
    for (int row = firstRow; row < endRow; ++row)
    {
        const juce::uint32 hv = grainHash ((juce::uint32) row);
        // The low eight bits map to n from -1 to 1. For example, 0 gives n = -1, a dark line at
        // alpha 0.052, and 255 gives n = 1, a light line at alpha 0.05.
        const float n = (float) (hv & 255u) / 255.0f * 2.0f - 1.0f;
        if (n < 0.0f)
            g.setColour (juce::Colour (0xFF190209).withAlpha (0.012f - 0.04f * n));
        else
            g.setColour (juce::Colour (0xFFE89094).withAlpha (0.012f + 0.038f * n));
        g.drawHorizontalLine (row, x, x + w);

        // Rows whose hash has its low four bits clear also get a brighter streak. It starts (hv >>
        // 8) % width pixels in, is 24 to 151 pixels long, and is cut off at the right edge.
        if ((hv & 15u) == 0u)
        {
            g.setColour (juce::Colour (0xFFEE9EA0).withAlpha (0.075f));
            const float start = (float) (int) x + (float) ((hv >> 8u) % streakRange);
            const float end = std::min (start + 24.0f + (float) ((hv >> 17u) & 127u), x + w);
            g.drawHorizontalLine (row, start, end);
        }
    }

    // A highlight along the top and a shadow along the bottom. The half-pixel offsets centre each
    // 1-pixel line on a whole pixel row.
    g.setColour (juce::Colour (0xFFB94A57).withAlpha (0.45f));
    g.drawLine (x, 0.5f, x + w, 0.5f, 1.0f);
    g.setColour (juce::Colour (0xFF1F030A).withAlpha (0.75f));
    g.drawLine (x, y + h - 0.5f, x + w, y + h - 0.5f, 1.0f);
}

void KorviAudioProcessorEditor::drawScrews (juce::Graphics& g, juce::Rectangle<float> r)
{
    // Each screw sits 14 pixels in from a corner.
    drawScrew (g, 14.0f, 14.0f);
    drawScrew (g, r.getRight() - 14.0f, 14.0f);
    drawScrew (g, 14.0f, r.getBottom() - 14.0f);
    drawScrew (g, r.getRight() - 14.0f, r.getBottom() - 14.0f);
}

/*
 * Draws an analogue needle meter in one of two modes: level over a 48 dB span, or gain reduction
 * over a 12 dB span. The mode picks the span, the floor and the tick scale. setLevelDb clamps each
 * reading, moves a smoothed value part of the way towards it, and repaints only once that value
 * drifts far enough from what is shown. paint maps the shown dB to a position from 0 to 1, and
 * angleOf turns that into an angle on the arc. Ticks, labels and needle all use the same pivot and
 * radius helpers, so they stay lined up.
 */
#include "NeedleMeter.h"

namespace
{
// clang-format off
constexpr std::array<NeedleMeter::ScaleMark, 9> kLevelScale { {
    { -48.0f, nullptr, false }, { -36.0f, nullptr, false }, { -24.0f, "-24", true }, { -18.0f, "-18", true }, { -12.0f, "-12", true },
    { -9.0f, nullptr, false },  { -6.0f, "-6", true },      { -3.0f, "-3", true },   { 0.0f, "0", true },
} };

// Counts the reduction, so no minus signs.
constexpr std::array<NeedleMeter::ScaleMark, 9> kGainReductionScale { {
    { 0.0f, "0", true },        { -1.0f, nullptr, false }, { -2.0f, nullptr, false }, { -3.0f, "3", true }, { -4.0f, nullptr, false },
    { -5.0f, nullptr, false },  { -6.0f, "6", true },      { -9.0f, "9", true },      { -12.0f, "12", true },
} };
// clang-format on

// 0.5625^4 is about 0.1: a step is 90 % closed after four readings, a little over a tenth of a second at 30 Hz.
constexpr float kSmoothing = 0.4375f;
// Smaller moves than this are invisible, so they cost no repaint.
constexpr float kRepaintThresholdDb = 0.02f;
// Half the swing in radians, measured either side of vertical: position 0 lies at -0.85 and
// position 1 at +0.85.
constexpr float kArcHalfAngle = 0.85f;

const juce::Colour kFaceTop { 0xFFF5EEDC };
const juce::Colour kFaceBottom { 0xFFE1D7C3 };
const juce::Colour kOuterBorder { 0xFF5A5041 };
const juce::Colour kInnerBorder { 0xFFB4AA96 };
const juce::Colour kInk { 0xFF3C3228 };
const juce::Colour kNeedleShadow { 0xFF1E1914 };
const juce::Colour kNeedleBody { 0xFF140F0A };
const juce::Colour kNeedleRoot { 0xFF281E19 };
const juce::Colour kNeedleTip { 0xFFB43228 };
const juce::Colour kHubLight { 0xFF786E64 };
const juce::Colour kHubDark { 0xFF322D28 };
}

NeedleMeter::NeedleMeter (MeterType type) : meterType (type) {}

float NeedleMeter::span() const { return meterType == Level ? 48.0f : 12.0f; }
// -48 dB for the level meter, -12 dB for gain reduction; readings below this pin the needle at the
// left end.
float NeedleMeter::floorDb() const { return -span(); }
const std::array<NeedleMeter::ScaleMark, 9>& NeedleMeter::scale() const
{
    return meterType == Level ? kLevelScale : kGainReductionScale;
}

juce::Point<float> NeedleMeter::pivotOf (juce::Rectangle<float> face)
{
    return { face.getX() + 0.5f * face.getWidth(), face.getBottom() - 12.0f };
}

float NeedleMeter::radiusOf (juce::Rectangle<float> face) { return 0.38f * face.getWidth(); }

float NeedleMeter::angleOf (float position) { return position * 2.0f * kArcHalfAngle - kArcHalfAngle; }

juce::Point<float> NeedleMeter::pointAt (juce::Point<float> pivot, float distance, float angle)
{
    // The angle is measured from vertical, with positive angles to the right. y is subtracted
    // because screen y grows downwards, so angle 0 points straight up from the pivot.
    return { pivot.x + distance * std::sin (angle), pivot.y - distance * std::cos (angle) };
}

juce::Rectangle<float> NeedleMeter::faceArea() const { return getLocalBounds().toFloat().reduced (2.0f); }

void NeedleMeter::setLevelDb (float levelDb)
{
    // Holds the target within the scale: on the level meter, -60 becomes -48 and +3 becomes 0.
    const float target = levelDb > 0.0f ? 0.0f : (levelDb < floorDb() ? floorDb() : levelDb);
    // Each call closes 43.75 % of the remaining gap, whatever the time between calls.
    smoothedLevelDb += (target - smoothedLevelDb) * kSmoothing;
    // displayedLevelDb changes only here, so small creeps add up in smoothedLevelDb until they
    // pass the threshold and trigger one repaint.
    if (std::abs (smoothedLevelDb - displayedLevelDb) > kRepaintThresholdDb)
    {
        displayedLevelDb = smoothedLevelDb;
        repaint();
    }
}

void NeedleMeter::paint (juce::Graphics& g)
{
    const auto area = faceArea();
    drawFaceplate (g, area);
    // For example, -12 dB on the level meter gives (-12 + 48) / 48 = 0.75. jlimit keeps the needle
    // on the arc even if displayedLevelDb lies outside the span.
    const float position = juce::jlimit (0.0f, 1.0f, (displayedLevelDb + span()) / span());
    drawNeedle (g, area, position);
}

void NeedleMeter::drawFaceplate (juce::Graphics& g, juce::Rectangle<float> area)
{
    g.setGradientFill (juce::ColourGradient (kFaceTop, area.getCentreX(), area.getY(), kFaceBottom, area.getCentreX(),
                                             area.getBottom(), false));
    g.fillRoundedRectangle (area, 6.0f);
    g.setColour (kOuterBorder.withAlpha (0.6f));
    g.drawRoundedRectangle (area, 6.0f, 1.5f);
    g.setColour (kInnerBorder.withAlpha (0.3f));
    g.drawRoundedRectangle (area.reduced (1.0f), 5.0f, 0.5f);

    const auto pivot = pivotOf (area);
    drawScaleMarks (g, pivot, radiusOf (area));
    drawDbLabel (g, pivot);
}

void NeedleMeter::drawScaleMarks (juce::Graphics& g, juce::Point<float> pivot, float radius)
{
    for (const auto& mark : scale())
    {
        // Gain-reduction marks use the same mapping: the -3 mark sits at (-3 + 12) / 12 = 0.75.
        const float angle = angleOf ((mark.positionDb + span()) / span());
        // Major ticks start 2 px inside the radius and minor ticks 1 px outside it. Both end at
        // radius + 6, so major ticks are 8 px long and minor ticks 5 px.
        const auto inner = pointAt (pivot, mark.major ? radius - 2.0f : radius + 1.0f, angle);
        const auto outer = pointAt (pivot, radius + 6.0f, angle);
        g.setColour (kInk.withAlpha (mark.major ? 0.8f : 0.35f));
        g.drawLine ({ inner, outer }, mark.major ? 1.5f : 0.8f);

        if (! mark.major)
            continue;
        g.setFont (juce::FontOptions (10.0f));
        g.setColour (kInk.withAlpha (0.9f));
        auto centre = pointAt (pivot, radius + 18.0f, angle);
        // The two labels nearest the right end sit a little lower and outwards, clear of the needle at rest.
        const juce::String label (mark.label);
        // Matches on the label text, so these nudges apply only while the level scale keeps the
        // labels "0" and "-3".
        if (meterType == Level && label == "0")
            centre += { 2.0f, 3.0f };
        else if (meterType == Level && label == "-3")
            centre += { 2.0f, 1.0f };
        g.drawText (label, juce::Rectangle<float> (centre.x - 14.0f, centre.y - 6.0f, 28.0f, 12.0f),
                    juce::Justification::centred, true);
    }
}

void NeedleMeter::drawDbLabel (juce::Graphics& g, juce::Point<float> pivot)
{
    g.setFont (juce::FontOptions (10.0f, juce::Font::italic));
    g.setColour (kInk.withAlpha (0.7f));
    g.drawText ("dB", juce::Rectangle<float> (pivot.x - 12.0f, pivot.y - 18.0f, 24.0f, 12.0f),
                juce::Justification::centred, true);
}

void NeedleMeter::drawNeedle (juce::Graphics& g, juce::Rectangle<float> area, float position)
{
    const auto pivot = pivotOf (area);
    const auto tip = pointAt (pivot, radiusOf (area), angleOf (position));
    const juce::Point<float> shadowOffset { 1.0f, 1.0f };

    g.setColour (kNeedleShadow.withAlpha (0.15f));
    g.drawLine ({ pivot + shadowOffset, tip + shadowOffset }, 2.5f);
    g.setColour (kNeedleBody);
    g.drawLine ({ pivot, tip }, 1.8f);
    g.setGradientFill (juce::ColourGradient (kNeedleRoot, pivot, kNeedleTip, tip, false));
    g.drawLine ({ pivot, tip }, 1.2f);

    g.setColour (kInk);
    // Drawn after the needle so the hub covers the needle's root at the pivot.
    g.fillEllipse (pivot.x - 5.0f, pivot.y - 5.0f, 10.0f, 10.0f);
    g.setGradientFill (juce::ColourGradient (kHubLight, pivot.x - 2.0f, pivot.y - 2.0f, kHubDark, pivot.x + 3.0f,
                                             pivot.y + 3.0f, true));
    g.fillEllipse (pivot.x - 4.0f, pivot.y - 4.0f, 8.0f, 8.0f);
}

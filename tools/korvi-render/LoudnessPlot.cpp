/*
 * Draws a render's picture into a white 1200 x 500 RGB image. Layout::of fixes the two panels and
 * the lower panel's dB range, and xForSeconds, yForLufs and yForDb map values into them, clamping
 * out-of-range values to the panel edges. draw lays down the titles, then the grids, the loudness
 * curves and target, the gain-reduction area, the ceiling and the true-peak dots, and last the
 * frames and legends. write encodes the image as PNG into a hidden temporary file and only then
 * replaces the target, returning an error message rather than throwing.
 */
#include "LoudnessPlot.h"

#include "KorviRenderFont.h"

#include <cmath>

namespace
{
const juce::Colour kGrid { 0xffe3e5e8 };
const juce::Colour kInk { 0xff202124 };

// The typeface is built from the embedded font data on the first call and reused afterwards; each
// call only makes a font of the asked height.
juce::Font fontOfHeight (float height)
{
    static const auto typeface = juce::Typeface::createSystemTypefaceFor (KorviRenderFont::DejaVuSans_ttf,
                                                                          (size_t) KorviRenderFont::DejaVuSans_ttfSize);
    return juce::Font (juce::FontOptions (typeface).withHeight (height));
}

// Rounding to whole seconds comes first, so 59.6 s shows as 1:00, not 0:60.
juce::String minutesAndSeconds (double t)
{
    const auto whole = (int) std::lround (t);
    return juce::String (whole / 60) + ":" + juce::String (whole % 60).paddedLeft ('0', 2);
}

// A step between time ticks that gives about six to twelve of them.
double timeStep (double seconds)
{
    // For example, at 200 s the ratios 20 and 13.3 for 10 and 15 s exceed 12 but 6.7 for 30 s does
    // not, so ticks fall every 30 s. From 12 hours on, the step is two hours whatever the length.
    for (const double step : { 1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0, 900.0, 1800.0, 3600.0 })
        if (seconds / step <= 12.0)
            return step;
    return 7200.0;
}

void dashedLine (juce::Graphics& g, float x0, float x1, float y, juce::Colour colour)
{
    g.setColour (colour);
    const float dashes[] = { 8.0f, 5.0f };
    // Dashes are 8 px on and 5 px off, in a 2 px line.
    g.drawDashedLine ({ x0, y, x1, y }, dashes, 2, 2.0f);
}

// One curve through the points that have a value; silence (-inf) breaks it.
void curve (juce::Graphics& g, const std::vector<float>& values, const LoudnessPlot::Layout& layout,
            juce::Colour colour, float thickness)
{
    juce::Path path;
    bool drawing = false;
    for (size_t k = 0; k < values.size(); ++k)
    {
        if (! std::isfinite (values[k]))
        {
            drawing = false;
            continue;
        }
        // Point k sits at the end of its segment, (k + 1) / size of the length, which matches
        // series values read at each segment's end.
        const juce::Point<float> point { layout.xForSeconds ((double) (k + 1) * layout.seconds / (double) values.size()),
                                         layout.yForLufs (values[k]) };
        // After a non-finite value, the next finite point opens a new sub-path instead of bridging
        // the gap.
        if (drawing)
            path.lineTo (point);
        else
            path.startNewSubPath (point);
        drawing = true;
    }
    g.setColour (colour);
    g.strokePath (path, juce::PathStrokeType (thickness, juce::PathStrokeType::curved));
}

void legend (juce::Graphics& g, juce::Rectangle<float> panel,
             std::initializer_list<std::pair<juce::String, juce::Colour>> entries)
{
    // Entries are placed right to left from the panel's right edge. The list is walked backwards
    // so the entries read in list order from left to right.
    float x = panel.getRight() - 8.0f;
    for (auto entry = std::rbegin (entries); entry != std::rend (entries); ++entry)
    {
        // The width is 26 px for the swatch and gap, plus the label in the 13 px font.
        const float width = 26.0f + juce::GlyphArrangement::getStringWidth (fontOfHeight (13.0f), entry->first);
        x -= width + 14.0f;
        g.setColour (juce::Colours::white);
        // A white backing keeps grid lines from showing through the legend.
        g.fillRect (x - 4.0f, panel.getY() + 5.0f, width + 10.0f, 18.0f);
        g.setColour (entry->second);
        g.fillRect (x, panel.getY() + 12.0f, 18.0f, 4.0f);
        g.setColour (kInk);
        g.drawText (entry->first, juce::Rectangle<float> (x + 24.0f, panel.getY() + 6.0f, width, 16.0f),
                    juce::Justification::centredLeft);
    }
}

void timeGrid (juce::Graphics& g, const LoudnessPlot::Layout& layout, bool labels)
{
    const double step = timeStep (layout.seconds);
    // Ticks run from 0. The small tolerance keeps a tick that falls exactly at the end despite
    // rounding.
    for (double t = 0.0; t <= layout.seconds + 1.0e-9; t += step)
    {
        const float x = layout.xForSeconds (t);
        g.setColour (kGrid);
        // The lines are drawn in each panel separately, leaving the gap between the panels clear.
        g.drawVerticalLine ((int) x, layout.loudnessPanel.getY(), layout.loudnessPanel.getBottom());
        g.drawVerticalLine ((int) x, layout.limitingPanel.getY(), layout.limitingPanel.getBottom());
        if (labels)
        {
            g.setColour (kInk);
            g.drawText (minutesAndSeconds (t),
                        juce::Rectangle<float> (x - 30.0f, layout.limitingPanel.getBottom() + 4.0f, 60.0f, 16.0f),
                        juce::Justification::centred);
        }
    }
}

// Draws a line and a whole-number label every step from `from` up to `to`. The labels are
// right-aligned in the 46 px left of the panel, and yFor places each value.
void dbGrid (juce::Graphics& g, juce::Rectangle<float> panel, float from, float to, float step,
             const std::function<float (float)>& yFor)
{
    for (float value = from; value <= to + 1.0e-3f; value += step)
    {
        const float y = yFor (value);
        g.setColour (kGrid);
        g.drawHorizontalLine ((int) y, panel.getX(), panel.getRight());
        g.setColour (kInk);
        g.drawText (juce::String ((int) value), juce::Rectangle<float> (panel.getX() - 46.0f, y - 8.0f, 40.0f, 16.0f),
                    juce::Justification::centredRight);
    }
}
} // namespace

LoudnessPlot::Layout LoudnessPlot::Layout::of (double seconds, float deepestLimitingDb)
{
    Layout layout;
    // Both panels share x and width, so a time lands at the same x in each; xForSeconds uses the
    // upper panel's.
    layout.loudnessPanel = { 80.0f, 36.0f, 1090.0f, 250.0f };
    layout.limitingPanel = { 80.0f, 330.0f, 1090.0f, 120.0f };
    // A floor of 1 ms keeps the division in xForSeconds finite for an empty stream.
    layout.seconds = std::max (seconds, 1.0e-3);
    layout.lowestDb = -48.0f;
    // Takes the shallowest range that leaves 0.5 dB below the deepest reading. For example, -5 dB
    // fails -3 (needs -2.5 or above) but passes -6 (-5.5), so the panel spans -6 to +1 dB.
    // Anything below -35.5 dB falls back to -48.
    for (const float lowest : { -3.0f, -6.0f, -12.0f, -18.0f, -24.0f, -36.0f })
        if (deepestLimitingDb >= lowest + 0.5f)
        {
            layout.lowestDb = lowest;
            break;
        }
    return layout;
}

float LoudnessPlot::Layout::xForSeconds (double t) const
{
    return loudnessPanel.getX() + loudnessPanel.getWidth() * (float) (std::clamp (t, 0.0, seconds) / seconds);
}

float LoudnessPlot::Layout::yForLufs (float lufs) const
{
    // 0 LUFS maps to the top and -42 LUFS to the bottom, so -21 LUFS lands halfway; -infinity
    // clamps to the bottom.
    return loudnessPanel.getY() + loudnessPanel.getHeight() * std::clamp (lufs, kLowestLufs, 0.0f) / kLowestLufs;
}

float LoudnessPlot::Layout::yForDb (float db) const
{
    // +1 dB maps to the top and lowestDb to the bottom. With lowestDb at -6, 0 dB sits one seventh
    // of the height down.
    return limitingPanel.getY()
        + limitingPanel.getHeight() * (1.0f - std::clamp (db, lowestDb, 1.0f)) / (1.0f - lowestDb);
}

juce::Image LoudnessPlot::draw (const PlotSeries& series)
{
    const auto layout = Layout::of (series.seconds, series.deepestLimitingDb);
    juce::Image image (juce::Image::RGB, kWidth, kHeight, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::white);
    g.setFont (fontOfHeight (13.0f));

    const auto& top = layout.loudnessPanel;
    const auto& bottom = layout.limitingPanel;
    g.setColour (kInk);
    g.drawText ("Short-term loudness (3 s), LUFS", juce::Rectangle<float> (top.getX(), 10.0f, 400.0f, 20.0f),
                juce::Justification::centredLeft);
    g.drawText ("Gain reduction and true peak per second, dB",
                juce::Rectangle<float> (bottom.getX(), bottom.getY() - 26.0f, 400.0f, 20.0f),
                juce::Justification::centredLeft);
    g.drawText ("time (m:ss)", juce::Rectangle<float> (top.getCentreX() - 60.0f, kHeight - 26.0f, 120.0f, 20.0f),
                juce::Justification::centred);

    timeGrid (g, layout, true);
    dbGrid (g, top, kLowestLufs, 0.0f, 6.0f, [&] (float v) { return layout.yForLufs (v); });
    // The grid step follows the range: 6 dB for -24 and below, 3 dB for -6 to -18, and 1 dB for
    // -3.
    dbGrid (g, bottom, layout.lowestDb, 0.0f,
            layout.lowestDb <= -24.0f      ? 6.0f
                : layout.lowestDb <= -6.0f ? 3.0f
                                           : 1.0f,
            [&] (float v) { return layout.yForDb (v); });

    curve (g, series.inputShortTermLufs, layout, inputColour, 1.5f);
    curve (g, series.outputShortTermLufs, layout, outputColour, 2.0f);
    if (series.targetLufs)
    {
        const float y = layout.yForLufs ((float) *series.targetLufs);
        dashedLine (g, top.getX(), top.getRight(), y, targetColour);
    }

    // Gain reduction as an area hanging from 0 dB, true peaks as dots, the ceiling as a dashed line.
    juce::Path reduction;
    // The outline runs along 0 dB from the left edge, drops to each segment's reading at that
    // segment's end, and climbs back at the right edge, so the area hangs from 0 dB. With no
    // readings it is a flat line.
    reduction.startNewSubPath (layout.xForSeconds (0.0), layout.yForDb (0.0f));
    for (size_t k = 0; k < series.limitingDb.size(); ++k)
        reduction.lineTo (layout.xForSeconds ((double) (k + 1) * layout.seconds / (double) series.limitingDb.size()),
                          layout.yForDb (series.limitingDb[k]));
    reduction.lineTo (layout.xForSeconds (layout.seconds), layout.yForDb (0.0f));
    reduction.closeSubPath();
    g.setColour (limitingColour.withAlpha (0.55f));
    g.fillPath (reduction);
    g.setColour (limitingColour);
    g.strokePath (reduction, juce::PathStrokeType (1.0f));
    dashedLine (g, bottom.getX(), bottom.getRight(), layout.yForDb (kCeilingDbtp), ceilingColour);
    g.setColour (truePeakColour);
    // Second k's dot sits at its middle, k + 0.5 s; a second with a non-finite peak gets no dot.
    for (size_t second = 0; second < series.truePeakDbtp.size(); ++second)
        if (std::isfinite (series.truePeakDbtp[second]))
            g.fillEllipse (juce::Rectangle<float> (5.0f, 5.0f)
                               .withCentre ({ layout.xForSeconds ((double) second + 0.5),
                                              layout.yForDb (series.truePeakDbtp[second]) }));

    // Frames and legends come last so that curves and areas cannot cover them.
    g.setColour (kInk);
    g.drawRect (top, 1.0f);
    g.drawRect (bottom, 1.0f);
    legend (g, top, { { "input", inputColour }, { "output", outputColour }, { "target", targetColour } });
    legend (g, bottom,
            { { "gain reduction", limitingColour },
              { "true peak per second", truePeakColour },
              { "ceiling -0.1 dBTP", ceilingColour } });
    return image;
}

std::string LoudnessPlot::write (const PlotSeries& series, const juce::File& png)
{
    // Writing to a hidden temporary file next to the target leaves any existing picture untouched
    // when encoding or writing fails.
    juce::TemporaryFile temporary (png, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream stream (temporary.getFile());
        juce::PNGImageFormat format;
        // The flush comes before the status check, so bytes that fail to reach the file still
        // count as a failure.
        if (! stream.openedOk() || ! format.writeImageToStream (draw (series), stream)
            || (stream.flush(), stream.getStatus().failed()))
            return "cannot write the picture " + png.getFullPathName().toStdString();
    }
    // By this point the inner scope has closed the stream, so the finished file is moved into
    // place.
    if (! temporary.overwriteTargetFileWithTemporary())
        return "cannot move the picture into place at " + png.getFullPathName().toStdString();
    return {};
}

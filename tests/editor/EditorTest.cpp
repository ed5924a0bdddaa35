/*
 * Tests the plugin editor as a whole: the fixed layout, the painted grain and screws, the spacing
 * of captions, two-way binding between the gain knob and the "GAIN" parameter, and full renderings
 * compared with golden PNGs. OpenEditor builds a processor and its editor the way a host would.
 * expectMatchesGolden either rewrites a golden image or compares each pixel with a per-channel
 * tolerance and a cap on how many pixels may differ. When the comparison fails, it writes the
 * rendering next to the test binary.
 */
#include "PluginEditor.h"
#include "Rendering.h"

#include <gtest/gtest.h>

#include <cstdlib>

using korvi::test::brightness;
using korvi::test::render;

namespace
{
struct OpenEditor
{
    // processor is declared first, so it is fully built before the editor gets a reference to it.
    OpenEditor() : editor (processor) {}

    KorviAudioProcessor processor;
    KorviAudioProcessorEditor editor;
};

// Compares a rendering with its golden image. KORVI_UPDATE_GOLDEN=1 writes the rendering as the new golden
// image instead; a failure leaves the rendering next to the test program for a look.
void expectMatchesGolden (const juce::Image& image, const juce::String& name)
{
    const juce::File golden = juce::File (KORVI_GOLDEN_DIR).getChildFile (name + ".png");
    juce::PNGImageFormat png;
    // Only whether the variable is set is checked, so any value switches the test to writing.
    if (std::getenv ("KORVI_UPDATE_GOLDEN") != nullptr)
    {
        // JUCE's FileOutputStream appends to an existing file, so the old image is deleted first
        // to avoid leaving a longer file with stale bytes.
        golden.deleteFile();
        juce::FileOutputStream out (golden);
        ASSERT_TRUE (out.openedOk() && png.writeImageToStream (image, out)) << golden.getFullPathName();
        return;
    }
    const auto expected = juce::ImageFileFormat::loadFrom (golden);
    ASSERT_TRUE (expected.isValid()) << "missing golden image " << golden.getFullPathName();
    // Sizes must match before the loop, which reads the same coordinates in both images.
    ASSERT_EQ (expected.getBounds(), image.getBounds());

    // Font rasterising may differ by a shade between FreeType versions; anything more is a real change.
    int differing = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto a = image.getPixelAt (x, y), b = expected.getPixelAt (x, y);
            // A pixel's difference is its largest difference over the four channels.
            const int difference = std::max (
                { std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                  std::abs (a.getBlue() - b.getBlue()), std::abs (a.getAlpha() - b.getAlpha()) });
            differing += difference > 24;
        }
    // The limit is one pixel in 500: for 680 × 410 that is 278800 / 500 = 557 pixels.
    if (differing > image.getWidth() * image.getHeight() / 500)
    {
        const auto actual =
            juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile (name + "-actual.png");
        actual.deleteFile();
        juce::FileOutputStream out (actual);
        png.writeImageToStream (image, out);
        ADD_FAILURE() << differing << " pixels differ from " << golden.getFullPathName() << "; rendering in "
                      << actual.getFullPathName();
    }
}
} // namespace

TEST (Editor, IsAFixedSizeWindowWithItsChildrenInPlace)
{
    OpenEditor open;
    auto& editor = open.editor;
    EXPECT_EQ (editor.getWidth(), 680);
    EXPECT_EQ (editor.getHeight(), 410);
    EXPECT_FALSE (editor.isResizable());
    // Meters are 160 px wide with 70 px gaps. The middle meter (260 + 80) and the knob (245 + 95)
    // are both centred on x 340, half of 680.
    EXPECT_EQ (editor.getInputMeter().getBounds(), juce::Rectangle<int> (30, 92, 160, 100));
    EXPECT_EQ (editor.getLimitingMeter().getBounds(), juce::Rectangle<int> (260, 92, 160, 100));
    EXPECT_EQ (editor.getOutputMeter().getBounds(), juce::Rectangle<int> (490, 92, 160, 100));
    EXPECT_EQ (editor.getGainKnob().getBounds(), juce::Rectangle<int> (245, 199, 190, 168));
    EXPECT_EQ (editor.getInputMeter().getMeterType(), NeedleMeter::Level);
    EXPECT_EQ (editor.getOutputMeter().getMeterType(), NeedleMeter::Level);
    EXPECT_EQ (editor.getLimitingMeter().getMeterType(), NeedleMeter::GainReduction);

    // The caller owns the editor returned by createEditor, so the test deletes it.
    auto* created = open.processor.createEditor();
    EXPECT_NE (dynamic_cast<KorviAudioProcessorEditor*> (created), nullptr);
    delete created;
}

TEST (Editor, GrainIsTheSameOnEveryPaint)
{
    // Pins the hash of row 0 so that any change to the function fails here.
    EXPECT_EQ (KorviAudioProcessorEditor::grainHash (0), 0xA8BEEA3Cu);
    std::vector<int> streakRows;
    // A row gets a streak when its hash's low four bits are all zero; 33 of the 410 rows qualify.
    for (juce::uint32 row = 0; row < 410; ++row)
        if ((KorviAudioProcessorEditor::grainHash (row) & 15u) == 0u)
            streakRows.push_back ((int) row);
    ASSERT_EQ (streakRows.size(), 33u);
    EXPECT_EQ (streakRows[0], 14);
    EXPECT_EQ (streakRows[1], 25);
    EXPECT_EQ (streakRows[2], 49);

    // Row 14's streak runs from x = 274 for 99 px: lighter than the same row just outside it.
    OpenEditor open;
    const auto image = render (open.editor);
    auto red = [&] (int x) { return (int) image.getPixelAt (x, 14).getRed(); };
    // The streak covers x 274 to 372. Pixels 275 and 371 lie just inside it, and 272 and 374 just
    // outside.
    EXPECT_GT (red (275) - red (272), 4);
    EXPECT_GT (red (371) - red (374), 4);
    EXPECT_LE (std::abs (red (300) - red (340)), 2);
    // A second render must give the same pixel, so the grain does not depend on the paint.
    EXPECT_TRUE (image.getPixelAt (0, 14) == render (open.editor).getPixelAt (0, 14));
}

TEST (Editor, ScrewsSitInTheFourCornersAndCaptionsStayClear)
{
    OpenEditor open;
    const auto image = render (open.editor);
    // The screws are 14 px in from each edge: 680 − 14 = 666 and 410 − 14 = 396.
    for (auto corner : { juce::Point<int> (14, 14), { 666, 14 }, { 14, 396 }, { 666, 396 } })
    {
        SCOPED_TRACE (corner.toString());
        const auto screw = image.getPixelAt (corner.x + 2, corner.y + 2); // the screw's head, off its slot
        const auto chassis = image.getPixelAt (corner.x + 12, corner.y);
        // A grey screw head stands out from the saturated chassis colour 12 px to its right.
        EXPECT_LT (screw.getSaturation(), 0.25f);
        EXPECT_GT (chassis.getSaturation(), 0.5f);
    }

    // Nothing cream in the gaps between the captions and what they caption: the meters' caption row ends at
    // y 88 above meters that start at 92, and "GAIN" (y 203 to 221) ends above the knob's "12" (from y 228).
    auto creamIn = [&] (juce::Rectangle<int> area) {
        int count = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                count += brightness (image.getPixelAt (x, y)) > 0.45f;
        return count;
    };
    EXPECT_GT (creamIn ({ 245, 203, 190, 18 }), 20);
    // The rows from y 222 to 227, between the "GAIN" caption and the knob's labels, must hold no
    // cream.
    EXPECT_EQ (creamIn ({ 300, 222, 80, 6 }), 0);
    EXPECT_GT (creamIn ({ 30, 73, 160, 15 }), 20);
    // The rows at y 89 and 90 across all three meters lie between the caption row and the meters'
    // tops.
    EXPECT_EQ (creamIn ({ 30, 89, 640, 2 }), 0);
}

TEST (Editor, KnobAndGainParameterFollowEachOther)
{
    OpenEditor open;
    auto& knob = open.editor.getGainKnob();
    auto* gain = open.processor.parameters.getParameter ("GAIN");

    // setValueNotifyingHost takes a normalised value, so 18.5 dB is converted first.
    gain->setValueNotifyingHost (gain->convertTo0to1 (18.5f));
    EXPECT_DOUBLE_EQ (knob.getValue(), 18.5);

    struct Row
    {
        double turnedTo;
        float gainDb;
    };
    // The knob clamps values to 0 to 24 and snaps them to the 0.1 interval: −3 becomes 0, 99
    // becomes 24, 12.34 becomes 12.3, 0.05 becomes 0.1 and 23.96 becomes 24.
    const Row rows[] = { { -3.0, 0.0f }, { 99.0, 24.0f }, { 12.34, 12.3f }, { 0.05, 0.1f }, { 23.96, 24.0f } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.turnedTo);
        knob.setValue (row.turnedTo, juce::sendNotificationSync);
        // Exact equality: the parameter must hold the snapped value, not the raw one the knob was
        // turned to.
        EXPECT_EQ (open.processor.gainParameter->load(), row.gainDb);
    }
    EXPECT_EQ (knob.getMinimum(), 0.0);
    EXPECT_EQ (knob.getMaximum(), 24.0);
    // A tolerance is used because the interval can come back through float parameter ranges.
    EXPECT_NEAR (knob.getInterval(), 0.1, 1.0e-6);
}

TEST (EditorGolden, AtRest)
{
    OpenEditor open;
    expectMatchesGolden (render (open.editor), "editor-at-rest");
}

TEST (EditorGolden, WithTheMetersAtKnownValues)
{
    OpenEditor open;
    auto* gain = open.processor.parameters.getParameter ("GAIN");
    gain->setValueNotifyingHost (gain->convertTo0to1 (9.0f));
    // Readings are repeated so the smoothed needles settle near their targets before the render.
    for (int reading = 0; reading < 60; ++reading)
    {
        open.editor.getInputMeter().setLevelDb (-18.0f);
        open.editor.getOutputMeter().setLevelDb (-3.0f);
        open.editor.getLimitingMeter().setLevelDb (-6.0f);
    }
    expectMatchesGolden (render (open.editor), "editor-with-meters");
}

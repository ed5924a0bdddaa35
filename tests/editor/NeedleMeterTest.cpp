/*
 * Tests the needle meter for both its Level and GainReduction types. The tests feed readings
 * through setLevelDb, then check the smoothed level and the displayed level, the geometry helpers,
 * and where the needle and labels are painted. readingsThatRepaint infers repaints from changes in
 * the displayed level. sized gives a meter the 160 × 100 size the editor uses, and the pivot,
 * radii and angles below are worked out from that size.
 */
#include "NeedleMeter.h"
#include "Rendering.h"

#include <gtest/gtest.h>

using korvi::test::darkestAround;
using korvi::test::render;

namespace
{
// Feeds readings and records on which of them the meter moved its painted needle (and so repainted).
std::vector<int> readingsThatRepaint (NeedleMeter& meter, float levelDb, int readings)
{
    std::vector<int> repainted;
    for (int reading = 1; reading <= readings; ++reading)
    {
        const float before = meter.getDisplayedLevelDb();
        meter.setLevelDb (levelDb);
        // Any change in the displayed value, however small, counts as a repaint.
        if (meter.getDisplayedLevelDb() != before)
            repainted.push_back (reading);
    }
    return repainted;
}

NeedleMeter& sized (NeedleMeter& meter)
{
    meter.setSize (160, 100);
    return meter;
}
} // namespace

TEST (NeedleMeter, GainReductionMeterSmoothsTowardsNoReduction)
{
    NeedleMeter meter (NeedleMeter::GainReduction);
    // Each reading toward 0 keeps 0.5625 of the remaining distance: −27 × 0.5625 = −15.1875, then
    // × 0.5625 = −8.54296875. The first value matches a start at −48.
    const float expected[] = { -27.0f, -15.1875f, -8.54296875f };
    for (float value : expected)
    {
        meter.setLevelDb (0.0f);
        EXPECT_FLOAT_EQ (meter.getSmoothedLevelDb(), value);
    }
    // Below its -12 dB floor the needle stood at the left stop for the first two readings.
    for (int i = 0; i < 60; ++i)
        meter.setLevelDb (0.0f);
    // The displayed level, not the smoothed one, is checked, since the displayed level is what
    // stands at the −12 floor.
    EXPECT_NEAR (meter.getDisplayedLevelDb(), 0.0f, 0.02f);
}

TEST (NeedleMeter, SteadyReadingRepaintsOnlyWhileTheNeedleVisiblyMoves)
{
    NeedleMeter meter (NeedleMeter::Level);
    // Repaints stop after reading 16 because the displayed value then stops changing, although the
    // smoothing has not reached 0 exactly.
    const std::vector<int> expected { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16 };
    EXPECT_EQ (readingsThatRepaint (meter, 0.0f, 200), expected);
    EXPECT_NEAR (meter.getDisplayedLevelDb(), -0.0048f, 0.0002f);
}

TEST (NeedleMeter, ReadingsAreClampedToTheScale)
{
    struct Row
    {
        NeedleMeter::MeterType type;
        float reading;
        float settlesAt;
    };
    // Level readings are clamped to −48 to 0 dB, and gain reduction readings to −12 to 0 dB.
    const Row rows[] = { { NeedleMeter::Level, 12.0f, 0.0f },
                         { NeedleMeter::Level, -90.0f, -48.0f },
                         { NeedleMeter::GainReduction, 3.0f, 0.0f },
                         { NeedleMeter::GainReduction, -40.0f, -12.0f } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.reading);
        NeedleMeter meter (row.type);
        for (int i = 0; i < 100; ++i)
            meter.setLevelDb (row.reading);
        EXPECT_NEAR (meter.getSmoothedLevelDb(), row.settlesAt, 1.0e-4f);
    }
}

TEST (NeedleMeter, GeometryOfTheEditorsMeters)
{
    NeedleMeter meter (NeedleMeter::Level);
    sized (meter);
    const auto face = meter.faceArea();
    // The face is inset 2 px on each side: 160 − 4 = 156 and 100 − 4 = 96.
    EXPECT_EQ (face, juce::Rectangle<float> (2.0f, 2.0f, 156.0f, 96.0f));
    // The pivot is centred across the face and sits 12 px above its bottom edge at 98.
    EXPECT_EQ (NeedleMeter::pivotOf (face), juce::Point<float> (80.0f, 86.0f));
    // 59.28 equals 0.38 of the face width, 156 × 0.38.
    EXPECT_FLOAT_EQ (NeedleMeter::radiusOf (face), 59.28f);
    // Positions 0 to 1 map to angles from −0.85 to 0.85 radians, symmetric about straight up.
    EXPECT_FLOAT_EQ (NeedleMeter::angleOf (0.0f), -0.85f);
    EXPECT_FLOAT_EQ (NeedleMeter::angleOf (1.0f), 0.85f);
    const auto tickEnd = NeedleMeter::pointAt ({ 80.0f, 86.0f }, 59.28f + 6.0f, 0.0f);
    // At angle 0 pointAt goes straight up, so only y changes: the tick end sits 65.28 px above the
    // pivot.
    EXPECT_FLOAT_EQ (tickEnd.y, 86.0f - 65.28f);
}

// The needle drawn at the left stop, straight up and at the right stop: a dark pixel two thirds of the way
// along each of those lines, and face colour there when the needle is elsewhere.
TEST (NeedleMeter, NeedleIsPaintedWhereItsReadingPutsIt)
{
    const juce::Point<float> pivot { 80.0f, 86.0f };
    auto needlePoint = [&] (float p) { return NeedleMeter::pointAt (pivot, 40.0f, NeedleMeter::angleOf (p)); };

    struct Row
    {
        const char* name;
        float reading;
        float position;
    };
    // −60 is below the −48 floor, so it clamps to the left stop. −24 is half of the 48 dB span, so
    // it lands at position 0.5.
    const Row rows[] = { { "left stop", -60.0f, 0.0f }, { "middle", -24.0f, 0.5f }, { "right stop", 0.0f, 1.0f } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        NeedleMeter meter (NeedleMeter::Level);
        sized (meter);
        for (int i = 0; i < 60; ++i)
            meter.setLevelDb (row.reading);
        const auto image = render (meter);
        for (float p : { 0.0f, 0.5f, 1.0f })
        {
            SCOPED_TRACE (p);
            // A half size of 0 reads exactly one pixel.
            const float darkest = darkestAround (image, needlePoint (p), 0);
            if (p == row.position)
                EXPECT_LT (darkest, 0.3f);
            else
                EXPECT_GT (darkest, 0.8f);
        }
    }
}

// Labels where the scale puts them (27 px from the ticks' ends), and none at the minor marks.
TEST (NeedleMeter, ScalesShowTheirLabelsAtTheMajorMarks)
{
    const juce::Point<float> pivot { 80.0f, 86.0f };
    struct Row
    {
        NeedleMeter::MeterType type;
        std::vector<float> labelled;
        std::vector<float> unlabelled;
        float span;
    };
    // Level labels start at −24, so −48 and −36 have marks but no text.
    const Row rows[] = { { NeedleMeter::Level, { -24, -18, -12, -6, -3, 0 }, { -48, -36 }, 48.0f },
                         { NeedleMeter::GainReduction, { 0, -3, -6, -9, -12 }, { -1, -2, -4, -5 }, 12.0f } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.span);
        NeedleMeter meter (row.type);
        sized (meter);
        const auto image = render (meter);
        auto labelCentre = [&] (float db) {
            // Labels centre at 77.28 px, which is 18 px beyond the 59.28 px radius. A reading maps
            // to (db + span) / span, so −24 on a 48 dB span gives 0.5.
            auto centre = NeedleMeter::pointAt (pivot, 77.28f, NeedleMeter::angleOf ((db + row.span) / row.span));
            // The 0 and −3 labels on the Level scale are offset from the plain radial spot, so the
            // probe follows them.
            if (row.type == NeedleMeter::Level && db == 0.0f)
                centre += { 2.0f, 3.0f };
            if (row.type == NeedleMeter::Level && db == -3.0f)
                centre += { 2.0f, 1.0f };
            return centre;
        };
        for (float db : row.labelled)
            EXPECT_LT (darkestAround (image, labelCentre (db), 3), 0.5f) << db << " dB should be labelled";
        for (float db : row.unlabelled)
            EXPECT_GT (darkestAround (image, labelCentre (db), 1), 0.8f) << db << " dB should have no label";
        // The "dB" legend above the pivot.
        EXPECT_LT (darkestAround (image, { 80.0f, 74.0f }, 4), 0.6f);
    }
}

// The loudness target's search, against measuring every step of the grid, on loudness curves over the gain's
// 241 steps: real recordings' and the demo programme's (measured through the chain, in tests/render/*.txt) and
// made-up ones of the shapes the chain gives, among them a gating dip and a flat top.
#include "GainSearch.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace
{
using Curve = std::vector<double>; // loudness at steps 0 to 240

Curve makeCurve (const std::function<double (double gainDb)>& loudness)
{
    Curve curve;
    for (int step = 0; step <= 240; ++step)
        curve.push_back (loudness (step / 10.0));
    return curve;
}

struct MeasuredCurve
{
    Curve curve = Curve (241, 0.0);
    InputLevels input;
};

// A curve file: "STEP LUFS" lines, and "input LUFS PEAK" where the file gives the input's levels.
MeasuredCurve measuredCurve (const char* name)
{
    MeasuredCurve measured;
    const auto lines = juce::StringArray::fromLines (
        juce::File (KORVI_LOUDNESS_CURVES).getChildFile (name).loadFileAsString());
    for (const auto& line : lines)
    {
        const auto fields = juce::StringArray::fromTokens (line, false);
        if (fields.size() == 3 && fields[0] == "input")
            measured.input = { fields[1].getDoubleValue(), fields[2].getDoubleValue() };
        else if (fields.size() == 2 && ! line.startsWith ("#"))
            measured.curve[(size_t) fields[0].getIntValue()] = fields[1].getDoubleValue();
    }
    return measured;
}

std::vector<double> targetsFrom (double lowest, double highest, double step)
{
    std::vector<double> targets;
    for (double target = lowest; target <= highest + 1.0e-9; target += step)
        targets.push_back (target);
    return targets;
}

// Loudness that follows the gain up to a knee, then less and less of it.
double limited (double inputLufs, double kneeDb, double headroomLu, double gainDb)
{
    const double linear = inputLufs + gainDb;
    if (gainDb <= kneeDb)
        return linear;
    return inputLufs + kneeDb + headroomLu * (1.0 - std::exp (-(gainDb - kneeDb) / headroomLu));
}

// Measuring every step: of the neighbouring steps either side of the target, the nearer; an end of the range
// when the target lies beyond it.
int exhaustiveChoice (const Curve& curve, double target)
{
    if (curve[0] >= target)
        return 0;
    for (int step = 1; step <= 240; ++step)
        if (curve[(size_t) step] >= target)
            return curve[(size_t) step] - target < target - curve[(size_t) step - 1] ? step : step - 1;
    return 240;
}
} // namespace

// Renders are counted as korvi-render makes them: every measurement but the first is a written render that can
// become the output, and the first too at an end of the range; a choice of another first guess costs one more.
TEST (GainSearch, ChoosesWhatMeasuringEveryStepWouldWithFewRenders)
{
    struct Row
    {
        const char* name;
        Curve curve;
        InputLevels input;
        std::vector<double> targets;
        int mostRenders;
        double meanRenders; // at most, over the targets
    };
    const auto orchestral = measuredCurve ("loudness-curve-orchestral.txt"),
               quiet = measuredCurve ("loudness-curve-quiet.txt"), rock = measuredCurve ("loudness-curve-rock.txt"),
               drums = measuredCurve ("loudness-curve-drums.txt");
    const auto realTargets = targetsFrom (-16.0, -6.0, 0.1);
    const Row rows[] = {
        { "orchestral recording", orchestral.curve, orchestral.input, realTargets, 7, 4.05 },
        { "quiet recording", quiet.curve, quiet.input, realTargets, 6, 4.05 },
        { "rock recording", rock.curve, rock.input, realTargets, 5, 2.9 },
        { "drum recording", drums.curve, drums.input, realTargets, 6, 3.8 },
        // (the knee lies where the input's peak reaches the ceiling at -0.1 dBFS)
        { "demo programme", measuredCurve ("demo-loudness-curve.txt").curve, { -14.5, -2.9 },
          { -14.0, -12.0, -11.03, -10.0, -9.0, -8.0, -7.5, -7.0 }, 5, 4.0 },
        { "quiet, soft limiting",
          makeCurve ([] (double g) { return limited (-30.0, 10.0, 6.0, g); }),
          { -30.0, -10.1 },
          { -25.0, -18.0, -15.2, -14.5 },
          5, 4.0 },
        { "loud, early limiting",
          makeCurve ([] (double g) { return limited (-12.0, 2.0, 4.0, g); }),
          { -12.0, -2.1 },
          { -11.0, -9.0, -8.3 },
          5, 4.0 },
        { "targets out of reach",
          makeCurve ([] (double g) { return limited (-20.0, 6.0, 3.0, g); }),
          { -20.0, -6.1 },
          { -25.0, -10.0 },
          4, 4.0 },
    };
    for (const auto& row : rows)
    {
        int allRenders = 0;
        for (const double target : row.targets)
        {
            SCOPED_TRACE (std::string (row.name) + ", target " + std::to_string (target));
            int renders = 0;
            float firstGainDb = -1.0f;
            const auto choice = findGainForLoudness (target, row.input, [&] (float gainDb) {
                if (renders++ == 0)
                    firstGainDb = gainDb;
                return row.curve[(size_t) std::lround (gainDb * 10.0f)];
            });
            const int expected = exhaustiveChoice (row.curve, target);
            EXPECT_EQ (std::lround (choice.gainDb * 10.0f), expected);
            EXPECT_EQ (choice.loudnessLufs, row.curve[(size_t) expected]);
            const bool outOfReach = (row.curve[0] >= target || row.curve[240] < target)
                && std::abs (row.curve[(size_t) expected] - target) > 0.1;
            EXPECT_EQ (choice.reached, ! outOfReach);
            EXPECT_EQ (choice.renders, renders);
            const bool firstWritten = firstGainDb == 0.0f || firstGainDb == 24.0f;
            const int withOutput = renders + (choice.gainDb == firstGainDb && ! firstWritten ? 1 : 0);
            EXPECT_LE (withOutput, row.mostRenders);
            allRenders += withOutput;
        }
        EXPECT_LE ((double) allRenders / (double) row.targets.size(), row.meanRenders) << row.name;
    }
}

// Where the curve is not monotonic the search still ends, on a step next to one on the other side of the target.
TEST (GainSearch, NeverDivergesOnADipOrSilence)
{
    auto dipped = makeCurve ([] (double g) { return limited (-20.0, 8.0, 5.0, g) - (g > 5.0 && g < 6.0 ? 0.4 : 0.0); });
    const auto silent = Curve (241, -std::numeric_limits<double>::infinity());
    for (const double target : { -15.3, -14.8, -14.2 })
    {
        SCOPED_TRACE (target);
        int renders = 0;
        const auto choice = findGainForLoudness (target, { -20.0, -8.1 }, [&] (float gainDb) {
            ++renders;
            return dipped[(size_t) std::lround (gainDb * 10.0f)];
        });
        const int step = std::lround (choice.gainDb * 10.0f);
        const bool below = dipped[(size_t) step] < target;
        EXPECT_TRUE (below ? dipped[(size_t) step + 1] >= target : dipped[(size_t) step - 1] < target);
        EXPECT_LE (renders, 10);
    }
    int renders = 0;
    const double silence = -std::numeric_limits<double>::infinity();
    auto silentAt = [&] (float gainDb) {
        ++renders;
        return silent[(size_t) std::lround (gainDb * 10.0f)];
    };
    // Quiet but not zero: one render, at full gain, tells that no gain reaches a loudness.
    auto choice = findGainForLoudness (-14.0, { silence, -90.0 }, silentAt);
    EXPECT_EQ (choice.gainDb, 24.0f);
    EXPECT_EQ (choice.loudnessLufs, silence);
    EXPECT_FALSE (choice.reached);
    EXPECT_EQ (renders, 1);
    // Nothing but zeros: no render at all.
    choice = findGainForLoudness (-14.0, { silence, silence }, silentAt);
    EXPECT_EQ (choice.loudnessLufs, silence);
    EXPECT_EQ (renders, 1);
}

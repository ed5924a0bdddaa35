// The loudness target's search, against measuring every step of the grid, on loudness curves over the gain's
// 241 steps: real recordings' and the demo programme's (measured through the chain, with korvi-render's forecast
// of them, in tests/render/*.txt) and made-up ones of the shapes the chain gives, among them a gating dip and a
// flat top, with forecasts that are off by more than korvi-render's.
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
    InputLevels input { 0.0, Curve (241, 0.0) };
};

// A curve file: "input LUFS PEAK", then "STEP LUFS FORECAST" lines.
MeasuredCurve measuredCurve (const char* name)
{
    MeasuredCurve measured;
    const auto lines = juce::StringArray::fromLines (
        juce::File (KORVI_LOUDNESS_CURVES).getChildFile (name).loadFileAsString());
    for (const auto& line : lines)
    {
        const auto fields = juce::StringArray::fromTokens (line, false);
        if (line.startsWith ("#") || fields.size() != 3)
            continue;
        if (fields[0] == "input")
        {
            measured.input.peakDbfs = fields[2].getDoubleValue();
            continue;
        }
        const auto step = (size_t) fields[0].getIntValue();
        measured.curve[step] = fields[1].getDoubleValue();
        measured.input.forecastLufs[step] = fields[2].getDoubleValue();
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

// Every measurement is a written render that can become the output, as korvi-render makes them.
TEST (GainSearch, ChoosesWhatMeasuringEveryStepWouldWithFewRenders)
{
    struct Row
    {
        const char* name;
        Curve curve;
        double peakDbfs;
        Curve forecast;
        std::vector<double> targets;
        int mostRenders;
        double meanRenders; // at most, over the targets
    };
    const auto orchestral = measuredCurve ("loudness-curve-orchestral.txt"),
               quiet = measuredCurve ("loudness-curve-quiet.txt"), rock = measuredCurve ("loudness-curve-rock.txt"),
               drums = measuredCurve ("loudness-curve-drums.txt"), demo = measuredCurve ("demo-loudness-curve.txt");
    const auto realTargets = targetsFrom (-16.0, -6.0, 0.1);
    // Forecasts of the made-up curves: the knee where the input's peak reaches the ceiling, but the headroom and
    // the level off.
    const auto quietForecast = makeCurve ([] (double g) { return limited (-30.4, 10.1, 4.0, g); }),
               loudForecast = makeCurve ([] (double g) { return limited (-11.5, 2.0, 6.0, g); }),
               outOfReachForecast = makeCurve ([] (double g) { return limited (-20.0, 6.0, 2.0, g); });
    const Row rows[] = {
        { "orchestral recording", orchestral.curve, orchestral.input.peakDbfs, orchestral.input.forecastLufs,
          realTargets, 5, 2.75 },
        { "quiet recording", quiet.curve, quiet.input.peakDbfs, quiet.input.forecastLufs, realTargets, 5, 2.65 },
        { "rock recording", rock.curve, rock.input.peakDbfs, rock.input.forecastLufs, realTargets, 5, 2.35 },
        { "drum recording", drums.curve, drums.input.peakDbfs, drums.input.forecastLufs, realTargets, 6, 2.65 },
        { "demo programme",
          demo.curve,
          demo.input.peakDbfs,
          demo.input.forecastLufs,
          { -14.0, -12.0, -11.03, -10.0, -9.0, -8.0, -7.5, -7.0 },
          5,
          3.25 },
        { "quiet, soft limiting",
          makeCurve ([] (double g) { return limited (-30.0, 10.0, 6.0, g); }),
          -10.0,
          quietForecast,
          { -25.0, -18.0, -15.2, -14.5 },
          6,
          3.5 },
        { "loud, early limiting",
          makeCurve ([] (double g) { return limited (-12.0, 2.0, 4.0, g); }),
          -2.1,
          loudForecast,
          { -11.0, -9.0, -8.3 },
          4,
          3.34 },
        { "targets out of reach",
          makeCurve ([] (double g) { return limited (-20.0, 6.0, 3.0, g); }),
          -6.1,
          outOfReachForecast,
          { -25.0, -10.0 },
          1,
          1.0 },
    };
    for (const auto& row : rows)
    {
        int allRenders = 0;
        for (const double target : row.targets)
        {
            SCOPED_TRACE (std::string (row.name) + ", target " + std::to_string (target));
            int renders = 0;
            const auto choice = findGainForLoudness (target, { row.peakDbfs, row.forecast }, [&] (float gainDb) {
                ++renders;
                return row.curve[(size_t) std::lround (gainDb * 10.0f)];
            });
            const int expected = exhaustiveChoice (row.curve, target);
            EXPECT_EQ (std::lround (choice.gainDb * 10.0f), expected);
            EXPECT_EQ (choice.loudnessLufs, row.curve[(size_t) expected]);
            const bool outOfReach = (row.curve[0] >= target || row.curve[240] < target)
                && std::abs (row.curve[(size_t) expected] - target) > 0.1;
            EXPECT_EQ (choice.reached, ! outOfReach);
            EXPECT_EQ (choice.renders, renders);
            EXPECT_LE (renders, row.mostRenders);
            allRenders += renders;
        }
        EXPECT_LE ((double) allRenders / (double) row.targets.size(), row.meanRenders) << row.name;
    }
}

// Where the curve is not monotonic, or the forecast tells nothing, the search still ends, on a step next to one
// on the other side of the target.
TEST (GainSearch, NeverDivergesOnADipOrSilence)
{
    auto dipped = makeCurve ([] (double g) { return limited (-20.0, 8.0, 5.0, g) - (g > 5.0 && g < 6.0 ? 0.4 : 0.0); });
    const auto undipped = makeCurve ([] (double g) { return limited (-20.0, 8.0, 5.0, g); });
    const auto silent = Curve (241, -std::numeric_limits<double>::infinity());
    const double silence = -std::numeric_limits<double>::infinity();
    for (const auto& forecast : { undipped, Curve (241, silence) })
        for (const double target : { -15.3, -14.8, -14.2 })
        {
            SCOPED_TRACE (target);
            int renders = 0;
            const auto choice = findGainForLoudness (target, { -8.1, forecast }, [&] (float gainDb) {
                ++renders;
                return dipped[(size_t) std::lround (gainDb * 10.0f)];
            });
            const int step = std::lround (choice.gainDb * 10.0f);
            const bool below = dipped[(size_t) step] < target;
            EXPECT_TRUE (below ? dipped[(size_t) step + 1] >= target : dipped[(size_t) step - 1] < target);
            EXPECT_LE (renders, 10);
        }
    int renders = 0;
    auto silentAt = [&] (float gainDb) {
        ++renders;
        return silent[(size_t) std::lround (gainDb * 10.0f)];
    };
    // Quiet but not zero: one render, at full gain, tells that no gain reaches a loudness.
    auto choice = findGainForLoudness (-14.0, { -90.0, Curve (241, silence) }, silentAt);
    EXPECT_EQ (choice.gainDb, 24.0f);
    EXPECT_EQ (choice.loudnessLufs, silence);
    EXPECT_FALSE (choice.reached);
    EXPECT_EQ (renders, 1);
    // Nothing but zeros: no render at all.
    choice = findGainForLoudness (-14.0, { silence, Curve (241, silence) }, silentAt);
    EXPECT_EQ (choice.loudnessLufs, silence);
    EXPECT_EQ (renders, 1);
}

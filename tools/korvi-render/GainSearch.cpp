#include "GainSearch.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>
#include <vector>

namespace
{
constexpr int kSteps = 240; // 24 dB in 0.1 dB steps
constexpr double kCeilingDbfs = -0.1;
constexpr double kSlopeBeyondKnee = 0.7; // LU per dB, where limiting begins
constexpr double kSlopeAtFirstGuess = 0.6; // of the mean slope from no gain up to the first guess
constexpr double kLean = 0.3; // steps toward the nearer end of the bracket
} // namespace

GainChoice findGainForLoudness (double targetLufs, InputLevels input,
                                const std::function<double (float gainDb)>& loudnessAt)
{
    if (! std::isfinite (input.peakDbfs)) // nothing but zeros: every gain gives silence
        return { kSteps / 10.0f, -std::numeric_limits<double>::infinity(), false, 0 };

    std::map<int, double> measured; // the finite ones, by step
    int renders = 0;
    auto loudness = [&] (int step) {
        ++renders;
        const double lufs = loudnessAt ((float) step / 10.0f);
        if (std::isfinite (lufs))
            measured[step] = lufs;
        return lufs;
    };

    int quieter = -1, louder = kSteps + 1; // loudness (quieter) < target <= loudness (louder); the ends: not measured

    // Where the target should lie, in steps.
    auto estimate = [&]() -> double {
        const double needDb = targetLufs - input.loudnessLufs;
        if (measured.empty())
        {
            if (! std::isfinite (needDb))
                return kSteps; // too quiet to measure: only gain can tell
            const double kneeDb = std::clamp (kCeilingDbfs - input.peakDbfs, 0.0, 24.0);
            return 10.0 * (needDb <= kneeDb ? needDb : kneeDb + (needDb - kneeDb) / kSlopeBeyondKnee);
        }
        if (measured.size() == 1)
        {
            const auto [step, lufs] = *measured.begin();
            const double slope = std::isfinite (needDb) && step > 0
                                     ? kSlopeAtFirstGuess * (lufs - input.loudnessLufs) / step
                                     : kSlopeBeyondKnee / 10.0;
            return step + (targetLufs - lufs) / std::max (slope, 1.0e-3);
        }
        std::vector<std::pair<int, double>> nearest (measured.begin(), measured.end());
        std::partial_sort (nearest.begin(), nearest.begin() + 2, nearest.end(), [targetLufs] (auto p, auto q) {
            return std::abs (p.second - targetLufs) < std::abs (q.second - targetLufs);
        });
        const auto [a, la] = nearest[0];
        const auto [b, lb] = nearest[1];
        const double x = la == lb ? 0.5 * (a + b) : a + (targetLufs - la) * (b - a) / (lb - la);
        // A step next to an end of the bracket closes it if the target lies between them.
        if (quieter >= 0 && louder <= kSteps)
            return x - quieter < louder - x ? x - kLean : x + kLean;
        return x;
    };

    std::map<int, double> all; // every measurement, silence included
    while (louder - quieter > 1)
    {
        const double x = estimate();
        const int next = std::isfinite (x) ? std::clamp ((int) std::lround (x), quieter + 1, louder - 1)
                                           : (quieter + louder) / 2;
        const double lufs = loudness (next);
        all[next] = lufs;
        if (! std::isfinite (lufs) && next == kSteps) // silent even at full gain
            return { kSteps / 10.0f, lufs, false, renders };
        (lufs < targetLufs ? quieter : louder) = next;
    }

    int chosen = 0;
    bool reached = true;
    if (louder == 0 || quieter == kSteps) // even no gain is too loud, or all of it too quiet
    {
        chosen = louder == 0 ? 0 : kSteps;
        reached = std::abs (all[chosen] - targetLufs) <= 0.1;
    }
    else
    {
        chosen = all[louder] - targetLufs < targetLufs - all[quieter] ? louder : quieter;
    }
    return { (float) chosen / 10.0f, all[chosen], reached, renders };
}

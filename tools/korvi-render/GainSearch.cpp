#include "GainSearch.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace
{
constexpr int kSteps = 240; // 24 dB in 0.1 dB steps
constexpr double kCeilingDbtp = -0.1;
constexpr double kSlopeBeyondKnee = 0.7; // LU per dB, where limiting begins

struct Point
{
    double step;
    double loudness;
};
} // namespace

GainChoice findGainForLoudness (double targetLufs, InputLevels input,
                                const std::function<double (float gainDb)>& loudnessAt)
{
    std::map<int, double> measured;
    // The knee first, then every finite measurement in the order made.
    const double kneeDb = std::clamp (kCeilingDbtp - input.truePeakDbtp, 0.0, 24.0);
    std::vector<Point> known;
    if (std::isfinite (input.loudnessLufs))
        known.push_back ({ kneeDb * 10.0, input.loudnessLufs + kneeDb });
    int last = -1;
    auto loudness = [&] (int step) {
        auto found = measured.find (step);
        if (found == measured.end())
        {
            found = measured.emplace (step, loudnessAt ((float) step / 10.0f)).first;
            last = step;
            if (std::isfinite (found->second))
                known.push_back ({ (double) step, found->second });
        }
        return found->second;
    };

    auto guess = [&] (int low, int high) {
        double x = 0.5 * (low + high);
        const double needDb = targetLufs - input.loudnessLufs;
        if (measured.empty() && std::isfinite (needDb))
            x = 10.0 * (needDb <= kneeDb ? needDb : kneeDb + (needDb - kneeDb) / kSlopeBeyondKnee);
        else if (known.size() >= 2)
        {
            const auto [a, fa] = known[known.size() - 2];
            const auto [b, fb] = known.back();
            if (a != b && fa != fb)
                x = b + (targetLufs - fb) * (b - a) / (fb - fa);
        }
        return std::isfinite (x) ? std::clamp ((int) std::lround (x), low, high) : (low + high) / 2;
    };

    int quieter = -1, louder = kSteps + 1; // loudness (quieter) < target <= loudness (louder); the ends: not measured
    while (louder - quieter > 1)
    {
        const int next = guess (quieter + 1, louder - 1);
        (loudness (next) < targetLufs ? quieter : louder) = next;
    }

    int chosen = 0;
    bool reached = true;
    if (louder == 0 || quieter == kSteps) // even no gain is too loud, or all of it too quiet
    {
        chosen = louder == 0 ? 0 : kSteps;
        reached = std::abs (measured[chosen] - targetLufs) <= 0.1;
    }
    else
    {
        chosen = measured[louder] - targetLufs < targetLufs - measured[quieter] ? louder : quieter;
    }
    return { (float) chosen / 10.0f, measured[chosen], reached, (int) measured.size(), (float) last / 10.0f };
}

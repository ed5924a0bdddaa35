#include "GainSearch.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

GainChoice findGainForLoudness (double targetLufs, double inputLufs, const std::function<double (float gainDb)>& loudnessAt)
{
    constexpr int kSteps = 240; // 24 dB in 0.1 dB steps
    std::map<int, double> measured;
    int last = -1, beforeLast = -1;
    auto loudness = [&] (int step) {
        auto found = measured.find (step);
        if (found == measured.end())
        {
            found = measured.emplace (step, loudnessAt ((float) step / 10.0f)).first;
            beforeLast = std::exchange (last, step);
        }
        return found->second;
    };

    // Where the loudness should reach the target, in steps: through the last two measurements, or from the last
    // one (or the input) as if all the gain came out as loudness; halfway when nothing tells.
    auto guess = [&] (int low, int high) {
        double x = 0.5 * (low + high);
        if (beforeLast >= 0 && std::isfinite (measured[beforeLast]) && std::isfinite (measured[last])
            && measured[beforeLast] != measured[last])
            x = last + (targetLufs - measured[last]) * (last - beforeLast) / (measured[last] - measured[beforeLast]);
        else if (last >= 0 && std::isfinite (measured[last]))
            x = last + (targetLufs - measured[last]) * 10.0;
        else if (last < 0 && std::isfinite (inputLufs))
            x = (targetLufs - inputLufs) * 10.0;
        return std::isfinite (x) ? std::clamp (x, (double) low, (double) high) : 0.5 * (low + high);
    };

    int quieter = -1, louder = kSteps + 1; // loudness (quieter) < target <= loudness (louder); the ends: not measured
    while (louder - quieter > 1)
    {
        const int low = quieter + 1, high = louder - 1;
        const double x = guess (low, high);
        const int below = (int) std::floor (x), above = std::min (below + 1, high);
        const int next = x - below < 0.5 ? above : below; // the farther one first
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

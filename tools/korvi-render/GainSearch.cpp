#include "GainSearch.h"

#include <cmath>
#include <map>

GainChoice findGainForLoudness (double targetLufs, const std::function<double (float gainDb)>& loudnessAt)
{
    constexpr int kSteps = 240; // 24 dB in 0.1 dB steps
    std::map<int, double> measured;
    auto loudness = [&] (int step) {
        auto found = measured.find (step);
        if (found == measured.end())
            found = measured.emplace (step, loudnessAt ((float) step / 10.0f)).first;
        return found->second;
    };
    auto choice = [&] (int step, bool reached) { return GainChoice { (float) step / 10.0f, loudness (step), reached }; };

    if (loudness (0) >= targetLufs)
        return choice (0, std::abs (loudness (0) - targetLufs) <= 0.1);
    if (loudness (kSteps) <= targetLufs)
        return choice (kSteps, std::abs (loudness (kSteps) - targetLufs) <= 0.1);

    int quieter = 0, louder = kSteps; // loudness (quieter) < target < loudness (louder)
    while (louder - quieter > 1)
    {
        const int middle = (quieter + louder) / 2;
        (loudness (middle) < targetLufs ? quieter : louder) = middle;
    }
    const bool louderIsNearer = loudness (louder) - targetLufs < targetLufs - loudness (quieter);
    return choice (louderIsNearer ? louder : quieter, true);
}

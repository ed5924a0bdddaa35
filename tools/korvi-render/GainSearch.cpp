#include "GainSearch.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>

namespace
{
constexpr int kSteps = 240; // 24 dB in 0.1 dB steps
constexpr double kLean = 0.3; // steps
constexpr double kLeastLimitingToScaleBy = 0.2; // LU

// The forecast plus its error where measured: interpolated between measured steps. Beyond them it is held where
// the forecast foresees more limiting than at the nearest measured step, and shrunk in proportion where it
// foresees less: where nothing is limited, the forecast is exact.
double correctedForecast (int step, const std::vector<double>& forecast, const std::map<int, double>& errors)
{
    const double predicted = forecast[(size_t) step];
    if (errors.empty() || ! std::isfinite (predicted))
        return predicted;
    // How far the forecast falls short of the loudness without limiting: the input's, raised by the gain.
    const auto limiting = [&] (int at) { return forecast[0] + at / 10.0 - forecast[(size_t) at]; };
    const auto extrapolated = [&] (int measured, double error) {
        const double atMeasured = limiting (measured);
        if (! (atMeasured > kLeastLimitingToScaleBy)) // too little to scale by, or no forecast at no gain
            return predicted + error;
        return predicted + error * std::clamp (limiting (step) / atMeasured, 0.0, 1.0);
    };
    const auto after = errors.lower_bound (step);
    if (after == errors.begin())
        return extrapolated (after->first, after->second);
    if (after == errors.end())
        return extrapolated (std::prev (after)->first, std::prev (after)->second);
    const auto before = std::prev (after);
    const double along = (double) (step - before->first) / (double) (after->first - before->first);
    return predicted + before->second + along * (after->second - before->second);
}
} // namespace

GainChoice findGainForLoudness (double targetLufs, const InputLevels& input,
                                const std::function<double (float gainDb)>& loudnessAt)
{
    if (! std::isfinite (input.peakDbfs)) // nothing but zeros: every gain gives silence
        return { kSteps / 10.0f, -std::numeric_limits<double>::infinity(), false, 0 };

    std::vector<double> forecast = input.forecastLufs;
    forecast.resize (kSteps + 1, -std::numeric_limits<double>::infinity());
    std::map<int, double> all; // every measurement by step, silence included
    std::map<int, double> errors; // measured minus forecast, where both are finite
    int quieter = -1, louder = kSteps + 1; // loudness (quieter) < target <= loudness (louder); the ends: not measured

    // Where the corrected forecast crosses the target inside the bracket, in steps.
    auto aim = [&]() -> double {
        const int lowest = std::max (quieter, 0), highest = std::min (louder, kSteps);
        if (louder <= kSteps && ! std::isfinite (correctedForecast (highest, forecast, errors)))
            return 0.5 * (quieter + louder); // nothing to aim with: halve the bracket
        double x = highest;
        for (int step = lowest, previous = lowest; step <= highest; previous = step++)
        {
            const double lufs = correctedForecast (step, forecast, errors);
            if (lufs < targetLufs)
                continue;
            const double below = correctedForecast (previous, forecast, errors);
            x = step == lowest || ! std::isfinite (below) ? step : previous + (targetLufs - below) / (lufs - below);
            break;
        }
        // A step next to an end of the bracket closes it if the target lies between them; while the bracket is
        // open on one side, aiming a little past the target closes it sooner than creeping up on it.
        if (quieter >= 0 && louder <= kSteps)
            return x - quieter < louder - x ? x - kLean : x + kLean;
        if (quieter >= 0)
            return x + kLean;
        return louder <= kSteps ? x - kLean : x;
    };

    while (louder - quieter > 1)
    {
        const int next = std::clamp ((int) std::lround (aim()), quieter + 1, louder - 1);
        const double lufs = loudnessAt ((float) next / 10.0f);
        all[next] = lufs;
        if (! std::isfinite (lufs) && next == kSteps) // silent even at full gain
            return { kSteps / 10.0f, lufs, false, (int) all.size() };
        if (std::isfinite (lufs) && std::isfinite (forecast[(size_t) next]))
            errors[next] = lufs - forecast[(size_t) next];
        (lufs < targetLufs ? quieter : louder) = next;
    }

    const int renders = (int) all.size();
    if (louder == 0 || quieter == kSteps) // even no gain is too loud, or all of it too quiet
    {
        const int chosen = louder == 0 ? 0 : kSteps;
        return { (float) chosen / 10.0f, all[chosen], std::abs (all[chosen] - targetLufs) <= 0.1, renders };
    }
    const int chosen = all[louder] - targetLufs < targetLufs - all[quieter] ? louder : quieter;
    return { (float) chosen / 10.0f, all[chosen], true, renders };
}

#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace korvi::test
{
// The true peak as ITU-R BS.1770-4 Annex 2 prints its meter: four times oversampling through the 48-tap filter
// of its table, read as four phases of 12 taps, at whatever rate the audio has, and the largest magnitude.
// Returns the largest over all channels, linear.
inline double tableFilterTruePeak (const juce::AudioBuffer<float>& audio)
{
    static constexpr double kPhases[4][12] = {
        { 0.0017089843750, 0.0109863281250, -0.0196533203125, 0.0332031250000, -0.0594482421875, 0.1373291015625,
          0.9721679687500, -0.1022949218750, 0.0476074218750, -0.0266113281250, 0.0148925781250, -0.0083007812500 },
        { -0.0291748046875, 0.0292968750000, -0.0517578125000, 0.0891113281250, -0.1665039062500, 0.4650878906250,
          0.7797851562500, -0.2003173828125, 0.1015625000000, -0.0582275390625, 0.0330810546875, -0.0189208984375 },
        { -0.0189208984375, 0.0330810546875, -0.0582275390625, 0.1015625000000, -0.2003173828125, 0.7797851562500,
          0.4650878906250, -0.1665039062500, 0.0891113281250, -0.0517578125000, 0.0292968750000, -0.0291748046875 },
        { -0.0083007812500, 0.0148925781250, -0.0266113281250, 0.0476074218750, -0.1022949218750, 0.9721679687500,
          0.1373291015625, -0.0594482421875, 0.0332031250000, -0.0196533203125, 0.0109863281250, 0.0017089843750 },
    };
    double peak = 0.0;
    for (int c = 0; c < audio.getNumChannels(); ++c)
    {
        // Eleven zeros before and after, so that the filter runs in from silence and out into it.
        const int n = audio.getNumSamples();
        std::vector<double> x ((size_t) (n + 22), 0.0);
        std::copy (audio.getReadPointer (c), audio.getReadPointer (c) + n, x.begin() + 11);
        for (size_t i = 11; i < x.size(); ++i)
            for (const auto& phase : kPhases)
            {
                double sum = 0.0;
                for (size_t k = 0; k < 12; ++k)
                    sum += phase[k] * x[i - k];
                peak = std::max (peak, std::abs (sum));
            }
    }
    return peak;
}
} // namespace korvi::test

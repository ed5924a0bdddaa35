#pragma once

#include <cstddef>
#include <vector>

// The true peak of a stream as libebur128 1.2 measures it, to the bit: its polyphase interpolator (a 49-tap
// Hann-windowed sinc, 4 times below 96 kHz, 2 times below 192 kHz, none above) with the same coefficients, each
// value's products added in doubles in the library's order, under the library's flush-to-zero. The library works one
// tap of one value at a time through a ring buffer, and that loop took three fifths of a render's instructions;
// here each tap is applied to several neighbouring values at once. The tests hold it to the library.
class TruePeakMeter
{
public:
    TruePeakMeter (int channels, double sampleRate);

    // Frames `start` to `start + frames` of each channel, as the library would be given them. Allocates when it
    // first meets a longer block.
    void add (const float* const* channels, int start, int frames);
    // The largest interpolated magnitude of a channel: of everything added, and of the last add. Without the sample
    // peak, which the library's figure also takes in; 0 where the rate needs no interpolation.
    double peak (int channel) const { return peaks[(std::size_t) channel]; }
    double lastPeak (int channel) const { return lastPeaks[(std::size_t) channel]; }

private:
    struct Phase
    {
        std::vector<int> delays; // how many samples before the newest each tap reads, in the library's order
        std::vector<double> coefficients;
    };

    float channelPeak (const double* newest, int frames);

    std::vector<Phase> phases;
    int history = 0; // the oldest sample a tap reads lies this many before the newest
    std::vector<std::vector<double>> samples; // per channel: `history` samples, then the block
    std::vector<double> peaks, lastPeaks;
};

#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace korvi::test
{
// What an ideal converter would reconstruct: the band-limited signal through the samples, on an 8-times grid
// refined by a parabola, found by zero-padding the spectra of long overlapping segments (FFTW, double precision).
// Each segment of 65536 samples keeps only its middle half, so that every kept value has at least 16384 samples of
// context on either side; the audio is taken as silence beyond its ends. Returns the largest magnitude over all
// channels, linear.
class IdealTruePeak
{
public:
    static constexpr int kSegment = 65536;
    static constexpr int kFactor = 8;

    IdealTruePeak()
        : input ((size_t) kSegment), upsampled ((size_t) kSegment * kFactor),
          spectrum ((size_t) kSegment * kFactor / 2 + 1)
    {
        auto* bins = reinterpret_cast<fftw_complex*> (spectrum.data());
        forward = fftw_plan_dft_r2c_1d (kSegment, input.data(), bins, FFTW_ESTIMATE);
        inverse = fftw_plan_dft_c2r_1d (kSegment * kFactor, bins, upsampled.data(), FFTW_ESTIMATE);
    }

    ~IdealTruePeak()
    {
        fftw_destroy_plan (forward);
        fftw_destroy_plan (inverse);
    }

    IdealTruePeak (const IdealTruePeak&) = delete;
    IdealTruePeak& operator= (const IdealTruePeak&) = delete;

    double measure (const juce::AudioBuffer<float>& audio)
    {
        double peak = 0.0;
        for (int c = 0; c < audio.getNumChannels(); ++c)
            peak = std::max (peak, measureChannel (audio.getReadPointer (c), audio.getNumSamples()));
        return peak;
    }

private:
    double measureChannel (const float* x, int n)
    {
        constexpr int context = kSegment / 4, kept = kSegment / 2;
        double peak = 0.0;
        // Kept stretches start at -context so that the ringing before the first and after the last sample counts.
        for (int start = -context; start < n + context; start += kept)
        {
            const int first = start - context;
            for (int i = 0; i < kSegment; ++i)
            {
                const int j = first + i;
                input[(size_t) i] = j >= 0 && j < n ? x[j] : 0.0;
            }
            fftw_execute (forward);
            // The spectrum above the segment's Nyquist bin is zero; the Nyquist bin itself is shared by the bins
            // at plus and minus half the rate, so it is halved.
            spectrum[kSegment / 2] *= 0.5;
            std::fill (spectrum.begin() + kSegment / 2 + 1, spectrum.end(), std::complex<double> {});
            fftw_execute (inverse);

            const double scale = 1.0 / kSegment;
            for (int i = context * kFactor; i < (context + kept) * kFactor; ++i)
            {
                const double b = std::abs (upsampled[(size_t) i]) * scale;
                if (b < peak)
                    continue;
                const double left = upsampled[(size_t) i - 1] * scale, right = upsampled[(size_t) i + 1] * scale;
                const double sign = upsampled[(size_t) i] < 0.0 ? -1.0 : 1.0;
                const double a = sign * left, c = sign * right;
                const double curvature = a - 2.0 * b + c;
                peak = std::max (peak,
                                 a <= b && c <= b && curvature < 0.0 ? b - 0.125 * (a - c) * (a - c) / curvature : b);
            }
        }
        return peak;
    }

    std::vector<double> input, upsampled;
    std::vector<std::complex<double>> spectrum;
    fftw_plan forward = nullptr, inverse = nullptr;
};
} // namespace korvi::test

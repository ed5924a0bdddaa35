#pragma once

#include "Lanes.h"
#include "PathDispatch.h"

#include <juce_dsp/juce_dsp.h>

#include <array>

// Softly lowers single transient samples above -0.5 dBFS by at most 1.5 dB, before the limiter sees them, as far
// as a running masking analysis allows: the shaving residue, split into 16 ERB-spaced bands, has to stay 18 dB
// under the programme in the same bands. No latency; never raises a magnitude or changes a sign.
class PerceptualPeakShaver
{
public:
    // A band-pass's coefficients, normalised by a0, as configureBandPass designs them.
    struct Biquad
    {
        float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    };

    static constexpr int kNumBands = 16;
    // Samples above -0.5 dBFS may be shaped, and only those of a transient that scores above the threshold.
    static constexpr float kShaveThreshold = 0.94406086f;
    static constexpr float kTransientScoreThreshold = 0.15f;
    // Residue is masked while it stays 18 dB under the programme in its band (0.12589253 = -18 dB as a gain).
    static constexpr float kMaskingGain = 0.12589253f;
    // One band holding more of the programme's energy than this is a lone tone that hides little.
    static constexpr float kPeakinessLimit = 0.45f;

    struct Band
    {
        float centreHz;
        float q;
    };

    // 16 bands evenly spaced on the ERB-rate scale from 60 Hz to 18 kHz (or 0.45 of the rate), two ERBs wide.
    static std::array<Band, kNumBands> bandLayout (double sampleRate);
    static float erbRate (float hz);
    static float inverseErbRate (float erb);
    static void configureBandPass (Biquad& filter, double sampleRate, float centreHz, float q);

    void prepare (double newSampleRate, int newAnalysisInterval);
    void reset();
    void process (juce::dsp::AudioBlock<float>& block, int numChannels);

private:
    friend struct StageTestPeer;

    // The band banks, structure of arrays: one lane per band, bands 0-7 in group 0 and 8-15 in group 1.
    // Every band-pass has b1 = 0 and b2 = -b0, so only b0, a1 and a2 are kept; the banks keep their two states
    // negated (see stepBandPasses).
    static constexpr int kGroups = kNumBands / kLanes;
    struct BankCoefficients
    {
        float b0[kNumBands], a1[kNumBands], a2[kNumBands];
    };
    struct BankState
    {
        float minusZ1[kNumBands], minusZ2[kNumBands], energy[kNumBands];
    };
    // What the masking analysis works on within a block, in lanes: the banks' state and the constants.
    struct Bank
    {
        Lanes minusZ1[kGroups], minusZ2[kGroups], energy[kGroups];
    };
    // An energy's one-pole coefficients, up and down, with their complements 1 - c.
    struct EnergyFollow
    {
        Lanes attack, attackRest, release, releaseRest;
    };
    struct Analysis
    {
        Bank signal[2], residue[2];
        Lanes b0[kGroups], a1[kGroups], a2[kGroups];
        EnergyFollow signalFollow, residueFollow;
    };

    // Sums of a channel pair over one analysis interval. The count and the sums run across the stretches of a
    // block and start afresh with every block.
    struct IntervalSums
    {
        int counter = 0;
        float sums[2] {};
        // Adds one sample pair; when that completes an interval, returns true with the interval's means in `mean`.
        bool add (float first, float second, int interval, float (&mean)[2]);
    };

    // A block is worked through in stretches. The transient detector and the programme's side of the masking
    // analysis depend on the input alone, so they run over the whole stretch first (their recursions in one loop,
    // then what can be worked out eight samples at a time); the shaving and the residue's side, which depend on
    // each other through the allowance, then go sample by sample.
    static constexpr int kStretch = 64;
    struct Stretch
    {
        // Per channel: the input, and the detector's mean square and peak hold after each sample; kLanes spare
        // values so that the last group of samples can be taken as a whole.
        float input[2][kStretch + kLanes] {};
        float meanSquare[2][kStretch + kLanes] {};
        float hold[2][kStretch + kLanes] {};
        float transient[kStretch + kLanes] {};
        float stereoFactor[kStretch + kLanes] {};
        // Per analysis step: the masking threshold's divisor in every band, [channel][group], each channel's band
        // energies, and the worst channel's peakiness.
        Lanes maskingDivisor[kStretch][2][kGroups] {};
        Lanes bandEnergies[2][kStretch + kLanes][kGroups] {};
        float peakiness[kStretch + kLanes] {};
    };

    float shave (float x, float floorGain) const;
    void stepAllowance (float target);
    KORVI_ALWAYS_INLINE float nextAllowance (float current, float target) const;
    // The stage's loops on the lanes of one instruction path; prepare picks the entry for the active path.
    template <class Ops>
    struct Kernel;
    using Dispatch = PathDispatch<void (PerceptualPeakShaver&, float* const (&)[2], int, int)>;
    template <class Ops, int Channels>
    KORVI_ALWAYS_INLINE void processSamples (float* const (&samples)[2], int numSamples);
    template <class Ops, int Channels>
    KORVI_ALWAYS_INLINE int followInput (const float* const (&samples)[2], int count, IntervalSums& sums,
                                         Analysis& analysis);
    template <class Ops, int Channels>
    KORVI_ALWAYS_INLINE void scoreTransients (int count);
    template <class Ops, int Channels>
    KORVI_ALWAYS_INLINE void findPeakiness (int steps);
    template <class Ops, int Channels>
    KORVI_ALWAYS_INLINE void shaveStretch (float* const (&samples)[2], int count, IntervalSums& sums, Analysis& analysis);
    template <class Ops, int Channels>
    KORVI_ALWAYS_INLINE float analyseResidue (const float (&residue)[2], int step, Bank (&banks)[2],
                                              const Analysis& analysis);
    KORVI_ALWAYS_INLINE void loadAnalysis (Analysis& analysis) const;
    KORVI_ALWAYS_INLINE void storeAnalysis (const Analysis& analysis);
    // One step of a bank's group g of bands on the input, with the energies following the band outputs: up with
    // the attack, down with the release. Returns the new energies.
    template <class Ops>
    KORVI_ALWAYS_INLINE static Lanes stepGroup (Bank& bank, int g, const Analysis& coefficients, Lanes input,
                                                const EnergyFollow& follow);

    double sampleRate = 48000.0;
    double detectorRate = 192000.0;
    int analysisInterval = 4;
    float shaveThreshold = 1.0f;

    Dispatch::Entry processOnPath = nullptr;
    BankCoefficients bands {};
    BankState signalBanks[2] {};
    BankState residueBanks[2] {};
    float meanSquare[2] {};
    float peakHold[2] {};

    float signalAttack = 0.0f;
    float signalRelease = 0.0f;
    float residueAttack = 0.0f;
    float residueRelease = 0.0f;
    float meanSquareCoeff = 0.0f;
    float peakRelease = 0.0f;
    float allowanceFall = 0.0f;
    float allowanceRise = 0.0f;
    float allowanceFallRest = 1.0f;
    float allowanceRiseRest = 1.0f;

    float allowance = 1.0f;

    Stretch stretch;
};

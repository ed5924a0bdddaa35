#pragma once

#include "Lanes.h"
#include "PathDispatch.h"

#include <array>
#include <vector>

// A fixed 30 Hz fourth-order high-pass, then five signal-dependent cuts of low resonances (30 to 250 Hz). A band
// is cut only while it rings narrowly, dominates the signal and taking it out would lower the peak. The cut
// decisions are made on the newest sample and act on the sample 5 ms older, which leaves the stage.
class AdaptiveLowCut
{
public:
    static constexpr int kNumBands = 5;
    static constexpr std::array<float, kNumBands> kCentres { 30.0f, 55.0f, 90.0f, 150.0f, 250.0f };
    static constexpr std::array<float, kNumBands> kBandMaxReduction { 0.45f, 0.32f, 0.23f, 0.15f, 0.08f };
    static constexpr float kHighPassHz = 30.0f;
    // The two stages of a fourth-order Butterworth: 1 / (2 cos(pi/8)) and 1 / (2 cos(3 pi/8)).
    static constexpr float kHighPassQ[2] { 0.5411961f, 1.306563f };
    static constexpr float kNarrowQ = 6.0f;
    static constexpr float kWideQ = 0.8f;
    // A band rings from a narrow-to-wide envelope ratio of kResonanceOnset on, and fully at a ratio of
    // kResonanceOnset + kResonanceSpan = 1.
    static constexpr float kResonanceOnset = 0.72f;
    static constexpr float kResonanceSpan = 0.28f;

    AdaptiveLowCut() = default;

    void prepare (double newSampleRate, int maximumBlockSize);
    void reset();
    void process (float* left, float* right, int numSamples, int numChannels);

    int getLatencySamples() const { return delaySamples; }

private:
    friend struct StageTestPeer;

    // A second-order section as the framework's IIR filter runs it (transposed direct form II), with the
    // framework's coefficients; lanes hold one section each.
    struct Sections
    {
        float b0[kLanes] {}, b1[kLanes] {}, b2[kLanes] {}, a1[kLanes] {}, a2[kLanes] {};
    };
    struct SectionState
    {
        float z1[kLanes] {}, z2[kLanes] {};
    };
    // Per channel: the narrow and wide band-passes of the five bands, one lane per band (lanes 5 to 7 idle at
    // zero), and their envelopes. The wide band-passes keep their states negated (see stepBandPasses).
    struct BandBank
    {
        SectionState narrow, wide;
        float narrowEnvelope[kLanes] {}, wideEnvelope[kLanes] {};
    };
    // The same state in lanes, as the loop works on it: apart from the members, which stores to the audio could
    // otherwise be taken to change.
    struct SectionLanes
    {
        Lanes z1, z2;
    };
    struct BankLanes
    {
        SectionLanes narrow, wide;
        Lanes narrowEnvelope, wideEnvelope;
    };
    struct LoopState
    {
        SectionLanes highPass[2];
        BankLanes banks[2];
        Lanes meanSquares, bandGains;
    };
    // A block is worked through in stretches, in two passes: the high-pass and the band-passes (recursions that
    // depend on the input alone), then the cuts sample by sample. What the passes hand on, per channel and
    // sample:
    static constexpr int kStretch = 64;
    // kLanes spare values, so that the last group of eight samples can be taken as a whole.
    struct Stretch
    {
        float highPassed[2][kStretch + kLanes] {};
        float delayed[2][kStretch + kLanes] {};
        float meanSquare[2][kStretch + kLanes] {};
        // The RMS the dominance is measured against: sqrt (mean square + 1e-12) + 1e-8.
        float rms[2][kStretch + kLanes] {};
        Lanes narrow[2][kStretch + kLanes] {};
        Lanes delayedNarrow[2][kStretch + kLanes] {};
        Lanes narrowEnvelope[2][kStretch + kLanes] {};
        Lanes wideEnvelope[2][kStretch + kLanes] {};
        Lanes depth[kStretch + kLanes] {};
        float output[kStretch + kLanes] {};
    };

    // The stage's loops on the lanes of one instruction path; prepare picks the entry for the active path.
    template <class Ops>
    struct Kernel;
    using Dispatch = PathDispatch<void (AdaptiveLowCut&, float* const (&)[2], int, int)>;
    template <class Ops, int Channels>
    KORVI_ALWAYS_INLINE void processSamples (float* const (&io)[2], int numSamples);
    KORVI_ALWAYS_INLINE void loadState (LoopState& state) const;
    KORVI_ALWAYS_INLINE void storeState (const LoopState& state);
    KORVI_ALWAYS_INLINE static Lanes stepHighPass (const Sections& sections, SectionLanes& state, Lanes input);
    KORVI_ALWAYS_INLINE static Lanes stepSections (const Sections& sections, SectionLanes& state, Lanes input);
    template <class Ops, int Channels>
    KORVI_ALWAYS_INLINE void filterStretch (const float* const (&io)[2], int count, LoopState& state);
    template <class Ops, int Channels>
    KORVI_ALWAYS_INLINE void cutStretch (float* const (&io)[2], int count, LoopState& state);
    template <class Ops, int Channels>
    KORVI_ALWAYS_INLINE bool ringsNowhere (int i) const;
    template <class Ops, int Channels>
    KORVI_ALWAYS_INLINE void bandTargets (int i, Lanes (&targets)[kLanes]) const;

    Dispatch::Entry processOnPath = nullptr;
    double sampleRate = 44100.0;
    int delaySamples = 0;
    std::vector<float> delayLines[2];
    // Each band's narrow band-pass output, delayed with the audio, so that a cut takes away the band content of
    // the very sample that leaves the stage; kLanes values per sample.
    std::vector<float> narrowDelayLines[2];
    int writeIndex = 0;
    // The high-pass's two stages, the channels side by side in lanes 0 and 1.
    Sections highPass[2];
    SectionState highPassState[2];
    Sections narrowBands, wideBands;
    BandBank banks[2];
    float maxReduction[kLanes] {};
    float bandGain[kLanes] {};
    float envelopeCoeff = 0.0f;
    float gainCoeff = 0.0f;
    float meanSquare[kLanes] {}; // lanes: the channels
    float meanSquareCoeff = 0.0f;
    Stretch stretch;
};

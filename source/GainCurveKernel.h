#pragma once

#include "InstructionSet.h"

// The limiter's target gains for a run of sample peaks, eight at a time on CPUs with AVX2 and FMA (and a variant
// for AVX-512): computeGain (20 log10 (peak)) bit for bit as LookAheadLimiter::targetGainFor gives it.
//
// The scalar code spends most of its time in DecibelMaths' log10 and tenToThe; the kernel runs their steps on
// their tables in vector registers, which gives the same bits. A test compares the two over millions of peaks.
class GainCurveKernel
{
public:
    // Sets targets[j] for peaks[j], j < count rounded up to a multiple of eight: both arrays must have room for that.
    using Entry = void (*) (const float* peaks, float* targets, int count);

    // The kernel of the path (AVX2 or AVX-512), where this CPU runs it; nullptr for any other path.
    static Entry entryFor (InstructionSet::Path path);
};

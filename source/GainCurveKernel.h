#pragma once

#include "InstructionSet.h"

// The limiter's target gains for a run of sample peaks, eight at a time on CPUs with AVX2 and FMA (and a variant
// for AVX-512): computeGain (20 log10f (peak)) bit for bit as LookAheadLimiter::targetGainFor gives it.
//
// The scalar code spends most of its time in glibc's log10f and powf. On these CPUs glibc runs its FMA builds of
// them; the kernel runs the same steps on the same tables (glibc 2.36, from Arm's optimized-routines, MIT
// licence) in vector registers, which gives the same bits. Where the library is another, the kernel is not
// used; a test compares the two over millions of peaks.
class GainCurveKernel
{
public:
    // Sets targets[j] for peaks[j], j < count rounded up to a multiple of eight: both arrays must have room for that.
    using Entry = void (*) (const float* peaks, float* targets, int count);

    // The kernel of the path (AVX2 or AVX-512), where this CPU runs it and this machine's log10f and powf are the
    // ones it repeats; nullptr for any other path or machine. The first call checks the library, which takes a
    // moment: call it where time does not matter.
    static Entry entryFor (InstructionSet::Path path);
};

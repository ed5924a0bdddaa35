#include "FloatBits.h"
#include "GainCurveKernel.h"
#include "InstructionSet.h"
#include "LookAheadLimiter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace
{
using korvi::test::bitsOf;
using korvi::test::floatFromBits;

// Runs the kernel over the peaks with bit patterns first, first + stride, ... up to last and compares every target
// with the scalar curve. Returns the first peak that differs, or NaN.
float firstDifference (GainCurveKernel::Entry kernel, std::uint32_t first, std::uint32_t last, std::uint32_t stride)
{
    const LookAheadLimiter limiter;
    constexpr int kBatch = 4096;
    std::vector<float> peaks (kBatch), targets (kBatch);
    std::uint64_t bits = first;
    while (bits <= last)
    {
        int count = 0;
        for (; count < kBatch && bits <= last; ++count, bits += stride)
            peaks[(size_t) count] = floatFromBits ((std::uint32_t) bits);
        kernel (peaks.data(), targets.data(), count);
        for (int j = 0; j < count; ++j)
            if (bitsOf (targets[(size_t) j]) != bitsOf (limiter.targetGainFor (peaks[(size_t) j])))
                return peaks[(size_t) j];
    }
    return std::numeric_limits<float>::quiet_NaN();
}
} // namespace

// Every peak from 0.9 to 4 (where the knee, the powers of two and the first 12 dB of reduction lie), and a
// sample of every 97th float over the whole positive range with infinity and NaN: the same bits as the scalar code,
// from the kernel of each wide path this CPU runs.
TEST (GainCurveKernel, GivesTheScalarCurvesBitsForEveryPeak)
{
#if defined(__x86_64__) || defined(__i386__)
    if (! (__builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma")))
        GTEST_SKIP() << "this CPU has no AVX2 with FMA";
#else
    GTEST_SKIP() << "the kernel is written for x86's AVX2 and AVX-512 only";
#endif
    for (const auto path : InstructionSet::supportedPaths())
    {
        if (path == InstructionSet::Path::baseline)
            continue;
        SCOPED_TRACE (InstructionSet::name (path));
        const auto kernel = GainCurveKernel::entryFor (path);
        ASSERT_NE (kernel, nullptr);

        const float everyPeak = firstDifference (kernel, bitsOf (0.9f), bitsOf (4.0f), 1);
        EXPECT_TRUE (std::isnan (everyPeak)) << "first difference at peak " << everyPeak;
        const float sampled = firstDifference (kernel, 0, bitsOf (std::numeric_limits<float>::infinity()) + 1, 97);
        EXPECT_TRUE (std::isnan (sampled)) << "first difference at peak " << sampled;
    }
}

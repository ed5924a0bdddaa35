#include "DecibelMaths.h"
#include "FloatBits.h"

#include <gnu/libc-version.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <utility>

namespace
{
using korvi::test::bitsOf;
using korvi::test::floatFromBits;

// The C library whose functions DecibelMaths writes out, on a CPU where it takes the builds written out. Only on
// x86-64: glibc 2.36 for 64-bit ARM gives the same log10f from 0.9 to 4e6, but other bits for a few larger floats.
bool isTheLibraryWrittenOut()
{
#if defined(__x86_64__)
    return std::string (gnu_get_libc_version()) == "2.36" && __builtin_cpu_supports ("fma");
#else
    return false;
#endif
}

// The first float with bits first, first + stride, ... up to last for which f and g give other bits; NaN if none.
template <class F, class G>
float firstDifference (F f, G g, std::uint32_t first, std::uint32_t last, std::uint32_t stride)
{
    for (std::uint64_t bits = first; bits <= last; bits += stride)
    {
        const float x = floatFromBits ((std::uint32_t) bits);
        const float a = f (x), b = g (x);
        if (bitsOf (a) != bitsOf (b) && ! (std::isnan (a) && std::isnan (b)))
            return x;
    }
    return std::numeric_limits<float>::quiet_NaN();
}

#if KORVI_RELEASE_SUITE
constexpr std::uint32_t kEvery = 1;
#else
constexpr std::uint32_t kEvery = 61; // the sanitizers' build is many times slower
#endif
} // namespace

// Where the C library is glibc 2.36 on a CPU with FMA, which the recorded output was made with: the same bits as its
// log10f for every float from 0.9 to 16 (the limiter's peaks up to 24 dB over full scale), for every 7th up to 4e6
// and for a sample of all floats, zero, negative and non-finite ones among them; as its powf (10, y) for a sample
// of y from -5 to 2.
TEST (DecibelMaths, GivesTheBitsOfTheLibraryItWritesOut)
{
    if (! isTheLibraryWrittenOut())
        GTEST_SKIP() << "this is glibc " << gnu_get_libc_version()
                     << ", not glibc 2.36 for x86-64 on a CPU with FMA; the recorded values below stand for it";
    const auto log10 = [] (float x) { return DecibelMaths::log10 (x); };
    const auto libraryLog10 = [] (float x) { return std::log10 (x); };
    const auto tenToThe = [] (float y) { return DecibelMaths::tenToThe (y); };
    const auto libraryPow = [] (float y) { return std::pow (10.0f, y); };

    for (const auto& [first, last, stride] : { std::tuple { bitsOf (0.9f), bitsOf (16.0f), kEvery },
                                               std::tuple { bitsOf (16.0f), bitsOf (4e6f), 7 * kEvery },
                                               std::tuple { 0u, 0xffffffffu - 96, 97u * kEvery } })
    {
        const float difference = firstDifference (log10, libraryLog10, first, last, stride);
        EXPECT_TRUE (std::isnan (difference)) << "log10 differs at " << difference;
    }
    for (const auto& [first, last] : { std::pair { 0x80000000u, bitsOf (-5.0f) }, std::pair { 0u, bitsOf (2.0f) } })
    {
        const float difference = firstDifference (tenToThe, libraryPow, first, last, 101 * kEvery);
        EXPECT_TRUE (std::isnan (difference)) << "tenToThe differs at " << difference;
    }
}

// What glibc 2.36's log10f and powf (10, y) gave on a CPU with FMA, recorded there: the same on every system. The
// middle five logarithms are among those that glibc 2.41 rounds otherwise, each by one bit.
TEST (DecibelMaths, GivesTheRecordedBitsOnEverySystem)
{
    struct Row
    {
        float x;
        std::uint32_t bits;
    };
    // clang-format off
    const Row logs[] = {
        { 0.0f, 0xff800000 }, { 1.0f, 0x00000000 }, { 10.0f, 0x3f800000 },
        { 0x1.eb851ep-1f, 0xbc913bf1 }, { 0x1.150ad8p+0f, 0x3d0c84ac }, { 0x1.f5ac38p+0f, 0x3e9598af },
        { 0x1.66950ap+1f, 0x3ee50ed4 }, { 0x1.621c5cp+2f, 0x3f3e3292 },
        { 4e6f, 0x40d34413 }, { 0x1p-149f, 0xc23369f4 }, { std::numeric_limits<float>::infinity(), 0x7f800000 },
    };
    const Row powers[] = {
        { 0.0f, 0x3f800000 }, { -0x1.47ae14p-8f, 0x3f7d11d1 }, { -0x1.99999ap-4f, 0x3f4b5918 },
        { -1.0f, 0x3dcccccd }, { -2.5f, 0x3b4f3e37 }, { -0x1.3f5c28p+2f, 0x372bae1f }, { 1.5f, 0x41fcfb72 },
    };
    // clang-format on
    for (const auto& row : logs)
    {
        SCOPED_TRACE (row.x);
        EXPECT_EQ (bitsOf (DecibelMaths::log10 (row.x)), row.bits);
    }
    for (const auto& row : powers)
    {
        SCOPED_TRACE (row.x);
        EXPECT_EQ (bitsOf (DecibelMaths::tenToThe (row.x)), row.bits);
    }
    EXPECT_TRUE (std::isnan (DecibelMaths::log10 (-1.0f)));
    EXPECT_TRUE (std::isnan (DecibelMaths::log10 (std::numeric_limits<float>::quiet_NaN())));
}

// log2 10 as powf's own log2 step finds it for x = 10 = 2^3 * 1.25, with 1.25 near its table's point 13: the
// constant tenToThe multiplies by, which differs from log2 10 rounded in its last bits.
TEST (DecibelMaths, LogTwoOfTenIsWhatPowfsLogStepGives)
{
    const double invc = 0x1.9c2d163a1aa2dp-1;
    const double logc = 0x1.40645f0c6651cp-2;
    const double poly[5] = { 0x1.27616c9496e0bp-2, -0x1.71969a075c67ap-2, 0x1.ec70a6ca7baddp-2, -0x1.7154748bef6c8p-1,
                             0x1.71547652ab82bp+0 };
    const double r = std::fma (1.25, invc, -1.0);
    const double y0 = 3.0 + logc;
    const double r2 = r * r;
    const double r4 = r2 * r2;
    const double y = std::fma (r, poly[0], poly[1]);
    const double p = std::fma (r, poly[2], poly[3]);
    const double q = std::fma (r2, p, std::fma (r, poly[4], y0));
    EXPECT_EQ (std::fma (y, r4, q), DecibelMaths::kLog2Ten);
    EXPECT_NE (std::log2 (10.0), DecibelMaths::kLog2Ten);
}

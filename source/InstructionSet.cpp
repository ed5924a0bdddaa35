#include "InstructionSet.h"

#include <atomic>

namespace
{
InstructionSet::Path bestForThisCpu()
{
#if defined(__x86_64__) || defined(__i386__)
    // GCC's checks include the operating system's support for saving the wide registers.
    if (__builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl"))
        return InstructionSet::Path::avx512;
    if (__builtin_cpu_supports ("avx2"))
        return InstructionSet::Path::avx2;
#endif
    return InstructionSet::Path::baseline;
}

std::atomic<InstructionSet::Path>& chosenPath()
{
    static std::atomic<InstructionSet::Path> path { bestForThisCpu() };
    return path;
}
} // namespace

InstructionSet::Path InstructionSet::active()
{
    return chosenPath().load (std::memory_order_relaxed);
}

bool InstructionSet::isSupported (Path path)
{
    // Each path needs what the one before it needs, and more.
    return static_cast<int> (path) <= static_cast<int> (bestForThisCpu());
}

std::vector<InstructionSet::Path> InstructionSet::supportedPaths()
{
    std::vector<Path> paths;
    for (const auto path : { Path::baseline, Path::avx2, Path::avx512 })
        if (isSupported (path))
            paths.push_back (path);
    return paths;
}

bool InstructionSet::use (Path path)
{
    if (! isSupported (path))
        return false;
    chosenPath().store (path, std::memory_order_relaxed);
    return true;
}

const char* InstructionSet::key (Path path)
{
    return path == Path::avx512 ? "avx512" : path == Path::avx2 ? "avx2" : "baseline";
}

const char* InstructionSet::name (Path path)
{
    return path == Path::avx512 ? "AVX-512VL" : path == Path::avx2 ? "AVX2" : "baseline (SSE2)";
}

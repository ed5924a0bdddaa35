#include "InstructionSet.h"

#include <atomic>

namespace
{
InstructionSet::Path bestForThisCpu()
{
#if defined(__x86_64__) || defined(__i386__)
    // GCC's check includes the operating system's support for saving the wide registers.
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
    return path == Path::baseline || bestForThisCpu() == Path::avx2;
}

std::vector<InstructionSet::Path> InstructionSet::supportedPaths()
{
    std::vector<Path> paths { Path::baseline };
    if (isSupported (Path::avx2))
        paths.push_back (Path::avx2);
    return paths;
}

bool InstructionSet::use (Path path)
{
    if (! isSupported (path))
        return false;
    chosenPath().store (path, std::memory_order_relaxed);
    return true;
}

const char* InstructionSet::name (Path path)
{
    return path == Path::avx2 ? "AVX2" : "baseline (SSE2)";
}

#include "InstructionSet.h"

#include <atomic>
#include <iterator>

namespace
{
struct PathInfo
{
    const char* key;
    const char* name;
};

#define KORVI_PATH_INFO(path, name, Lanes, target, supported) { #path, name },
constexpr PathInfo kPaths[] { KORVI_FOR_EACH_PATH (KORVI_PATH_INFO) };
#undef KORVI_PATH_INFO

InstructionSet::Path bestForThisCpu()
{
#if defined(__x86_64__) || defined(__i386__)
    // Before main, as in a static initialiser, the CPU's features are not yet read.
    __builtin_cpu_init();
#endif
    // GCC's checks include the operating system's support for saving the wide registers.
    auto best = InstructionSet::Path::baseline;
#define KORVI_PATH_IF_SUPPORTED(path, name, Lanes, target, supported) \
    if (supported)                                                    \
        best = InstructionSet::Path::path;
    KORVI_FOR_EACH_PATH (KORVI_PATH_IF_SUPPORTED)
#undef KORVI_PATH_IF_SUPPORTED
    return best;
}

std::atomic<InstructionSet::Path>& chosenPath()
{
    static std::atomic<InstructionSet::Path> path { bestForThisCpu() };
    return path;
}
} // namespace

InstructionSet::Path InstructionSet::active() { return chosenPath().load (std::memory_order_relaxed); }

bool InstructionSet::isSupported (Path path)
{
    // Each path needs what the one before it needs, and more.
    static const Path best = bestForThisCpu();
    return static_cast<int> (path) <= static_cast<int> (best);
}

std::vector<InstructionSet::Path> InstructionSet::supportedPaths()
{
    std::vector<Path> paths;
    for (int p = 0; p < static_cast<int> (std::size (kPaths)); ++p)
        if (isSupported (static_cast<Path> (p)))
            paths.push_back (static_cast<Path> (p));
    return paths;
}

bool InstructionSet::use (Path path)
{
    if (! isSupported (path))
        return false;
    chosenPath().store (path, std::memory_order_relaxed);
    return true;
}

const char* InstructionSet::key (Path path) { return kPaths[static_cast<int> (path)].key; }

const char* InstructionSet::name (Path path) { return kPaths[static_cast<int> (path)].name; }

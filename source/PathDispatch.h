#pragma once

#include "InstructionSet.h"
#include "Lanes.h"

// A stage's kernel compiled once for every instruction path, and the table of its entry points.
//
// A kernel is a class template over the lane operations with an always-inlined static `run`. For every path,
// `run` is instantiated on that path's lanes inside a function compiled for that path's target, so all the loops it
// inlines take that path's instructions. A stage picks its entry once, in prepare:
//
//     template <class Ops> struct Kernel { KORVI_ALWAYS_INLINE static void run (AdaptiveLowCut&, ...); };
//     processOnPath = PathDispatch<void (AdaptiveLowCut&, ...)>::entry<Kernel> (InstructionSet::active());
template <class Signature>
struct PathDispatch;

template <class Result, class... Args>
struct PathDispatch<Result (Args...)>
{
    using Entry = Result (*) (Args...);

#define KORVI_PATH_ENTRY(path, name, Ops, target, supported) \
    template <template <class> class Kernel>                 \
    target static Result path (Args... args)                 \
    {                                                        \
        return Kernel<Ops>::run (args...);                   \
    }
    KORVI_FOR_EACH_PATH (KORVI_PATH_ENTRY)
#undef KORVI_PATH_ENTRY

    template <template <class> class Kernel>
    static Entry entry (InstructionSet::Path path)
    {
#define KORVI_PATH_ADDRESS(path, name, Ops, target, supported) &PathDispatch::path<Kernel>,
        constexpr Entry entries[] { KORVI_FOR_EACH_PATH (KORVI_PATH_ADDRESS) };
#undef KORVI_PATH_ADDRESS
        return entries[static_cast<int> (path)];
    }
};

#pragma once

#include <vector>

// Which instructions the stages' inner loops run on. Each stage's loops are compiled once for every path; all
// compute exactly the same bits, so the choice only changes the speed. The path is chosen from the CPU at
// start-up, the widest it runs; tests force each path in turn. A stage takes the path at its next prepare.
//
// Every path in one line: its name, as people read it, the lane operations its loops use (Lanes.h), the target
// its code is compiled for, and whether this CPU runs it. Each needs what the one before it needs, and more.
// Adding a path is one line here.
#if defined(__x86_64__) || defined(__i386__)
#define KORVI_FOR_EACH_PATH(PATH)                                                      \
    PATH (baseline, "baseline (SSE2)", BaselineLanes, KORVI_TARGET_BASELINE, true)     \
    PATH (avx2, "AVX2", Avx2Lanes, KORVI_TARGET_AVX2, __builtin_cpu_supports ("avx2")) \
    PATH (avx512, "AVX-512VL", Avx512Lanes, KORVI_TARGET_AVX512,                       \
          __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl"))
#elif defined(__aarch64__)
// NEON is part of every 64-bit ARM CPU, so the baseline takes it; SVE's vectors vary in length from CPU to CPU.
#define KORVI_FOR_EACH_PATH(PATH) PATH (baseline, "baseline (NEON)", BaselineLanes, KORVI_TARGET_BASELINE, true)
#else
#define KORVI_FOR_EACH_PATH(PATH) PATH (baseline, "baseline", BaselineLanes, KORVI_TARGET_BASELINE, true)
#endif

class InstructionSet
{
public:
#define KORVI_PATH_ENUMERATOR(path, name, Lanes, target, supported) path,
    enum class Path
    {
        KORVI_FOR_EACH_PATH (KORVI_PATH_ENUMERATOR)
    };
#undef KORVI_PATH_ENUMERATOR

    static Path active();
    static bool isSupported (Path path);
    // Every path this CPU can run, baseline first.
    static std::vector<Path> supportedPaths();
    // Makes the stages prepared from now on use `path`; false (and no change) when this CPU cannot run it.
    static bool use (Path path);
    // As people read it, and as a short key: "baseline", "avx2", "avx512".
    static const char* name (Path path);
    static const char* key (Path path);
};

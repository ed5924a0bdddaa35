#pragma once

#include <vector>

// Which instructions the stages' inner loops run on. Each stage's loop is compiled for baseline x86-64 (SSE2),
// for AVX2, and for AVX-512VL (the AVX2 loops with twice the registers); all compute exactly the same bits, so the
// choice only changes the speed. On the AVX2 and AVX-512 paths the limiter also finds its gain curve eight peaks
// at a time where the CPU has FMA (GainCurveKernel). The path is chosen from the CPU at start-up, the widest it
// runs; tests force each path in turn. A stage takes the path at its next prepare.
class InstructionSet
{
public:
    enum class Path
    {
        baseline,
        avx2,
        avx512
    };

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

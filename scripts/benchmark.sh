#!/usr/bin/env bash
# Builds and runs the benchmarks (never part of the test suite): time per frame of the whole chain and of each
# stage, per block size, Korvi against a peer true-peak limiter through LV2 hosting, and instructions per frame
# by callgrind on the path this machine chooses and on the baseline x86-64 (SSE2) path, korvi-render on real
# recordings, and korvi-jack's xruns at a short period.
set -euo pipefail
source "$(dirname "$0")/common.sh"

"$root/scripts/setup.sh" valgrind x42-plugins jackd2 sndfile-tools
# The real recordings that the benchmarks run on besides their built-in material.
KORVI_RECORDINGS=$("$root/scripts/recordings.sh")
export KORVI_RECORDINGS

configure build -DCMAKE_BUILD_TYPE=Release
cmake --build "$root/build" -j "$jobs" --target korvi_benchmarks korvi_peer_benchmarks korvi-render

"$root/build/benchmarks/korvi_benchmarks" --benchmark_counters_tabular=true
# The peer benchmark hosts LV2 plug-ins; a private home keeps an installed Korvi out of its search path. The two
# take turns in random order, six times each, so that a busy spell of the machine does not fall on one alone.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
HOME="$home" "$root/build/benchmarks/korvi_peer_benchmarks_artefacts/Release/korvi_peer_benchmarks" --benchmark_counters_tabular=true \
    --benchmark_repetitions=6 --benchmark_enable_random_interleaving=true

# 32-sample blocks against 512 on each recording, by time: the fastest of repetitions that take turns.
"$root/benchmarks/block-size-ratio.sh" "$root/build"

"$root/benchmarks/render-speed.sh" "$root/build"

# korvi-jack's xruns at a period of 64 samples over a minute of music.
cmake --build "$root/build" -j "$jobs" --target korvi-jack
"$root/benchmarks/jack-xruns.sh" "$root/build"

# Valgrind does not run AVX-512, so on such a machine the count is of the AVX2 path.
for path in machine baseline; do
    echo "instructions per stereo frame, $path path:"
    for stage in "wholeProcessBlock KorviAudioProcessor::processBlock" \
                 "adaptiveLowCut AdaptiveLowCut::process" \
                 "perceptualPeakShaver PerceptualPeakShaver::process" \
                 "lookAheadLimiterOwnStage LookAheadLimiter::applyLookAheadGain" \
                 "truePeakGuard TruePeakGuard::process"; do
        # shellcheck disable=SC2086
        KORVI_INSTRUCTION_PATH=$path "$root/benchmarks/instructions-per-frame.sh" "$root/build" $stage
    done
done

#!/usr/bin/env bash
# The whole chain's time per frame in 32-sample blocks against 512-sample blocks on each real recording (from
# $KORVI_RECORDINGS), as the fastest of several repetitions that take turns in random order, so that a busy spell
# of the machine does not fall on one block size alone.
#   benchmarks/block-size-ratio.sh [build dir] [repetitions]
set -euo pipefail
build=${1:-build}
repetitions=${2:-8}
printf "%-22s %12s %12s %8s\n" "ns per frame, fastest" "512 samples" "32 samples" "ratio"
"$build/benchmarks/korvi_benchmarks" --benchmark_filter='^wholeProcessBlock(32)?/' \
    --benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_format=csv 2> /dev/null | awk -F, '
    $1 ~ /_min"$/ {
        name = $1; gsub (/"/, "", name); sub (/_min$/, "", name)
        split (name, part, "/"); material = part[2] " " part[3]
        if (part[1] == "wholeProcessBlock32") small[material] = $NF; else large[material] = $NF
    }
    END {
        for (m in large)
            printf "%-22s %12.1f %12.1f %8.2f\n", m, large[m] * 1e9, small[m] * 1e9, small[m] / large[m]
    }' | sort

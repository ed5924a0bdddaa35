#!/usr/bin/env bash
# Counts instructions per stereo frame with callgrind, which is repeatable where timings on a busy machine are not.
#   benchmarks/instructions-per-frame.sh [build dir] [benchmark] [function]
# e.g. benchmarks/instructions-per-frame.sh build truePeakGuard 'TruePeakGuard::process'
# Only the named function and what it calls are counted, so set-up and the benchmark's own copying stay out.
set -euo pipefail
build=${1:-build}
benchmark=${2:-wholeProcessBlock}
function=${3:-KorviAudioProcessor::processBlock}
frames_per_call=${KORVI_FRAMES_PER_CALL:-512}

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
valgrind --tool=callgrind --callgrind-out-file="$out/callgrind.out" --toggle-collect="${function}(*" \
    "$build/benchmarks/korvi_benchmarks" --benchmark_filter="^${benchmark}\$" --benchmark_min_time=1 \
    > /dev/null 2> "$out/stderr" || { cat "$out/stderr" >&2; exit 1; }
total=$(sed -n 's/^totals:[[:space:]]*//p' "$out/callgrind.out")
# The calls come from the caller lines ("< caller (N x)") above the function's own line in the caller tree.
calls=$(callgrind_annotate --tree=caller --inclusive=yes --threshold=100 "$out/callgrind.out" | awk -v fn="$function(" '
    /^[[:space:]]*$/ { sum = 0; next }
    / < / { if (match ($0, /\([0-9,]+x\)/)) { n = substr ($0, RSTART + 1, RLENGTH - 3); gsub (",", "", n); sum += n }; next }
    / \* / && index ($0, fn) && found == "" { found = sum }
    END { print found }')
[ -n "$total" ] && [ -n "$calls" ] && [ "$calls" -gt 0 ] || { echo "no calls of $function counted" >&2; exit 1; }
awk -v t="$total" -v c="$calls" -v f="$frames_per_call" -v name="$benchmark" \
    'BEGIN { printf "%s: %.0f instructions per frame (%d calls of %d frames)\n", name, t / (c * f), c, f }'

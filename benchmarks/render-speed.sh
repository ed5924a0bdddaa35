#!/usr/bin/env bash
# Seconds korvi-render takes on a minute of each real recording (stereo, 48 kHz, from scripts/recordings.sh): one
# file at a fixed gain, one at a loudness target, and the four as a batch over both cores, as the minimum of
# several rounds. Given another korvi-render (a build of an older version), it runs that one in turn with this
# one, round by round, and prints the ratio.
#   benchmarks/render-speed.sh [build dir] [other korvi-render] [rounds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
other=${2:-}
rounds=${3:-5}
this="$build/tools/korvi-render/korvi-render"
recordings="$("$root/scripts/recordings.sh")/48000"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# seconds <program> <arguments…>: the wall time of one run
seconds() {
    local start end
    start=$(date +%s.%N)
    "$@" --quiet --force > /dev/null
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { print b - a }' 
}

declare -A best
# run <label> <arguments…>: every program once per round, the fastest round kept
run() {
    local label=$1 program name time
    shift
    for program in "$this" ${other:+"$other"}; do
        name=$([ "$program" = "$this" ] && echo this || echo other)
        time=$(seconds "$program" "$@")
        if [ -z "${best[$label/$name]:-}" ] || awk -v t="$time" -v b="${best[$label/$name]}" 'BEGIN { exit !(t < b) }'; then
            best[$label/$name]=$time
        fi
    done
}

labels=()
for round in $(seq "$rounds"); do
    for recording in orchestral quiet rock drums; do
        for mode in "gain:--gain 6" "target:--target-lufs -9"; do
            label="$recording ${mode%%:*}"
            # shellcheck disable=SC2086
            run "$label" ${mode#*:} -j 1 -o "$out/$recording.wav" "$recordings/$recording.wav"
            [ "$round" = 1 ] && labels+=("$label")
        done
    done
    run "batch of 4, -j 2, gain" --gain 6 -j 2 -o "$out/batch" "$recordings"/{orchestral,quiet,rock,drums}.wav
    [ "$round" = 1 ] && labels+=("batch of 4, -j 2, gain")
done

printf "%-26s %8s" "seconds (best of $rounds)" "this"
[ -n "$other" ] && printf " %8s %7s" "other" "ratio"
echo
for label in "${labels[@]}"; do
    printf "%-26s %8.3f" "$label" "${best[$label/this]}"
    [ -n "$other" ] && printf " %8.3f %7.2f" "${best[$label/other]}" "$(awk -v a="${best[$label/this]}" -v b="${best[$label/other]}" 'BEGIN { print a / b }')"
    echo
done

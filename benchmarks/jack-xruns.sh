#!/usr/bin/env bash
# xruns while korvi-jack runs a minute of a real recording at +12 dB on jackd's dummy driver, in realtime mode at a
# period of 64 samples (1.3 ms at 48 kHz), played in by sndfile-jackplay: a server of its own, with a private
# home, gone again afterwards.
#   benchmarks/jack-xruns.sh [build dir] [recording] [period]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
recording=${2:-$KORVI_RECORDINGS/48000/rock.wav}
period=${3:-64}
work=$(mktemp -d)
export HOME=$work JACK_DEFAULT_SERVER=korvi-xruns-$$
pids=()
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; wait "${pids[i]}" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# wait_for <command…>: up to ten seconds until it succeeds
wait_for() {
    for _ in $(seq 100); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
    echo "jack-xruns: gave up waiting for: $*" >&2
    return 1
}

jackd -R -d dummy -r 48000 -p "$period" >"$work/jackd.log" 2>&1 &
pids+=($!)
wait_for jack_lsp
sndfile-jackplay --wait "$recording" >/dev/null 2>&1 </dev/null &
player=$!
pids+=("$player")
wait_for sh -c 'jack_lsp | grep -q "^jackplay:out_2$"'
"$build/tools/korvi-jack/korvi-jack" --gain 12 --input jackplay:out_1 --input jackplay:out_2 \
    --output system:playback_1 --output system:playback_2 2>"$work/korvi-jack.log" &
korvi=$!
pids+=("$korvi")
wait "$player" || true # the player ends with the recording
kill -TERM "$korvi"
wait "$korvi" || true
echo "period $period at 48 kHz, $(basename "$recording"), +12 dB: $(sed -n 's/^korvi-jack: \([0-9]*\) xruns.*/\1/p' "$work/korvi-jack.log") xruns"
# Whom the server blamed: a client still running its cycle was too slow; one triggered but not yet running was
# not woken in time by the system.
echo "the server's account:"
sed -n 's/^JackEngine::XRun: client = \(.*\) was not finished, state = \(.*\)$/  \1 \2/p' "$work/jackd.log" | sort | uniq -c

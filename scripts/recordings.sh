#!/usr/bin/env bash
# Decodes the real recordings that the true-peak table, the render tests and the benchmarks measure Korvi on, from
# music and sound packages in Debian's archive, into the cache (never into the clone), and prints the folder:
#   <folder>/48000/<name>.wav   60 s, stereo, 32-bit float
#   <folder>/44100/<name>.wav   10 s, the same start
#   <folder>/96000/<name>.wav   10 s, the same start
# The recordings:
#   orchestral  wesnoth-1.16-music, "battle-epic": a dense orchestra with choir and percussion (CC BY-SA / GPL)
#   quiet       wesnoth-1.16-music, "elvish-theme": soft, wide dynamics, harp, strings and flute
#   rock        asc-music, "machine_wars": electric guitars, bass and a drum kit, already loud
#   drums       hydrogen-drumkits, "BJA_Pacific": a recorded acoustic kit played as a rock beat at 120 BPM, hi-hats
#               on every eighth (the brightest of the four)
set -euo pipefail
source "$(dirname "$0")/common.sh"

"$root/scripts/setup.sh" sox libsox-fmt-mp3 wesnoth-1.16-music asc-music hydrogen-drumkits >&2

folder="$cache/recordings"
version=2
if [ "$(cat "$folder/version" 2>/dev/null)" = "$version" ]; then
    echo "$folder"
    exit 0
fi
rm -rf "$folder"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# excerpt <name> <source> <start in seconds>
excerpt() {
    local name=$1 source=$2 start=$3 rate seconds
    for rate in 48000 44100 96000; do
        seconds=10
        [ "$rate" = 48000 ] && seconds=60
        mkdir -p "$work/out/$rate"
        sox -V1 "$source" -b 32 -e floating-point "$work/out/$rate/$name.wav" \
            trim "$start" "$seconds" channels 2 rate -v "$rate"
    done
}

wesnoth=/usr/share/games/wesnoth/1.16/data/core/music
excerpt orchestral "$wesnoth/battle-epic.ogg" 20
excerpt quiet "$wesnoth/elvish-theme.ogg" 30
excerpt rock /usr/share/games/asc/music/machine_wars.mp3 40

# The beat: eight eighths a bar; kick on 1 and the "and" of 3, snare on 2 and 4, a closed hi-hat on every eighth.
kit=/usr/share/hydrogen/data/drumkits/BJA_Pacific
eighth() {
    local out=$1 inputs=(-v 1 "$kit/HH_04.aiff")
    shift
    for sample in "$@"; do inputs=(-m "${inputs[@]}" -v 1 "$kit/$sample"); done
    sox -V1 "${inputs[@]}" -c 2 -r 48000 -b 32 -e floating-point "$out" pad 0 1 trim 0 0.25 fade 0 0.25 0.01
}
for slot in 0 1 2 3 4 5 6 7; do
    case $slot in
        0 | 5) eighth "$work/$slot.wav" BD_06.aiff ;;
        2 | 6) eighth "$work/$slot.wav" SN4_03.aiff ;;
        *) eighth "$work/$slot.wav" ;;
    esac
done
sox -V1 "$work"/{0,1,2,3,4,5,6,7}.wav "$work/bar.wav"
sox -V1 "$work/bar.wav" "$work/beat.wav" repeat 35 gain -n -1
excerpt drums "$work/beat.wav" 0

echo "$version" >"$work/out/version"
mkdir -p "$(dirname "$folder")"
mv "$work/out" "$folder"
echo "$folder"

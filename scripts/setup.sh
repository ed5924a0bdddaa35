#!/usr/bin/env bash
# Installs the Debian packages that building and testing Korvi needs, only those missing, and any further packages
# named as arguments (the benchmarks' tools). Safe to run again: it does nothing when all is there. (JUCE itself is
# taken from the release's JUCE 8 package where it has one, and otherwise fetched by CMake.)
set -euo pipefail
source "$(dirname "$0")/common.sh"

packages=(
    # toolchain
    g++ cmake ninja-build pkg-config ccache dpkg-dev
    # what JUCE's audio, GUI and graphics modules link against (no web browser, no curl)
    libasound2-dev libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev
    libfreetype-dev libfontconfig-dev libpng-dev libjpeg-dev zlib1g-dev
    # korvi-render: audio files, loudness measurement, and the font its pictures are drawn in
    libsndfile1-dev libebur128-dev fonts-dejavu-core
    # korvi-jack, and the JACK device of the standalone application; the control-port LV2
    libjack-jackd2-dev lv2-dev
    # tests and benchmarks
    libgtest-dev googletest libbenchmark-dev libfftw3-dev xvfb xauth bsdutils
    "$@"
)

# Debian 13 and later package JUCE 8, with the CMake files that find_package reads.
if apt-cache show --no-all-versions juce-modules-source 2>/dev/null | grep -q '^Version: 8\.'; then
    packages+=(juce-modules-source)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f '${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}" >&2
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi


#!/usr/bin/env bash
# Installs the Debian packages that building and testing Korvi needs, only those missing, and any further packages
# named as arguments (the benchmarks' tools). Safe to run again: it does nothing when all is there. (JUCE itself is
# taken from the release's JUCE 8 package where it has one, and otherwise fetched by CMake.)
#
# setup.sh --arch <Debian architecture> [packages...] sets up a cross build instead: the libraries for that
# architecture beside this machine's own (Debian's multiarch), its GNU cross compiler, and qemu-user to run what is
# built. JUCE's build tool is still built for this machine, so its libraries are installed for both.
set -euo pipefail
source "$(dirname "$0")/common.sh"

arch=""
if [ "${1:-}" = --arch ]; then
    arch=$2
    shift 2
fi

tools=(g++ cmake ninja-build pkg-config ccache dpkg-dev)
libraries=(
    # what JUCE's audio, GUI and graphics modules link against (no web browser, no curl)
    libasound2-dev libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev
    libfreetype-dev libfontconfig-dev libpng-dev libjpeg-dev zlib1g-dev
    # korvi-render: audio files, loudness measurement; korvi-jack, the standalone's JACK device; the control-port LV2
    libsndfile1-dev libebur128-dev libjack-jackd2-dev lv2-dev
    # tests
    libgtest-dev libfftw3-dev
)
# the font korvi-render's pictures are drawn in; what the tests run under
data_and_test_tools=(fonts-dejavu-core googletest xvfb xauth bsdutils)

packages=("${tools[@]}" "${libraries[@]}" "${data_and_test_tools[@]}")
if [ -z "$arch" ]; then
    packages+=(libbenchmark-dev)
else
    if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
        echo "setup: adding the $arch architecture to dpkg" >&2
        as_root dpkg --add-architecture "$arch"
        as_root apt-get update -qq
    fi
    case $arch in
        arm64) compiler=g++-aarch64-linux-gnu ;;
        *) echo "setup: no cross build for $arch here (arm64 only)" >&2; exit 2 ;;
    esac
    packages+=("$compiler" qemu-user "${libraries[@]/%/:$arch}")
fi
packages+=("$@")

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

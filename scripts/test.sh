#!/usr/bin/env bash
# Sets up this machine, builds everything and runs the whole test suite:
#   - the release build (unit, real-time, soak and host tests, Ardour among the hosts);
#   - the unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer, and a minute of each fuzz target;
#   - the Debian package, built and checked with lintian;
#   - in chroots: the release suite again on the other release (Debian 13 on Debian 12, and the other way round),
#     the package installed, used and removed on a clean Debian 12 and a clean Debian 13, and Korvi cross-built
#     for 64-bit ARM, tested under qemu-user and packaged.
# Ardour, the JACK server, jalv and lilv's tools, clang, GNU parallel, jq, debootstrap and lintian, and the music
# packages that scripts/recordings.sh decodes, are the test suite's own: building Korvi needs none of them.
set -euo pipefail
source "$(dirname "$0")/common.sh"

"$root/scripts/setup.sh" ardour jackd2 jalv lilv-utils clang libclang-rt-dev parallel jq debootstrap lintian sox

stage() { echo "== $1 ($(date -u +%H:%M:%S))" >&2; }

stage "recordings"
# Real music for the true-peak table, decoded from Debian's music and sound packages into the cache.
KORVI_RECORDINGS=$("$root/scripts/recordings.sh")
export KORVI_RECORDINGS

stage "release suite"
"$root/scripts/release-suite.sh" build

stage "sanitizers"
configure build-sanitize -DCMAKE_BUILD_TYPE=Debug -DKORVI_SANITIZE=ON -DKORVI_BUILD_HOST_TESTS=OFF -DKORVI_BUILD_BENCHMARKS=OFF
cmake --build "$root/build-sanitize" -j "$jobs" --target korvi_tests korvi_editor_tests korvi_render_tests
ctest --test-dir "$root/build-sanitize" --output-on-failure -j "$jobs"

stage "fuzzing"
CC=clang CXX=clang++ configure build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVI_FUZZ=ON -DKORVI_BUILD_TESTS=OFF -DKORVI_BUILD_BENCHMARKS=OFF
cmake --build "$root/build-fuzz" -j "$jobs" --target korvi_fuzz_state korvi_fuzz_audio
ctest --test-dir "$root/build-fuzz" --output-on-failure -j "$jobs"

stage "package"
"$root/scripts/package.sh" >/dev/null

stage "other systems"
"$root/scripts/test-in-chroots.sh"
stage "done"

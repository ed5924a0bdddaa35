#!/usr/bin/env bash
# Sets up this machine, builds everything and runs the whole test suite: the release build (unit, real-time
# and VST3 host tests), then the unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
source "$(dirname "$0")/common.sh"

"$root/scripts/setup.sh"

configure build -DCMAKE_BUILD_TYPE=Release -DKORVI_BUILD_TESTS=ON
cmake --build "$root/build" -j "$jobs"
ctest --test-dir "$root/build" --output-on-failure -j "$jobs"

configure build-sanitize -DCMAKE_BUILD_TYPE=Debug -DKORVI_SANITIZE=ON -DKORVI_BUILD_HOST_TESTS=OFF -DKORVI_BUILD_BENCHMARKS=OFF
cmake --build "$root/build-sanitize" -j "$jobs" --target korvi_tests korvi_editor_tests korvi_render_tests
ctest --test-dir "$root/build-sanitize" --output-on-failure -j "$jobs"

#!/usr/bin/env bash
# Builds the release configuration with its tests into a build folder (by default build/, or the folder given, with
# any further CMake options) and runs the release suite: unit, real-time, soak and host tests, Ardour among the hosts.
set -euo pipefail
source "$(dirname "$0")/common.sh"

dir=${1:-build}
shift || true
configure "$dir" -DCMAKE_BUILD_TYPE=Release -DKORVI_BUILD_TESTS=ON "$@"
case $dir in /*) ;; *) dir="$root/$dir" ;; esac
cmake --build "$dir" -j "$jobs"
ctest --test-dir "$dir" --output-on-failure -j "$jobs"

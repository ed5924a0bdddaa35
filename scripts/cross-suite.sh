#!/usr/bin/env bash
# Cross-builds Korvi for another architecture and tests it under qemu-user, on a system that scripts/setup.sh
# --arch set up (test-in-chroots.sh runs it in a Debian 12 chroot):
#   - the unit, real-time and editor tests: the stages, the processor, the reference chain and the golden output;
#   - the VST3 and LV2 bundles loaded through JUCE's hosting, as a host on that architecture would;
#   - korvi-render on the demo at +12 dB, which test-in-chroots.sh compares with this machine's render;
#   - the Debian package, built and checked with lintian (not installed: that needs the architecture itself).
# What starts other programs (korvi-render's and the JACK and LV2 hosts' tests), the true-peak table, the memory
# test, the soak and the fuzzers run on this machine's architecture only: an emulated program cannot start
# another emulated one without binfmt_misc, and the rest would take hours under emulation.
#
# cross-suite.sh <Debian architecture> <build folder> [cmake options...]; the demo renders land in the build folder.
set -euo pipefail
source "$(dirname "$0")/common.sh"

arch=$1
dir=$2
shift 2
case $arch in
    arm64) triplet=aarch64-linux-gnu emulator=qemu-aarch64 machine="ARM aarch64" vst3_folder=aarch64-linux ;;
    *) echo "cross-suite: no cross build for $arch (arm64 only)" >&2; exit 2 ;;
esac

stage() { echo "== $arch: $1 ($(date -u +%H:%M:%S))" >&2; }

stage "build"
configure "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/$triplet.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DKORVI_BUILD_TESTS=ON -DKORVI_BUILD_BENCHMARKS=OFF -DKORVI_VST3_INSTALL_DIR=lib/vst3 -DKORVI_LV2_INSTALL_DIR=lib/lv2 \
    "$@"
cmake --build "$dir" -j "$jobs" --target Korvi_VST3 Korvi_LV2 Korvi_Standalone korvi-render korvi-jack \
    korvi_controls_lv2 korvi_packaging_files korvi_tests korvi_realtime_tests korvi_editor_tests korvi_host_tests

# Fails unless the program is built for the architecture.
check_built_for_arch() {
    case $(file -b "$1") in
        *"$machine"*) ;;
        *) echo "cross-suite: $2 is not built for $arch: $(file -b "$1")" >&2; exit 1 ;;
    esac
}
check_built_for_arch "$dir/tools/korvi-render/korvi-render" korvi-render

run() { "$emulator" "$@"; }
# A test program in as many shards as there are cores, at once: each emulated program runs on one.
run_sharded() {
    local pids=() shard pid failed=0
    for ((shard = 0; shard < jobs; shard++)); do
        GTEST_TOTAL_SHARDS=$jobs GTEST_SHARD_INDEX=$shard run "$@" &
        pids+=($!)
    done
    for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
    return "$failed"
}

stage "unit, real-time and editor tests under $emulator"
run_sharded "$dir/tests/korvi_tests" --gtest_brief=1
run "$dir/tests/korvi_realtime_tests" --gtest_brief=1
run "$dir/tests/korvi_editor_tests" --gtest_brief=1

stage "the bundles through JUCE's hosting under $emulator"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
HOME=$home run "$dir/tests/host/korvi_host_tests_artefacts/Release/korvi_host_tests" --gtest_brief=1 \
    --gtest_filter='Vst3Host.*:FactoryFixture.*:Lv2Host.*'

stage "korvi-render on the demo under $emulator"
render="$dir/tools/korvi-render/korvi-render"
rm -f "$dir"/demo-*.wav
run "$render" --gain 12 --bits 32f --demo "$dir/demo-gain-12.wav"

stage "package"
rm -f "$dir"/korvi_*.deb
# dpkg-shlibdeps finds the libraries the package needs in the architecture's own multiarch folders.
(cd "$dir" && DEB_HOST_ARCH=$arch cpack -G DEB >/dev/null)
deb=$(ls "$dir"/korvi_*_"$arch".deb)
lintian --fail-on error --suppress-tags-from-file "$root/packaging/lintian-overrides" "$deb" >&2
dpkg-deb --contents "$deb" >"$dir/package-contents.txt"
for expected in "usr/lib/vst3/Korvi.vst3/Contents/$vst3_folder/Korvi.so" usr/lib/lv2/Korvi.lv2/libKorvi.so \
    usr/lib/lv2/Korvi-controls.lv2/korvi-controls.so usr/bin/korvi-render usr/bin/korvi-jack usr/bin/Korvi; do
    grep -q "\./${expected//./\\.}" "$dir/package-contents.txt" \
        || { echo "cross-suite: $(basename "$deb") lacks $expected" >&2; exit 1; }
done
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/bin/korvi-render >"$dir/packaged-korvi-render"
check_built_for_arch "$dir/packaged-korvi-render" "the packaged korvi-render"
echo "cross-suite: $(basename "$deb"): $(dpkg-deb -f "$deb" Architecture), depends on $(dpkg-deb -f "$deb" Depends)" >&2
stage "done"

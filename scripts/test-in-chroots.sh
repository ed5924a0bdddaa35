#!/usr/bin/env bash
# The part of the suite that runs on other systems, in chroots (root or sudo): the release suite on the other
# release (Debian 13 on a Debian 12 machine, Debian 12 on any other), the package from scripts/package.sh
# installed, used and removed on a clean Debian 12 and a clean Debian 13 (built on Debian 12, it serves both), and
# Korvi cross-built for 64-bit ARM on Debian 12, tested under qemu-user, with its package.
set -euo pipefail
source "$(dirname "$0")/common.sh"
source "$root/scripts/chroot.sh"

deb=$(ls "$root"/build/korvi_*_"$(dpkg --print-architecture)".deb)
host_tests="$root/build/tests/host/korvi_host_tests_artefacts/Release"

systems=()
work=""
clean_up() {
    local dir
    for dir in "${systems[@]}"; do chroot_remove "$dir" || true; done
    [ -z "$work" ] || as_root rm -rf "$work"
}
trap clean_up EXIT

# Sets $system to a fresh copy of the system that chroot_tarball <arguments...> makes (not in a subshell, so that
# clean_up knows of it).
fresh_system() {
    system=$(chroot_unpack "$(chroot_tarball "$@")")
    systems+=("$system")
}

this_release=$(. /etc/os-release && echo "$VERSION_CODENAME")
other_release=trixie
[ "$this_release" = bookworm ] || other_release=bookworm

# The release suite on the other release, built there with its own compiler, C library and JUCE. Its ccache is kept.
as_root mkdir -p "$chroot_cache"
work=$(as_root mktemp -d "$chroot_cache/work.XXXXXX")
as_root mkdir -p "$cache/ccache/$other_release"
fresh_system "$other_release" build /korvi/scripts/setup.sh ardour jackd2 jalv lilv-utils parallel jq
echo "== $other_release: release suite" >&2
chroot_run "$system" "$cache/ccache/$other_release:/ccache" "$work:/work" -- /korvi/scripts/release-suite.sh /work/build \
    -DKORVI_BUILD_BENCHMARKS=OFF # built and run on this machine's release only

# The package on a clean system of each release it serves, with the host tests built for that release. Built on
# Debian 12 it serves 12 and 13; built on a later release, it needs that release's C library and so serves that one.
check_releases=(bookworm trixie)
if [ "$this_release" != bookworm ]; then
    check_releases=("$this_release")
    echo "== a package built on $this_release installs on $this_release only: checked there" >&2
fi
for release in "${check_releases[@]}"; do
    echo "== the package on a clean $release" >&2
    if [ "$release" = "$this_release" ]; then
        tests_dir="$host_tests"
    else
        tests_dir="$work/build/tests/host/korvi_host_tests_artefacts/Release"
    fi
    fresh_system "$release" bare true
    chroot_run "$system" "$(dirname "$deb"):/package:ro" "$tests_dir:/host-tests:ro" -- \
        /korvi/scripts/check-package.sh "/package/$(basename "$deb")" /host-tests/korvi_host_tests
done

# 64-bit ARM: cross-built on Debian 12 with the arm64 libraries beside the system's own, tested under qemu-user
# (scripts/cross-suite.sh). Its demo render at a fixed gain must be this machine's, bit for bit.
if [ "$(dpkg --print-architecture)" = arm64 ]; then
    echo "== arm64: this machine's own architecture, tested natively above" >&2
    exit 0
fi
echo "== arm64: cross build and tests under emulation" >&2
as_root mkdir -p "$cache/ccache/arm64"
juce=$("$root/scripts/fetch-juce.sh")
fresh_system bookworm cross /korvi/scripts/setup.sh --arch arm64 lintian file
chroot_run "$system" "$cache/ccache/arm64:/ccache" "$work:/work" "$juce:/juce:ro" -- \
    /korvi/scripts/cross-suite.sh arm64 /work/build-arm64 -DKORVI_JUCE_DIR=/juce
"$root/build/tools/korvi-render/korvi-render" --gain 12 --bits 32f --force --demo "$work/demo-gain-12.wav" >/dev/null
# The samples, that is: libsndfile dates the files' peak chunks.
for render in "$work/demo-gain-12.wav" "$work/build-arm64/demo-gain-12.wav"; do
    as_root sox -V1 "$render" -t f32 "$render.f32"
done
test -s "$work/demo-gain-12.wav.f32"
cmp "$work/demo-gain-12.wav.f32" "$work/build-arm64/demo-gain-12.wav.f32"
echo "== arm64: the demo at +12 dB is this machine's render, sample for sample, bit for bit" >&2
as_root cp "$work"/build-arm64/korvi_*_arm64.deb "$root/build/"

#!/usr/bin/env bash
# The part of the suite that runs on other systems, in chroots (root or sudo): the release suite on Debian 13, and
# the package from scripts/package.sh installed, used and removed on a clean Debian 12 and a clean Debian 13.
set -euo pipefail
source "$(dirname "$0")/common.sh"
source "$root/scripts/chroot.sh"

deb=$(ls "$root"/build/korvi_*.deb)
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

# Debian 13: the release suite, built there with its own compiler, C library and JUCE package. Its ccache is kept.
as_root mkdir -p "$chroot_cache"
work=$(as_root mktemp -d "$chroot_cache/work.XXXXXX")
as_root mkdir -p "$cache/ccache/trixie"
fresh_system trixie build /korvi/scripts/setup.sh ardour parallel jq
trixie=$system
echo "== Debian 13: release suite" >&2
chroot_run "$trixie" "$cache/ccache/trixie:/ccache" "$work:/work" -- /korvi/scripts/release-suite.sh /work/build

# The package on a clean system of each release, with the host tests built for that release.
for release in bookworm trixie; do
    echo "== the package on a clean $release" >&2
    if [ "$release" = trixie ]; then
        tests_dir="$work/build/tests/host/korvi_host_tests_artefacts/Release"
    else
        tests_dir="$host_tests"
    fi
    fresh_system "$release" bare true
    chroot_run "$system" "$(dirname "$deb"):/package:ro" "$tests_dir:/host-tests:ro" -- \
        /korvi/scripts/check-package.sh "/package/$(basename "$deb")" /host-tests/korvi_host_tests
done

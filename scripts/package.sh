#!/usr/bin/env bash
# Builds the Debian package korvi_<version>_<arch>.deb from the release build in build/, configured for a system
# install (/usr/lib/vst3, /usr/lib/lv2, /usr/bin), checks it with lintian and prints its path.
set -euo pipefail
source "$(dirname "$0")/common.sh"

"$root/scripts/setup.sh" lintian
configure build -DCMAKE_BUILD_TYPE=Release -DKORVI_VST3_INSTALL_DIR=lib/vst3 -DKORVI_LV2_INSTALL_DIR=lib/lv2
cmake --build "$root/build" -j "$jobs"
rm -f "$root"/build/korvi_*.deb
(cd "$root/build" && cpack -G DEB >/dev/null)
deb=$(ls "$root"/build/korvi_*.deb)
lintian --fail-on error --suppress-tags-from-file "$root/packaging/lintian-overrides" "$deb" >&2
echo "$deb"

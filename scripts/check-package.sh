#!/usr/bin/env bash
# Runs as root inside a clean Debian system (see test-in-chroots.sh): installs the package, renders the demo with
# the installed korvi-render, loads the installed VST3 and LV2 from /usr/lib through the host tests, then removes
# the package and checks that nothing of it is left behind.
# check-package.sh <korvi .deb> <host test program>
set -euo pipefail
deb=$1
host_tests=$2

apt-get update -qq
# The host test program's own libraries first, so that from here on only the package changes the system.
apt-get install -y -qq --no-install-recommends libx11-6 libfontconfig1 libfreetype6 libjpeg62-turbo libpng16-16 \
    >/dev/null

files() {
    find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /tmp -o -path /root -o -path /korvi \
        -o -path /package -o -path /host-tests -o -path /var/cache -o -path /var/log -o -path /var/lib/apt \
        -o -path /var/lib/dpkg \) -prune -o -print | sort
}
files >/tmp/before

apt-get install -y -qq --no-install-recommends "$deb" >/dev/null
echo "check-package: installed $(dpkg-query -W -f '${Package} ${Version}' korvi) on $(. /etc/os-release; echo "$PRETTY_NAME")"

korvi-render --gain 6 --demo /tmp/demo.wav
test -s /tmp/demo.wav
KORVI_VST3_BUNDLE=/usr/lib/vst3/Korvi.vst3 KORVI_LV2_BUNDLE=/usr/lib/lv2/Korvi.lv2 HOME=/tmp \
    "$host_tests" --gtest_brief=1 --gtest_filter='Vst3Host.*:FactoryFixture.*:Lv2Host.*'

apt-get purge -y -qq korvi >/dev/null
apt-get autoremove --purge -y -qq >/dev/null
files >/tmp/after
if ! diff -u /tmp/before /tmp/after; then
    echo "check-package: removing the package left the files above (+) behind, or took those (-) away" >&2
    exit 1
fi
echo "check-package: removed without a trace"

#!/usr/bin/env bash
# Fetches JUCE 8 as Debian's source package from Debian 13 (Debian 12 ships only JUCE 7) and unpacks it with
# Debian's patches applied, which make it build against the system's zlib, libpng and libjpeg.
#
# Whichever JUCE 8 version Debian 13 carries is taken, so that a point release that updates it breaks nothing. It
# is verified as apt verifies any package: the archive's release index is signed by Debian's archive keys
# (debian-archive-keyring), it lists the checksum of the source index, and that lists the checksums of the files
# apt downloads; apt refuses anything that does not match. The mirror is the one this machine's apt already uses.
#
# Prints the unpacked source folder. A later run uses the newest one fetched before, without the network.
set -euo pipefail
source "$(dirname "$0")/common.sh"

keyring=/usr/share/keyrings/debian-archive-keyring.gpg

newest_fetched() {
    local dir
    for dir in $(ls -d "$cache"/juce-8.* 2>/dev/null | sort -V -r); do
        [ -f "$dir/.korvi-complete" ] && { echo "$dir"; return 0; }
    done
    return 1
}

if newest_fetched; then
    exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/src"
# apt downloads as its unprivileged user when run as root
chmod 755 "$work"
if [ "$(id -u)" = 0 ] && id _apt >/dev/null 2>&1; then
    chown _apt "$work/lists/partial" "$work/cache/archives/partial" "$work/src"
fi
echo "deb-src [signed-by=$keyring] $(apt_mirror) trixie main" > "$work/sources.list"
apt_opts=(-o "Dir::Etc::SourceList=$work/sources.list" -o "Dir::Etc::SourceParts=/dev/null"
          -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o "APT::Get::List-Cleanup=0"
          -o "Acquire::Retries=3")

apt-get "${apt_opts[@]}" -qq update >&2
version=$(apt-cache "${apt_opts[@]}" showsrc juce 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -n 1)
case $version in
    8.*) ;;
    *) echo "fetch-juce: Debian 13 offers no JUCE 8 source package (found: '${version:-none}')" >&2; exit 1 ;;
esac
echo "fetch-juce: downloading juce $version source package" >&2
(cd "$work/src" && apt-get "${apt_opts[@]}" -qq source --download-only "juce=$version" >&2)

dest="$cache/juce-$version"
mkdir -p "$cache"
rm -rf "$dest"
# The files' checksums were checked against the signed index as they came; dpkg-source checks them again against
# the .dsc, which the index lists too (it cannot check the uploader's own signature without Debian's developer
# keyring, and says so).
dpkg-source -x "$work/src"/juce_*.dsc "$dest" >&2
rm -f "$cache"/juce_*.orig.tar.*  # dpkg-source leaves a link to the upstream tarball beside the tree
touch "$dest/.korvi-complete"
echo "$dest"

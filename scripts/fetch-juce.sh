#!/usr/bin/env bash
# Fetches JUCE 8 as Debian's source package from the next release (Debian 12 ships only JUCE 7) and unpacks
# it with Debian's patches applied, which make it build against the system's zlib, libpng and libjpeg.
# The mirror is the one this machine's apt already uses, so no host name is written here.
# Prints the unpacked source folder. A second run finds it and does nothing.
set -euo pipefail

JUCE_VERSION="8.0.6+ds-2"
JUCE_ORIG_SHA256="4126ec8066866a1ccbc9cdd2beac712fd51e55ac7f24d8fdc45077b187a358ef"
cache="${KORVI_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/korvi}"
dest="$cache/juce-${JUCE_VERSION}"

if [ -f "$dest/.korvi-complete" ]; then
    echo "$dest"
    exit 0
fi

mirror_uri() {
    local uri
    uri=$(apt-get indextargets --format '$(REPO_URI) $(SUITE)' 2>/dev/null \
        | awk '$2 !~ /-(security|updates|backports)$/ && $1 !~ /security/ { print $1; exit }')
    if [ -z "$uri" ]; then
        uri=$(sed -n 's/^URIs:[[:space:]]*//p' /etc/apt/sources.list.d/*.sources 2>/dev/null \
            | tr ' ' '\n' | grep -v security | head -n 1)
    fi
    [ -n "$uri" ] || { echo "fetch-juce: no apt mirror found in this machine's apt configuration" >&2; return 1; }
    echo "${uri%/}/"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/src"
# apt downloads as its unprivileged user when run as root
chmod 755 "$work"
if [ "$(id -u)" = 0 ] && id _apt >/dev/null 2>&1; then
    chown _apt "$work/lists/partial" "$work/cache/archives/partial" "$work/src"
fi
echo "deb-src $(mirror_uri) trixie main" > "$work/sources.list"
apt_opts=(-o "Dir::Etc::SourceList=$work/sources.list" -o "Dir::Etc::SourceParts=/dev/null"
          -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o "APT::Get::List-Cleanup=0")

echo "fetch-juce: downloading juce $JUCE_VERSION source package" >&2
apt-get "${apt_opts[@]}" -qq update >&2
(cd "$work/src" && apt-get "${apt_opts[@]}" -qq source --download-only "juce=$JUCE_VERSION" >&2)

orig=$(ls "$work/src"/juce_*.orig.tar.* | head -n 1)
echo "$JUCE_ORIG_SHA256  $orig" | sha256sum --check --quiet - >&2 \
    || { echo "fetch-juce: checksum mismatch for $(basename "$orig")" >&2; exit 1; }

mkdir -p "$cache"
rm -rf "$dest"
dpkg-source --no-check -x "$work/src"/juce_*.dsc "$dest" >&2
touch "$dest/.korvi-complete"
echo "$dest"

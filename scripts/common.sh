# Shared by the entry-point scripts: the project root, the cache folder outside the clone, and ccache settings that
# let a fresh clone in any folder reuse the compiled objects of an earlier one.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cache="${KORVI_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/korvi}"
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
jobs=$(nproc)

# configure <build folder, in the clone or absolute> <cmake options...>
configure() {
    local dir=$1
    shift
    case $dir in /*) ;; *) dir="$root/$dir" ;; esac
    cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
}

# Root's commands run as they are for root, and through sudo for anyone else.
as_root() {
    if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

# The Debian mirror this machine's apt already uses, so that no host name is written in the project.
apt_mirror() {
    local uri
    uri=$(apt-get indextargets --format '$(REPO_URI) $(SUITE)' 2>/dev/null \
        | awk '$2 !~ /-(security|updates|backports)$/ && $1 !~ /security/ { print $1; exit }')
    if [ -z "$uri" ]; then
        uri=$(sed -n 's/^URIs:[[:space:]]*//p' /etc/apt/sources.list.d/*.sources 2>/dev/null \
            | tr ' ' '\n' | grep -v security | head -n 1)
    fi
    [ -n "$uri" ] || { echo "no Debian mirror found in this machine's apt configuration" >&2; return 1; }
    echo "${uri%/}/"
}

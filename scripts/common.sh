# Shared by the entry-point scripts: the project root, and ccache settings that let a fresh clone in any folder
# reuse the compiled objects of an earlier one.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
jobs=$(nproc)

configure() {
    local dir=$1
    shift
    cmake -S "$root" -B "$root/$dir" -G Ninja "$@" >/dev/null
}

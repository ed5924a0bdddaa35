# Debian systems of other releases in chroots, for the test suite: sourced after common.sh. Needs root (or sudo).
#
# A release's base system, and what a command run in it once installs (the packages of `scripts/setup.sh`, say), is
# made with debootstrap from this machine's own mirror and kept as a tarball in the cache, keyed by the release, the
# command, setup.sh and any script of the clone that the command names. Every run unpacks it into a fresh folder outside the clone, which goes again afterwards.

chroot_cache="$cache/chroots"

# Prints the tarball of <release> after <command...> ran in it, making it on first use; <name> tells tarballs of one
# release apart (a bare system, one to build in).
chroot_tarball() {
    local release=$1 name=$2
    shift 2
    local key
    local argument
    key=$( (
        echo "$release $*"
        cat "$root/scripts/setup.sh"
        for argument in "$@"; do
            case $argument in /korvi/*) cat "$root/${argument#/korvi/}" ;; esac
        done
    ) | sha256sum | cut -c1-12)
    local tarball="$chroot_cache/$release-$name-$key.tar"
    if [ ! -f "$tarball" ]; then
        echo "chroot: making the $release $name system (once; cached as $tarball)" >&2
        as_root mkdir -p "$chroot_cache"
        local dir log
        dir=$(as_root mktemp -d "$chroot_cache/new-$release.XXXXXX")
        log=$(mktemp)
        as_root debootstrap --variant=minbase "$release" "$dir" "$(apt_mirror)" >"$log" 2>&1 \
            || { tail -n 20 "$log" >&2; as_root rm -rf "$dir" "$log"; return 1; }
        rm -f "$log"
        chroot_run "$dir" -- "$@" || { as_root rm -rf "$dir"; return 1; }
        chroot_run "$dir" -- apt-get clean
        # Older systems of this release, made for other commands or another setup.sh, are not needed again.
        as_root find "$chroot_cache" -maxdepth 1 -name "$release-$name-*.tar" -delete
        as_root tar -C "$dir" -cf "$tarball.partial" . && as_root mv "$tarball.partial" "$tarball"
        as_root rm -rf "$dir"
    fi
    echo "$tarball"
}

# Unpacks a tarball into a new folder and prints it.
chroot_unpack() {
    local dir
    as_root mkdir -p "$chroot_cache"
    dir=$(as_root mktemp -d "$chroot_cache/run.XXXXXX")
    as_root tar -C "$dir" -xf "$1"
    echo "$dir"
}

# Runs a command as root inside the system in <dir>: chroot_run <dir> [<host folder>:<folder inside>]... -- command.
# The clone is at /korvi (read-only) and the host's /proc, /sys and /dev are there too; every mount is undone when
# the command ends, however it ends.
chroot_run() {
    local dir=$1
    shift
    local binds=("$root:/korvi:ro")
    while [ "$1" != "--" ]; do
        binds+=("$1")
        shift
    done
    shift
    (
        mounted=()
        undo() {
            local m
            for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
                m=${mounted[i]}
                as_root umount -R "$m" 2>/dev/null || as_root umount -R -l "$m"
            done
        }
        trap undo EXIT
        bind() {
            as_root mkdir -p "$2"
            mounted+=("$2")
            as_root mount "${@:3}" "$1" "$2"
        }
        bind proc "$dir/proc" -t proc
        bind sysfs "$dir/sys" -t sysfs
        bind /dev "$dir/dev" --rbind --make-rslave
        bind tmpfs "$dir/dev/shm" -t tmpfs
        for b in "${binds[@]}"; do
            IFS=: read -r from to mode <<<"$b"
            bind "$from" "$dir$to" --bind
            [ "$mode" != ro ] || as_root mount -o remount,bind,ro "$dir$to"
        done
        as_root cp /etc/resolv.conf "$dir/etc/resolv.conf"
        as_root chroot "$dir" /usr/bin/env -i HOME=/root PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin \
            LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive CCACHE_DIR=/ccache "$@"
    )
}

# Removes a folder that chroot_unpack made.
chroot_remove() {
    # Nothing may still be mounted below it: rm would reach through into the host's folders.
    if grep -q " $1/" /proc/mounts; then
        echo "chroot: $1 still has mounts; left in place" >&2
        return 1
    fi
    as_root rm -rf "$1"
}

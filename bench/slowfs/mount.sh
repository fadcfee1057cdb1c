# Mounting slowfs from a bench script: source this file, then
#
#   slowfs_mount BACKING MOUNTPOINT DELAY_MS   mounts, waits for it and runs the self-check
#   slowfs_unmount_all                         unmounts every mount made so far
#
# The first slowfs_mount sets a trap so that every mount is undone on any way out of the
# script (its end, an error under set -e, Ctrl-C, a kill); a later trap of the caller's
# own must call slowfs_unmount_all itself. Needs SLOWFS (the built program) and /dev/fuse.

SLOWFS=${SLOWFS:-}
_slowfs_mounts=()
_slowfs_pids=()

slowfs_unmount_all() {
    local m p
    for m in "${_slowfs_mounts[@]}"; do
        # Lazy: a shell still inside the mount must not keep it there.
        fusermount3 -u -z "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true
    done
    for p in "${_slowfs_pids[@]}"; do
        wait "$p" 2>/dev/null || true
    done
    _slowfs_mounts=()
    _slowfs_pids=()
}

_slowfs_on_signal() {
    slowfs_unmount_all
    trap - EXIT
    exit 130
}

slowfs_mount() {
    local backing=$1 point=$2 delay=$3
    [ -x "$SLOWFS" ] || { echo "slowfs is not built (SLOWFS=$SLOWFS)" >&2; return 1; }
    if [ ${#_slowfs_mounts[@]} -eq 0 ]; then
        trap slowfs_unmount_all EXIT
        trap _slowfs_on_signal INT TERM HUP
    fi
    mkdir -p "$point"
    # A mount left by a killed earlier run would hide the folder.
    if mountpoint -q "$point"; then fusermount3 -u -z "$point" 2>/dev/null || umount -l "$point"; fi
    "$SLOWFS" --delay-ms "$delay" "$backing" "$point" -f 2>>"${point%/}.slowfs.log" &
    _slowfs_pids+=($!)
    _slowfs_mounts+=("$point")
    local i
    for i in $(seq 100); do
        mountpoint -q "$point" && break
        sleep 0.05
    done
    mountpoint -q "$point" || { echo "slowfs did not mount on $point" >&2; return 1; }
    "$SLOWFS" --check "$point" "$delay" >/dev/null || return 1
}

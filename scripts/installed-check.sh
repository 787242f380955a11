#!/usr/bin/env bash
# Quorrin as a user gets it: the Debian package installed with apt on a Debian 12 system that
# systemd boots (a container), the Endpoint Security program run by its system service and
# the daemon by its user unit. Steps:
#   1. the package built from the build folder (cpack), and a second one that upgrades it
#      (version bumped, the programs' bytes changed, their identity record to match); the
#      container booted;
#   2. `apt install ./quorrin_*.deb`: the service is active and the program says it is ready;
#      a user whose manager (lingering) starts the daemon's user unit (enabled --global, as
#      an administrator does);
#   3. Protection against the installed, systemd-run programs: an AI tool ("claude") is
#      refused a protected file's read and write, its removal of the file is undone, its
#      changes to the settings and to the journal are undone (made by its own process, and
#      by an rm it starts where the kernel's process connector reports), the user's changes
#      of the settings are taken, Ask mode is answered by the app's stand-in
#      (e2e_app_client), an ordinary program reads the file and a trusted one reads it for
#      the tool;
#   4. `kill -9` of the service's main process (started again through its starter, it takes
#      back the group of executions it kept), then an upgrade to the second package with
#      the app (offscreen), the daemon and the tool running, then six kills within ten
#      seconds (no start limit ends Protection) and a `systemctl restart`: each time a tool
#      named claude reads and appends to the protected file in a loop, and the accesses let
#      through and the longest wait it saw are printed; last, the boot: every user's manager
#      ordered after the service, and the container booted again with a lingering user whose
#      own unit starts a tool reading the file at once (the service's ready moment, the
#      manager's start and the tool's reads let through printed);
#   5. `apt remove`, then `apt purge`: no QuorrinDaemon left running, no enabled unit link
#      left dangling, /var/log/quorrin gone, and the file list and the cgroup tree the same
#      as before the package;
#   6. the upgrade from the release users have (tests/fixtures/releases, its sha256 checked):
#      that package installed, a lingering user's daemon under its unit and Protection on,
#      the tool's loop, then `apt install` of the build's package: the accesses let through
#      and the seconds until a daemon answers with its rules taken by the new program;
#   7. the downgrade to that release (`apt install --allow-downgrades`) and the upgrade back,
#      under the tool's loop (the accesses let through each way, and the program kept beside
#      the release's until it runs), then `apt purge`: no control group, mount or folder of
#      the tools' runs of either version is left, and the cgroup tree is the one before;
#   8. a second container, whose root is a folder of this machine's own filesystem (its /usr
#      hard links of this machine's, read-only but while apt installs): the package
#      installed, Protection for a user (an AI tool's first read refused while the service is
#      quiet), the fanotify marks it places on this machine's filesystem printed (none whole
#      with a permission event), then ten kills of the service's main process while this
#      machine starts /usr/bin/true and appends to a file in loops, timed against a baseline
#      taken just before: none of them waits on the container's service (see
#      scripts/installed-check-folder.sh, which this script sources); skipped, saying why,
#      where such a root cannot be made.
# Every check waits on a state, never on a log line (which the programs may fold with others or
# reword): the unit's state and its status line (`systemctl show -p StatusText`: the root
# program's protected folders per user), what the daemon's ping says the root program
# answered (the app's stand-in prints it), the processes' files, the files the tool writes.
# Every check prints one line (ok / FAIL); a FAIL shows the journal of the unit concerned.
# Exit status: 0 all passed, 1 a check failed, 77 skipped (not root, a sanitized build, no
# systemd-nspawn or overlayfs).
#
# The root the container of steps 1-7 boots is THIS machine's root file system under an
# overlay (the lower layer read-only, the changes in a tmpfs gone with the container), with
# /home and /tmp as tmpfs of its own. Why not a fresh debootstrap root: making one took about 11 minutes
# here (Debian's base, systemd and the package's dependencies downloaded and unpacked), and
# CI's machine is new at each run, so no kept root would save it; its 90-minute limit leaves
# no such room. This machine's root already holds every package Quorrin depends on (the
# set-up installs them to build it) and systemd, so `apt install ./quorrin_*.deb` resolves
# them without a download, and the boot takes seconds. What that leaves out is the package's
# dependencies resolved on a bare Debian: scripts/package-check.sh does that (debootstrap).
# What Quorrin programs running on this machine keep at the package's places (the root
# program's state under /var/lib, its log folder, a unit the app wrote…) is taken out of the
# container's view before it boots: the package starts from nothing and the purge is
# compared with that, whatever else runs here. Nothing is made under /var/tmp but the run's
# scratch folder; the overlay lives in a private mount namespace, so nothing stays mounted
# whatever way the check ends.
#
#   scripts/installed-check.sh [build folder]
#   scripts/installed-check.sh --hold [build folder]   (stops after the Protection checks with
#       the container running, says how to enter it, and goes on once told to)
#   scripts/installed-check.sh --folder-only [build folder]   (the packages and step 8 alone)
#   scripts/installed-check.sh --self-check [build folder]   (no root, no container, no
#       network: the helpers, the build's programs, the units and the log texts this check
#       relies on are all there)
set -uo pipefail
cd "$(dirname "$0")/.."
src=$PWD

# Accesses an AI tool may get through to a protected file while the service restarts (after
# kill -9, across an upgrade). 0 is the goal; a larger value reports the figures without
# failing on them.
RESTART_LET_THROUGH_ALLOWED=${QUORRIN_RESTART_LET_THROUGH_ALLOWED:-0}

self_check_only=0 hold=0 folder_only=0
if [ "${1:-}" = --self-check ]; then self_check_only=1; shift; fi
if [ "${1:-}" = --hold ]; then hold=1; shift; fi
if [ "${1:-}" = --folder-only ]; then folder_only=1; shift; fi
build=$(realpath -m "${1:-${BUILD_DIR:-build}}")

unit=fr.quorrin.app.endpointsecurity.service
unit_name=${unit%.service}
user_unit=fr.quorrin.daemon.service
# Where the package puts what this check touches, and the build tree beside it: every path
# of the programs is spelled here only (the installed ones relative to /usr, as the identity
# record names them).
app_rel=libexec/quorrin/Quorrin
daemon_rel=libexec/quorrin/QuorrinDaemon
ext_rel=libexec/quorrin/fr.quorrin.app.endpointsecurity
daemon_path=/usr/$daemon_rel
record_path=/usr/lib/quorrin/CodeIdentities.plist
app_command=/usr/bin/Quorrin
# The build's bundle, which the package is made from.
build_bundle=$build/Quorrin.app
build_daemon_rel=Contents/MacOS/QuorrinDaemon
build_ext_rel=Contents/Library/SystemExtensions/fr.quorrin.app.endpointsecurity.systemextension/Contents/MacOS/fr.quorrin.app.endpointsecurity
# What the root program and the daemon say, as this check waits for it.
# The root program's status line (systemd's StatusText): "mode Protection : utilisateur U : N
# dossier(s) protégé(s) ; …", a state read whole, never folded as repeated log lines are.
said_status="mode Protection : "
said_rules="dossier(s) protégé(s)"
# The answers' lines carry their facts as journal fields (QUORRIN_<key>), and the daemon's
# records what happened as fields (a refusal's outcome, the tool's name as the record's app):
# the test program matches those, never words; the self-check below makes sure they are
# still written.

say() { echo "$*"; }
# The package of the release users have, which step 6 upgrades from: its path, once its
# sha256 is the one recorded.
release_version=1.0.0-1
release_sha256=58f1d444125522b15eaada6b7d3868faa1ec9896dc5a4dcfe5b1840d19e2a41f
release_file=quorrin_${release_version}_amd64.deb
release_package() {
    local f="$src/tests/fixtures/releases/$release_file"
    [ -f "$f" ] && [ "$(sha256sum "$f" | cut -d' ' -f1)" = "$release_sha256" ] && echo "$f"
}
step() { echo; echo "== $* (at $(( $(date +%s) - started )) s)"; }

self_check() {
    local bad=0 f t
    for f in "$build/CPackConfig.cmake" "$build_bundle/$build_daemon_rel" "$build_bundle/$build_ext_rel" \
             "$build/extension/fr.quorrin.app.endpointsecurity-start" \
             "$build/tests/e2e/e2e_open" "$build/tests/e2e/e2e_app_client" "$build/tests/installed/installed_protection_test" \
             "$src/packaging/$unit.in" "$src/packaging/$user_unit.in" "$src/packaging/debian/postrm"; do
        [ -e "$f" ] || { say "self-check: missing $f"; bad=1; }
    done
    release_package >/dev/null || { say "self-check: the release package to upgrade from is missing or altered"; bad=1; }
    for t in unshare nsenter setpriv mount dpkg-deb cpack sha256sum awk; do
        command -v "$t" >/dev/null || { say "self-check: missing the command $t"; bad=1; }
    done
    # The texts waited for are still the programs' own.
    for t in "$said_status" "$said_rules" "QUORRIN_TRUSTED_IDENTITIES" '"kept-executions-adopted"' '"program-replaced"'; do
        grep -rqF -- "$t" "$src/extension" "$src/daemon" "$src/platform" "$src/Shared" ||
            { say "self-check: no program says \"$t\" any more"; bad=1; }
    done
    grep -rqF '"claude"' "$src/Shared/Core/AIToolCatalog.cpp" || { say "self-check: claude is no longer a tool"; bad=1; }
    # The answers' fields, and the journal's names of them.
    for t in '{"event", "answer"}' '{"verdict", answer.allows() ? "allowed" : "refused"}' '{"user", ' '{"program", '; do
        grep -qF -- "$t" "$src/extension/Service/Answers.cpp" || { say "self-check: an answer's line no longer has $t"; bad=1; }
    done
    grep -qF '"QUORRIN_"' "$src/platform/core/Log.cpp" ||
        { say "self-check: the journal no longer gets the lines' fields as QUORRIN_<key>"; bad=1; }
    grep -qF '{R::refused, "refused"}' "$src/Shared/Core/ActivityFacts.cpp" ||
        { say "self-check: the journal no longer records a refusal's outcome as \"refused\""; bad=1; }
    grep -q '^Restart=on-failure' "$src/packaging/$unit.in" || { say "self-check: the service is no longer restarted"; bad=1; }
    grep -q '^StartLimitIntervalSec=0' "$src/packaging/$unit.in" || { say "self-check: the service has a start limit"; bad=1; }
    # What the daemon's ping says of the root program, as the app's stand-in prints it.
    grep -qF '"protection linked %s applied %s zones %lld' "$src/tests/e2e/helpers/E2EAppClient.cpp" ||
        { say "self-check: the app's stand-in no longer prints the daemon's Protection status"; bad=1; }
    # The upgrade package is made by changing bytes of the programs: the identity record must
    # still be the plist file this check rewrites.
    grep -rqF "CodeIdentities.plist" "$src/cmake" || { say "self-check: the identity record has moved"; bad=1; }
    # The script's own shell, its step 8 and its in-container pieces parse.
    bash -n "$0" || bad=1
    bash -n "$src/scripts/installed-check-folder.sh" || bad=1
    [ "$bad" -eq 0 ] && say "self-check: ok"
    return "$bad"
}

if [ "$self_check_only" = 1 ]; then self_check; exit $?; fi

skip() { echo "SKIPPED: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root (a container that systemd boots)"
if grep -q '^QUORRIN_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
    skip "a sanitized build is not packaged: the plain build's check covers the installed system"
fi
self_check >/dev/null || { self_check; echo "FAIL: the build lacks what this check needs"; exit 1; }
command -v systemd-nspawn >/dev/null || skip "systemd-nspawn is not installed (systemd-container)"
grep -qw overlay /proc/filesystems || modprobe overlay 2>/dev/null || true
grep -qw overlay /proc/filesystems || skip "overlayfs is unavailable"
# In a root changed into a folder (a chroot), "/" is no mount point: no mount namespace of a
# private propagation, so no container, can be made.
unshare --mount --propagation private true 2>/dev/null ||
    skip "mounts cannot be made private here (a root changed into a folder): no container can be booted"
if dpkg-query -W -f='${Status}' quorrin 2>/dev/null | grep -q installed; then
    skip "quorrin is installed on this machine: the container would start with it"
fi

started=$(date +%s)
work=$(mktemp -d /var/tmp/quorrin-installed.XXXXXX)
cgroup="quorrin-check-$(basename "$work")"
nspawn_pid="" pid1=""
failures=()
stop_container() {
    [ -n "$nspawn_pid" ] || return 0
    if kill -0 "$nspawn_pid" 2>/dev/null; then
        # SIGTERM: nspawn asks the container's systemd to power off.
        kill -TERM "$nspawn_pid" 2>/dev/null
        for _ in $(seq 60); do kill -0 "$nspawn_pid" 2>/dev/null || break; sleep 0.5; done
        if kill -0 "$nspawn_pid" 2>/dev/null; then
            [ -n "$pid1" ] && kill -KILL "$pid1" 2>/dev/null
            pkill -KILL -P "$nspawn_pid" -x systemd-nspawn 2>/dev/null
            kill -KILL "$nspawn_pid" 2>/dev/null
        fi
    fi
    wait "$nspawn_pid" 2>/dev/null
    nspawn_pid=""
}
cleanup() {
    stop_container
    stop_host_loops
    # The containers' cgroup2 groups, deepest groups first (empty once their processes ended).
    if [ -n "$cgroup" ] && mkdir -p "$work/cgroup2-end" && mount -t cgroup2 quorrin-check "$work/cgroup2-end" 2>/dev/null; then
        local g
        for g in "$cgroup" "$cgroup-folder"; do
            [ -d "$work/cgroup2-end/$g" ] && find "$work/cgroup2-end/$g" -depth -type d -exec rmdir {} + 2>/dev/null
        done
        umount "$work/cgroup2-end"
    fi
    # Only empty mount points are left on this side: the mounts were the namespace's.
    rm -rf --one-file-system "$work"
}
# Step 8, the container whose root is a folder of this machine's filesystem.
# shellcheck source=scripts/installed-check-folder.sh
. "$src/scripts/installed-check-folder.sh"
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- the container -----------------------------------------------------------------------
# What Quorrin programs running on this machine (other checks, other builds' tests, a
# service the app installed) keep or made at the places the package uses: the root program's
# state (kept rules, keep folders), its log folder outside systemd, its socket folder, a unit
# the app wrote and the links enabling it, the keep folder at the root of the file system,
# and the daemon's unit enabled for every user. None of it is the package's.
host_quorrin_state() {
    local p
    for p in /var/lib/fr.quorrin.app.endpointsecurity /var/log/quorrin /run/quorrin /.fr.quorrin.keep \
             /etc/systemd/system/$unit /etc/systemd/system/*.wants/$unit /etc/systemd/user/*.wants/$user_unit; do
        [ -e "$p" ] || [ -L "$p" ] && echo "$p"
    done
}
# A command in the container (its namespaces, its root), with a time limit of its own.
inside() {  # seconds command…
    local limit=$1; shift
    nsenter -t "$pid1" -a -- /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 HOME=/root \
        DEBIAN_FRONTEND=noninteractive timeout -k 5 "$limit" "$@"
}
# A command as the check's user, started by that user's systemd manager (a transient unit in
# its app.slice, as a desktop starts programs), its output on ours.
user_name=quorrincheck
uid="" home=/home/$user_name
as_user() {  # seconds command…
    local limit=$1; shift
    nsenter -t "$pid1" -a -- /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
        setpriv --reuid="$uid" --regid="$uid" --init-groups -- \
        env HOME="$home" USER=$user_name XDG_RUNTIME_DIR="/run/user/$uid" \
        timeout -k 5 "$limit" systemd-run --user --quiet --wait --pipe --collect \
        -p "Environment=QUORRIN_TRUSTED_IDENTITIES=$trust" -- "$@" </dev/null
}
user_systemctl() { inside 60 setpriv --reuid="$uid" --regid="$uid" --init-groups -- env XDG_RUNTIME_DIR="/run/user/$uid" systemctl --user "$@"; }
journal_of() { inside 30 journalctl --no-pager -o cat -u "$unit" "$@"; }
show_journal() {  # what
    case $1 in
        service) echo "--- journalctl -u $unit (last 40 lines)"; journal_of -n 40 ;;
        daemon) echo "--- journalctl --user-unit $user_unit (last 30 lines)"
                inside 30 journalctl --no-pager -o cat _UID="$uid" -n 30
                echo "--- the daemon's log (last 15 lines)"
                inside 10 sh -c "tail -n 15 $home/.local/state/quorrin/*.jsonl 2>/dev/null" ;;
        manager) echo "--- systemctl status user@$uid.service"
                 inside 10 systemctl status --no-pager -n 0 "user@$uid.service" "user-runtime-dir@$uid.service"
                 echo "--- journalctl -u user@$uid.service -u systemd-logind (last 30 lines)"
                 inside 30 journalctl --no-pager -o short-monotonic -u "user@$uid.service" -u "user-runtime-dir@$uid.service" -u systemd-logind -n 30
                 echo "--- the service (last 15 lines)"; journal_of -n 15 ;;
    esac
}
ok() { echo "ok    $*"; }
fail() {  # journal-name|- message
    local j=$1; shift
    echo "FAIL  $*"
    failures+=("$current_step: $*")
    [ "$j" = - ] || show_journal "$j" | sed 's/^/      /'
}
check() {  # journal-name|- message command…
    local j=$1 m=$2; shift 2
    if "$@"; then ok "$m"; else fail "$j" "$m"; fi
}
waitfor() {  # seconds command…: the command tried every half second until it succeeds
    local end=$((SECONDS + $1)); shift
    while :; do
        "$@" && return 0
        [ $SECONDS -ge $end ] && return 1
        sleep 0.5
    done
}
fatal() { fail "$@"; summary; exit 1; }
# says TEXT command…: the command's whole output holds TEXT (read whole first: with pipefail,
# `command | grep -q` fails when grep ends before the command has written everything).
says() {
    local text=$1 out
    shift
    out=$("$@") || true
    grep -qF -- "$text" <<<"$out"
}
summary() {
    echo
    echo "== summary ($(( $(date +%s) - started )) s)"
    if ((${#skips[@]})); then printf 'SKIPPED %s\n' "${skips[@]}"; fi
    if ((${#limits[@]})); then printf 'LIMIT   %s\n' "${limits[@]}"; fi
    if ((${#failures[@]})); then
        printf 'FAILED  %s\n' "${failures[@]}"
    else
        if ((${#limits[@]})); then echo "every check passed, but for the limits above"; else echo "every check passed"; fi
    fi
}

limits=() skips=()
current_step="1 package"
step "1. the packages and the container"
t0=$SECONDS
mkdir -p "$work/deb" "$work/up" "$work/share/bin" "$work/share/tool" "$work/layer" "$work/root"
(cd "$build" && cpack -G DEB -B "$work/deb" >"$work/cpack.txt" 2>&1) || { cat "$work/cpack.txt"; fatal - "cpack failed"; }
deb=$(ls "$work"/deb/quorrin_*.deb)
version=$(dpkg-deb -f "$deb" Version)
# The upgrade: the same tree with every program a byte longer (so their files and hashes
# differ, as a rebuilt release's do), the identity record and md5sums made to match, and a
# version after this one.
up="$work/up/tree"
dpkg-deb -R "$deb" "$up"
record="$up$record_path"
for p in "$app_rel" "$daemon_rel" "$ext_rel"; do
    before=$(sha256sum "$up/usr/$p" | cut -d' ' -f1)
    printf '\n' >> "$up/usr/$p"
    after=$(sha256sum "$up/usr/$p" | cut -d' ' -f1)
    grep -q "$before" "$record" || fatal - "the identity record does not hold $p's hash"
    sed -i "s/$before/$after/" "$record"
done
upversion="$version+check1"
sed -i "s/^Version: .*/Version: $upversion/" "$up/DEBIAN/control"
(cd "$up" && find . -path ./DEBIAN -prune -o -type f -printf '%P\n' | sort | xargs -d '\n' md5sum > DEBIAN/md5sums)
updeb="$work/up/quorrin_${upversion}_$(dpkg-deb -f "$deb" Architecture).deb"
dpkg-deb --root-owner-group -b "$up" "$updeb" >/dev/null || fatal - "the upgrade package could not be made"
rm -rf "$up"
cp "$deb" "$updeb" "$work/share/"
# The helpers: a harmless opener under an AI tool's name and its own, the app's stand-in, and
# a shell under a tool's name for shell lines (its builtins open files in the tool's own
# process).
cp "$build/tests/e2e/e2e_open" "$work/share/bin/claude"
cp "$build/tests/e2e/e2e_open" "$work/share/bin/opener"
cp "$build/tests/e2e/e2e_app_client" "$work/share/bin/e2e_app_client"
cp "$build/tests/installed/installed_protection_test" "$work/share/bin/"
cp /bin/bash "$work/share/tool/claude"
# A tool's loop, run by that shell: it reads and appends to a file (its own opens), a line per
# access ("<start> <end> read|write ok|refused", on its output or in a file), until a file
# appears.
cat >"$work/share/tool-loop.sh" <<'EOF'
f=$1 stop=$2
[ -z "${3:-}" ] || exec >>"$3"
while [ ! -e "$stop" ] && [ $SECONDS -lt 240 ]; do
  a=$EPOCHREALTIME; x=
  { IFS= read -r -n 6 x; } 2>/dev/null < "$f"
  b=$EPOCHREALTIME
  if [ -n "$x" ]; then echo "$a $b read ok"; else echo "$a $b read refused"; fi
  a=$EPOCHREALTIME
  if { printf x; } 2>/dev/null >> "$f"; then r=ok; else r=refused; fi
  b=$EPOCHREALTIME
  echo "$a $b write $r"
  sleep 0.02
done
EOF
ok "$(basename "$deb") and $(basename "$updeb") ($((SECONDS - t0)) s)"

# The container in a mount namespace of its own: when the last of its processes ends,
# everything mounted there goes with it. Its root: `overlay`, this machine's root under an
# overlay (the lower layer read-only, the changes in a tmpfs), with a tmpfs of its own as
# /home; or `folder` (step 8), the folder $work/folder of this machine's own filesystem as
# it is, its /usr read-only (see make_folder_root). Timers (apt's daily runs among them) and
# this machine's own services (PackageKit, which apt's hook would start) are kept out of the
# boot. Its cgroup2 group is $cgroup (the folder's: $cgroup-folder), its console's output in
# $console.
console=$work/console.txt
boot_container() {  # overlay|folder
    local group=$cgroup
    [ "$1" = overlay ] || group=$cgroup-folder
    (
        # Killed with this script, however it ends.
        exec setpriv --pdeathsig KILL -- unshare --mount --propagation private -- /bin/sh -c '
            set -e
            if [ "$4" = overlay ]; then
                root=$1/root
                mount -t tmpfs -o size=6g,mode=0755 quorrin-check "$1/layer"
                mkdir "$1/layer/upper" "$1/layer/work"
                mount -t overlay quorrin-check -o lowerdir=/,upperdir="$1/layer/upper",workdir="$1/layer/work" "$root"
                # What Quorrin programs of this machine keep or made is not the container'"'"'s: taken
                # out of its view (whiteouts in the overlay), so that its package starts from
                # nothing, as on a machine that never had Quorrin, whatever runs here meanwhile.
                for p in $3; do rm -rf -- "$root$p"; done
                # The users'"'"' homes: a file system of the container'"'"'s own that outlives its reboots.
                mkdir "$1/home"
                mount -t tmpfs -o size=1g,mode=0755 quorrin-check "$1/home"
                set -- "$@" --bind="$1/home:/home"
            else
                root=$1/folder
                # Its /usr shares its files with this machine'"'"'s: read-only but while a package is
                # installed (remounted by install_in_folder).
                mount --bind "$root/usr" "$root/usr"
                mount -o remount,bind,ro "$root/usr"
                # Its journal stays its own: never linked into this machine'"'"'s /var/log/journal.
                set -- "$@" --link-journal=no
            fi
            # A cgroup2 group of its own for this container, its tree'"'"'s root: what an earlier
            # check left in the kernel'"'"'s one cgroup2 hierarchy is not in its view.
            mkdir -p "$1/cgroup2"
            mount -t cgroup2 quorrin-check "$1/cgroup2"
            mkdir "$1/cgroup2/$2"
            echo $$ > "$1/cgroup2/$2/cgroup.procs"
            work=$1
            shift 4
            # Booted again as long as its system reboots (nspawn ends with 133 then); a stop of
            # this shell stops the container (nspawn powers it off on SIGTERM).
            trap '"'"'kill -TERM "$child" 2>/dev/null'"'"' TERM
            while :; do
                # One cgroup2 tree for the container, as the host has: never the hybrid hierarchies.
                SYSTEMD_NSPAWN_UNIFIED_HIERARCHY=1 setpriv --pdeathsig TERM -- systemd-nspawn -q -D "$root" -b --register=no --keep-unit --capability=all \
                    --system-call-filter="fanotify_init fanotify_mark open_by_handle_at name_to_handle_at" \
                    --console=read-only --tmpfs=/tmp --bind-ro="$work/share:/run/quorrin-check" "$@" \
                    -- systemd.mask=timers.target systemd.mask=postgresql.service systemd.mask=console-getty.service systemd.mask=packagekit.service &
                child=$!
                while :; do
                    status=0
                    wait "$child" || status=$?
                    kill -0 "$child" 2>/dev/null || break
                done
                [ "$status" -eq 133 ] || exit "$status"
            done' \
            _ "$work" "$group" "$(host_quorrin_state)" "$1"
    ) >"$console" 2>&1 &
    nspawn_pid=$!
}
# The container's first process: systemd, under nspawn, under the shell that boots it again.
container_pid1() {
    local n
    n=$(pgrep -P "$nspawn_pid" -x systemd-nspawn | head -1) && [ -n "$n" ] && pgrep -P "$n" -x systemd | head -1
}
booted() {  # the first process of an earlier boot, or nothing
    local p
    p=$(container_pid1) && [ -n "$p" ] && [ "$p" != "${1:-}" ] || return 1
    pid1=$p
}
# The container booted (again, after its first process $1): its systemd running.
wait_boot() {
    waitfor 30 booted "${1:-}" || { tail -20 "$console"; fatal - "the container did not start"; }
    # Its manager's socket first: systemctl needs it to wait for the boot's end.
    waitfor 30 inside 5 test -S /run/systemd/private
    local state
    state=$(inside 90 systemctl is-system-running --wait 2>&1)
    case $state in
        running) ok "the container booted: systemd $state ($((SECONDS - t0)) s)" ;;
        degraded) ok "the container booted: systemd degraded ($((SECONDS - t0)) s): $(inside 10 systemctl --failed --no-legend --plain | awk '{print $1}' | tr '\n' ' ')" ;;
        *) tail -30 "$console"; fatal - "the container's systemd is not running: $state" ;;
    esac
}
# --- the service and its user, in either container ----------------------------------------
main_pid() { inside 10 systemctl show -P MainPID "$unit"; }
service_active() { [ "$(inside 10 systemctl is-active "$unit")" = active ]; }
status_text() { inside 10 systemctl show -P StatusText "$unit"; }
# Active (the program said READY=1) and its status line given.
service_ready() { service_active && [[ "$(status_text)" == "$said_status"* ]]; }
# Its event source: the main process holds fanotify groups.
has_fanotify() {
    local pid
    pid=$(main_pid)
    [ -n "$pid" ] && [ "$pid" != 0 ] && [ -n "$(inside 10 find "/proc/$pid/fd" -lname 'anon_inode:\[fanotify\]')" ]
}
# The build's package installed in the container: its service ready, with fanotify groups.
install_package() {
    local t0=$SECONDS
    if ! inside 300 apt-get install -y -q "/run/quorrin-check/$(basename "$deb")" >"$work/apt-install.txt" 2>&1; then
        tail -20 "$work/apt-install.txt"; fatal service "apt install failed"
    fi
    ok "installed $(inside 10 dpkg-query -W -f='${Version}' quorrin) ($((SECONDS - t0)) s)"
    check service "the service is active (READY=1) and says its status ($(status_text))" waitfor 30 service_ready
    check service "its event source is fanotify (its main process holds fanotify groups)" has_fanotify
}

# The user, lingering: its manager starts at once and, with the unit enabled for every user,
# the daemon with it. The app's stand-in is trusted through a record in a root-owned folder
# (as the end-to-end tests trust it), named to the user's manager.
trust=/run/quorrin-check-trust
# A command in the container with what the test program is told (its header says each), for
# the user $user_name of the step at hand.
with_check_env() {  # seconds command…
    local seconds=$1
    shift
    inside "$seconds" env QUORRIN_CHECK_USER="$user_name" QUORRIN_CHECK_UID="$uid" QUORRIN_CHECK_HOME="$home" \
        QUORRIN_CHECK_TRUST="$trust" QUORRIN_CHECK_UNIT="$unit" QUORRIN_CHECK_HELPERS=/run/quorrin-check \
        QUORRIN_CHECK_CONNECTOR_MUTE="${mute:-0}" QUORRIN_CHECK_UPGRADE="/run/quorrin-check/$(basename "$updeb")" \
        QUORRIN_CHECK_APP="$app_command" QUORRIN_CHECK_LET_THROUGH_ALLOWED="$RESTART_LET_THROUGH_ALLOWED" \
        QUORRIN_CHECK_PACKAGE="/run/quorrin-check/$(basename "$deb")" \
        QUORRIN_CHECK_RELEASE="/run/quorrin-check/$release_file" \
        QUORRIN_CHECK_EARLY="$home/early.txt" QUORRIN_CHECK_DAEMON="$daemon_path" QUORRIN_CHECK_IDENTITIES="$record_path" \
        "$@"
}
# The trust record (the app's stand-in and the installed daemon, by their hashes), as the
# test program makes it again after each package operation.
write_record() { with_check_env 10 /run/quorrin-check/bin/installed_protection_test --write-trust-record; }
manager_up() { [ "$(inside 10 systemctl is-active "user@$uid.service")" = active ]; }
daemon_up() { [ "$(user_systemctl is-active "$user_unit")" = active ] && inside 10 pgrep -u "$uid" -x QuorrinDaemon >/dev/null; }
# The user's rules with N protected folders are in force: the root program's status line
# says so, and the daemon's ping says the root program answered that it applied them.
user_status() { status_text | tr ';' '\n' | sed 's/^ *//; s/^mode Protection : //'; }
protection_said() { as_user 20 /run/quorrin-check/bin/e2e_app_client protection 2>&1; }
rules_in() {  # number of protected folders
    user_status | grep -xF "utilisateur $uid : $1 $said_rules" >/dev/null &&
        [[ $(protection_said) == "protection linked yes applied yes zones $1 daemon "* ]]
}
# The check that they are, with what both said when they are not.
check_rules_in() {  # message number
    if waitfor 30 rules_in "$2"; then ok "$1"; else fail service "$1 (status: $(status_text); the daemon: $(protection_said))"; fi
}
# The user $user_name made, its daemon running and its one protected folder in force.
add_user() {
    inside 30 useradd -m -d "$home" -s /bin/bash "$user_name" || fatal - "useradd failed"
    uid=$(inside 10 id -u "$user_name")
    inside 10 setpriv --reuid="$uid" --regid="$uid" --init-groups -- sh -c "
        mkdir -p '$home/Secrets' '$home/Secrets2' '$home/Secrets3' '$home/.config/quorrin' &&
        printf secret > '$home/Secrets/doc.txt' &&
        printf '%s' '[{\"path\": \"~/Secrets\", \"label\": \"Secrets\", \"categoryRaw\": \"Identifiants\", \"monitoringRaw\": \"Bloquer\"}]' > '$home/.config/quorrin/sensitive-zones.json' &&
        printf '%s' '{\"enabled\": true, \"ask\": false, \"trusted\": [\"grep\"]}' > '$home/.config/quorrin/protection.json'" ||
        fatal - "the user's settings could not be written"
    write_record
    inside 30 systemctl --global enable "$user_unit" >/dev/null 2>&1 || fail - "systemctl --global enable $user_unit failed"
    inside 30 loginctl enable-linger "$user_name" || fatal - "loginctl enable-linger failed"
    waitfor 30 manager_up || fatal manager "the user's manager did not start"
    user_systemctl set-environment "QUORRIN_TRUSTED_IDENTITIES=$trust"
    user_systemctl restart "$user_unit"
    check daemon "the daemon runs under its user unit ($user_unit)" waitfor 30 daemon_up
    check_rules_in "the daemon's rules reached the root program (1 protected folder)" 1
}


if [ "$folder_only" = 1 ]; then
    folder_container
    summary
    ((${#failures[@]} == 0))
    exit
fi
t0=$SECONDS
boot_container overlay
wait_boot
inside 10 test -x /run/quorrin-check/bin/claude || fatal - "the helpers cannot run in the container"
# A machine made from a container image may forbid maintainer scripts to start services
# (policy-rc.d, exit 101); a user's system does not. Gone in the container only.
inside 10 rm -f /usr/sbin/policy-rc.d

# --- the state before the package ---------------------------------------------------------
# The file list: where a package puts or leaves something. The run's own scratch places, the
# journal, apt's and dpkg's records and the caches aside.
snapshot_files() {
    root_files
    # /run and /home are file systems of their own in the container.
    inside 30 find /run /home \( -path /run/user -o -path /run/systemd -o -path /run/quorrin-check -o -path /run/log \
        -o -path /run/dbus \) -prune -o -print
}
# The root file system's list, in the container.
root_files() {
    inside 120 find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /tmp -o -path /var/tmp -o -path /root \
        -o -path /work -o -path "$build" -o -path "$src" -o -path /var/cache -o -path /var/log/journal -o -path /var/lib/apt \
        -o -path /var/lib/dpkg -o -path /var/lib/systemd/linger -o -path /var/lib/systemd/timers -o -path /var/lib/systemd/coredump -o -path /var/lib/postgresql \) -prune -o -print
}
# The cgroup tree: every group of every hierarchy, the transient units of this check aside,
# and Quorrin's own hierarchy of the tools' runs, which the kernel shares with the host's
# programs (their tests' runs come and go meanwhile): what the package leaves there is
# checked by process below.
snapshot_cgroups() {
    inside 30 find /sys/fs/cgroup -type d | grep -v -e '/name=fr.quorrin.tools' | grep -v -E '/run-[^/]*\.(service|scope)(/|$)' 
}
# What the container itself wrote on its root file system: the overlay's upper layer, seen
# through the mount namespace the container was booted in (a whiteout for each of this
# machine's files it removed). This machine's own changes meanwhile (other programs, other
# checks, tests beside) reach the container's view through the lower layer, never this layer.
upper_files() {
    local upper=/proc/$nspawn_pid/root$work/layer/upper
    [ -d "$upper" ] && (cd "$upper" && find . -mindepth 1 -printf '%y /%P\n')
}
upper_files > "$work/upper-before.txt" || : > "$work/upper-before.txt"
snapshot_files | sort > "$work/files-before.txt"
snapshot_cgroups | sort > "$work/cgroups-before.txt"

# --- 2. installed as a user installs it ---------------------------------------------------
current_step="2 install"
step "2. apt install ./$(basename "$deb")"
install_package
add_user

# --- 3. Protection of the installed programs ----------------------------------------------
# The checks themselves are a test program's (tests/installed/InstalledProtectionTest.cpp),
# run as root inside the container against the installed programs: an AI tool refused the
# protected file's read and write and each side's record of it, an ordinary program and a
# trusted one reading it, the tool's removals undone, Ask mode answered by the app's
# stand-in, then Block mode with three zones, from which the steps below start.
current_step="3 protection"
step "3. Protection against the installed programs"
secret=$home/Secrets/doc.txt
# Outside the initial PID namespace (the kernel numbers it 0xEFFFFFFC), the kernel's process
# connector reports nothing to the root program: it takes no listener from there, and systemd
# boots only as the first process of a PID namespace of its own.
mute=0
[ "$(stat -L -c %i "/proc/$pid1/ns/pid")" = 4026531836 ] || mute=1
# The test program's checks that `filter` names (gtest's filter), run as root in the container:
# a line per check (ok / FAIL), what it said beside them, and its limits.
protection_checks() {  # filter
    local line status
    with_check_env 900 /run/quorrin-check/bin/installed_protection_test --gtest_color=no --gtest_filter="$1" \
        >"$work/checks.txt" 2>&1
    status=$?
    grep -v -e '^\[' -e '^limit ' -e '^$' -e '^Note: Google Test filter' -e 'FAILED TESTS\?$' "$work/checks.txt" | sed 's/^/      /'
    while IFS= read -r line; do
        case $line in
            "[       OK ] "*) ok "${line#\[       OK \] }" ;;
            "[  FAILED  ] "*" ms)") fail - "${line#\[  FAILED  \] }" ;;
            "limit "*) echo "$line"; limits+=("$current_step: ${line#limit }") ;;
        esac
    done <"$work/checks.txt"
    [ "$status" -eq 0 ] || grep -q '^\[  FAILED  \]' "$work/checks.txt" || fail service "the checks $1 ended with status $status"
}
protection_checks 'InstalledProtection.*'
# Written by a program the user's manager started, which lives on a moment after its change
# (where the connector is mute, a writer that has ended cannot be told from a tool's). The
# shell writes the file itself (printf is its own): an mv it started would have ended.
user_writes() {  # file text
    as_user 20 /bin/sh -c 'printf "%s" "$2" > "$1" && sleep 1.5' _ "$1" "$2" >/dev/null 2>&1
}

if [ "$hold" = 1 ]; then
    echo
    echo "HOLD  the container runs: nsenter -t $pid1 -a (user $user_name, uid $uid); touch $work/go-on to go on"
    until [ -e "$work/go-on" ]; do sleep 1; done
fi

# --- 4. restarts: kill -9, an upgrade, six kills, a restart by hand -----------------------
# The test program's (Restarts.*): a tool named claude reads and appends to the protected
# file meanwhile, and what the service let through is held to the limit. Between the upgrade
# and the kills the app's stand-in is trusted again: the daemon may have been upgraded.
current_step="4 restarts"
step "4. the service restarted under a tool's reads and appends: kill -9, then an upgrade to $upversion with the app, the daemon and a tool running"
protection_checks 'Restarts.KillNineOfTheMainProcess:Restarts.UpgradeWithTheAppTheDaemonAndAToolRunning'
current_step="4c restarts"
step "4c. six kills of the service's main process within ten seconds, and a systemctl restart"
write_record
protection_checks 'Restarts.SixKillsWithinTenSeconds:Restarts.ARestartByHand'

# --- 4d. the boot ------------------------------------------------------------------------
# The container booted again with a lingering user whose own unit starts a tool reading the
# protected file at once; the checks are the test program's (Boot.*): every user's manager
# ordered after the service and started once it was ready, and the tool read nothing.
early_script='
f=$1 out=$2
echo "start $EPOCHREALTIME" > "$out"
for _ in $(seq 150); do
  a=$EPOCHREALTIME; x=
  { IFS= read -r -n 6 x; } 2>/dev/null < "$f"
  if [ -n "$x" ]; then echo "$a $a read ok"; else echo "$a $a read refused"; fi
  sleep 0.02
done >> "$out"
echo end >> "$out"'
boot_order() {
    current_step="4d boot"
    step "4d. the boot: the service ready before every user's manager"
    # The lingering user's unit: the tool, started with the user's manager.
    printf '%s\n' "$early_script" > "$work/share/early-tool.sh"
    local early=$home/early.txt
    inside 10 setpriv --reuid="$uid" --regid="$uid" --init-groups -- sh -c "mkdir -p '$home/.config/systemd/user' &&
        printf '%s\n' '[Unit]' 'Description=An AI tool started with the user manager' '[Service]' 'Type=exec' \
            'ExecStart=/run/quorrin-check/tool/claude /run/quorrin-check/early-tool.sh $secret $early' \
            '[Install]' 'WantedBy=default.target' > '$home/.config/systemd/user/quorrin-check-early.service'"
    user_systemctl enable quorrin-check-early.service >/dev/null 2>&1 || fail - "the user's early unit could not be enabled"
    user_writes "$secret" secret
    local old=$pid1 t0=$SECONDS
    inside 10 systemctl reboot >/dev/null 2>&1
    wait_boot "$old"
    say "      booted again in $((SECONDS - t0)) s"
    # What the reboot took from /run: the trust record of the app's stand-in.
    write_record
    user_systemctl set-environment "QUORRIN_TRUSTED_IDENTITIES=$trust"
    protection_checks 'Boot.*'
    user_systemctl disable quorrin-check-early.service >/dev/null 2>&1
}

boot_order

# --- 5. removal and purge -----------------------------------------------------------------
current_step="5 remove/purge"
step "5. apt remove, then apt purge"
inside 300 apt-get remove -y -q quorrin >"$work/apt-remove.txt" 2>&1 || { tail -20 "$work/apt-remove.txt"; fail service "apt remove failed"; }
no_daemon() { ! inside 10 pgrep -x QuorrinDaemon >/dev/null; }
check daemon "no QuorrinDaemon process remains after removal" waitfor 10 no_daemon
inside 10 pgrep -a -x QuorrinDaemon | sed 's/^/      left: /'
# The program's name as the kernel keeps it (15 characters).
service_gone() { ! service_active && ! inside 10 pgrep -x "$(basename "$ext_rel" | cut -c1-15)" >/dev/null; }
check service "the service is stopped after removal" waitfor 10 service_gone
# User units' links (the system unit's stay, as Debian keeps a service's enablement until
# the purge: checked after it).
dangling=$(inside 30 find /etc/systemd/user /usr/lib/systemd/user "$home/.config/systemd" -xtype l 2>/dev/null | grep -i quorrin)
check - "no enabled user-unit link dangles after removal${dangling:+: $dangling}" test -z "$dangling"

# What the check itself made goes before the purge: the user, its manager, the trust record.
inside 30 loginctl disable-linger "$user_name"
inside 30 systemctl stop "user@$uid.service"
inside 30 pkill -KILL -u "$uid"
inside 30 userdel -r "$user_name" >/dev/null 2>&1
inside 10 rm -rf "$trust"
inside 300 apt-get purge -y -q quorrin >"$work/apt-purge.txt" 2>&1 || { tail -20 "$work/apt-purge.txt"; fail service "apt purge failed"; }
check - "/var/log/quorrin is gone after purge" inside 10 test ! -e /var/log/quorrin
dangling=$(inside 30 find /etc/systemd -xtype l 2>/dev/null | grep -i quorrin)
check - "no unit link dangles after purge${dangling:+: $dangling}" test -z "$dangling"
snapshot_files | sort > "$work/files-after.txt"
upper_files > "$work/upper-after.txt" || : > "$work/upper-after.txt"
# The groups of the units just stopped go as systemd notices them empty (later on a loaded
# machine): the tree is given a few seconds to settle.
cgroups_settled() { snapshot_cgroups | sort > "$work/cgroups-after.txt"; cmp -s "$work/cgroups-before.txt" "$work/cgroups-after.txt"; }
waitfor 15 cgroups_settled
# useradd and userdel leave their backups of the account files: theirs, not the package's. Their
# locks and temporary copies come and go with the host's own users' changes, which the overlay's
# lower layer shows the container at any moment (the host's tests add users meanwhile).
for f in before after; do
    grep -v -x -E '/etc/(passwd|group|shadow|gshadow|subuid|subgid)(-|\.lock|\.[0-9]+)' "$work/files-$f.txt" > "$work/files-$f.kept"
done
# A path that came or went is the container's only where it is in what the container wrote
# (before or after), or lies below what it removed (a whiteout: a character device), or on a
# file system of its own (/run, /home); with no upper layer read, every one counts.
container_changes() {
    if [ -s "$work/upper-before.txt" ] || [ -s "$work/upper-after.txt" ]; then
        awk 'NR == FNR { p = substr($0, 3); wrote[p] = 1; if ($1 == "c") removed[p] = 1; next }
             /^[<>] / { p = substr($0, 3); keep = p ~ "^/(run|home)(/|$)" || (p in wrote); q = p
                        while (!keep && sub("/[^/]*$", "", q) && q != "") if (q in removed) keep = 1
                        if (keep) print }' <(cat "$work/upper-before.txt" "$work/upper-after.txt") -
    else
        grep '^[<>] '
    fi
}
diff "$work/files-before.kept" "$work/files-after.kept" | container_changes > "$work/files.diff"
if [ ! -s "$work/files.diff" ]; then
    ok "the file list after purge is the one before the package ($(wc -l < "$work/files-after.txt") paths)"
else
    fail - "the file list after purge differs from the one before the package (< before, > after):"
    sed 's/^/      /' "$work/files.diff" | grep '^      [<>]' | head -40
fi
if diff "$work/cgroups-before.txt" "$work/cgroups-after.txt" > "$work/cgroups.diff"; then
    ok "the cgroup tree after purge is the one before the package"
else
    fail - "the cgroup tree after purge differs from the one before the package (< before, > after):"
    sed 's/^/      /' "$work/cgroups.diff" | grep '^      [<>]' | head -40
fi

in_run_group=$(inside 30 sh -c "grep -l 'name=fr.quorrin.tools:/run-' /proc/[0-9]*/cgroup 2>/dev/null")
check - "no process of the container is left in a tool's run group after purge${in_run_group:+: $in_run_group}" test -z "$in_run_group"

# --- 6. the upgrade from the release users have ------------------------------------------
# The release installed afresh (it kept no rules and its unit no descriptors), a lingering
# user's daemon under its unit and Protection on; then the test program's check
# (Releases.AnUpgradeFromTheRelease…): the build's package installed over it under the tool's
# loop, the accesses let through, and the seconds until a new daemon answers with its rules
# taken by the new program. A user of its own, so that nothing of the steps before counts.
upgrade_from_release() {
    current_step="6 upgrade from $release_version"
    step "6. upgrade from $release_version (the release users have) under a tool's reads and appends"
    local release
    release=$(release_package) || { fail - "the release package is missing or its sha256 is not $release_sha256"; return; }
    cp "$release" "$work/share/"
    if ! inside 300 apt-get install -y -q "/run/quorrin-check/$(basename "$release")" >"$work/apt-release.txt" 2>&1; then
        tail -20 "$work/apt-release.txt"; fail service "apt install of $release_version failed"; return
    fi
    check service "$release_version installed and its service active" waitfor 30 service_active
    user_name=quorrinrel home=/home/quorrinrel
    inside 30 useradd -m -d "$home" -s /bin/bash "$user_name" || { fail - "useradd failed"; return; }
    uid=$(inside 10 id -u "$user_name")
    inside 10 setpriv --reuid="$uid" --regid="$uid" --init-groups -- sh -c "
        mkdir -p '$home/Secrets' '$home/.config/quorrin' &&
        printf secret > '$home/Secrets/doc.txt' &&
        printf '%s' '[{\"path\": \"~/Secrets\", \"label\": \"Secrets\", \"categoryRaw\": \"Identifiants\", \"monitoringRaw\": \"Bloquer\"}]' > '$home/.config/quorrin/sensitive-zones.json' &&
        printf '%s' '{\"enabled\": true, \"ask\": false}' > '$home/.config/quorrin/protection.json'" ||
        { fail - "the user's settings could not be written"; return; }
    # No trust record yet: the release's programs lie elsewhere than this build's, whose the
    # record names; the test program writes it once this build's package is in.
    inside 30 systemctl --global enable "$user_unit" >/dev/null 2>&1
    inside 30 loginctl enable-linger "$user_name" || { fail - "loginctl enable-linger failed"; return; }
    waitfor 30 manager_up || { fail manager "the user's manager did not start"; return; }
    user_systemctl set-environment "QUORRIN_TRUSTED_IDENTITIES=$trust"
    user_systemctl restart "$user_unit"
    check daemon "$release_version's daemon runs under its user unit" waitfor 30 daemon_up
    protection_checks 'Releases.AnUpgradeFromTheRelease*'
}
upgrade_from_release

# --- 7. a downgrade to the release users have, the upgrade back, and the purge ------------
# The test program's check (Releases.ADowngrade…): `apt install --allow-downgrades` of the
# release over the build's package under the tool's loop (this program kept beside the
# release's until the release's program runs the service with its daemon's rules), then the
# upgrade back. Last the purge: the control groups of the tools' runs that each version made
# (the release's at the root of the cgroup2 tree, this one's hierarchy of its own) are gone,
# and the cgroup tree is the one before the package.
downgrade_and_back() {
    current_step="7 downgrade to $release_version"
    step "7. downgrade to $release_version and back under a tool's reads and appends, then purge"
    release_package >/dev/null || { fail - "the release package is missing"; return; }
    protection_checks 'Releases.ADowngrade*'

    current_step="7 purge"
    local before_purge
    before_purge=$(inside 10 sh -c 'test -d /sys/fs/cgroup/fr.quorrin.tools && find /sys/fs/cgroup/fr.quorrin.tools -type d | wc -l')
    if [ -n "$before_purge" ]; then
        say "      before the purge: $release_version's group of the tools' runs is there, with $((before_purge - 1)) run group(s)"
    else
        say "      before the purge: no group of $release_version's tools' runs"
    fi
    inside 30 loginctl disable-linger "$user_name"
    inside 30 systemctl stop "user@$uid.service"
    inside 30 pkill -KILL -u "$uid"
    inside 30 userdel -r "$user_name" >/dev/null 2>&1
    inside 300 apt-get purge -y -q quorrin >"$work/apt-purge2.txt" 2>&1 || { tail -20 "$work/apt-purge2.txt"; fail service "apt purge failed"; }
    local left
    left=$(inside 10 sh -c 'ls -d /sys/fs/cgroup/fr.quorrin.tools /run/quorrin /run/quorrin-upgrade 2>/dev/null; grep -F name=fr.quorrin.tools /proc/self/mountinfo | cut -d" " -f5')
    check - "no control group, mount or folder of the tools' runs of either version left after purge${left:+: $left}" test -z "$left"
    waitfor 15 cgroups_settled
    if diff "$work/cgroups-before.txt" "$work/cgroups-after.txt" > "$work/cgroups2.diff"; then
        ok "the cgroup tree after the second purge is the one before the package"
    else
        fail - "the cgroup tree after the second purge differs from the one before the package (< before, > after):"
        sed 's/^/      /' "$work/cgroups2.diff" | grep '^      [<>]' | head -20
    fi
}
downgrade_and_back

# --- 8. a container whose root is a folder of this machine's filesystem ------------------
# See scripts/installed-check-folder.sh.
folder_container

summary
((${#failures[@]} == 0))

# shellcheck shell=bash
# Step 8 of scripts/installed-check.sh, which sources this file (its helpers, variables and
# ok/fail lines are that script's): the service in a container whose root is a folder of
# this machine's own filesystem, as a debootstrap root booted with systemd-nspawn is, rather
# than an overlay (a filesystem of its own). There, whatever the container's program marks
# on a whole filesystem is marked on this machine's too: an execution or an open held there
# holds this machine's own programs.
#
# The root ($work/folder, under /var/tmp, on the filesystem of this machine's /usr): /usr's
# files are hard links of this machine's (cheap: no byte copied), everything else the
# container's system writes (/etc, /var) is a copy of its own. A hard link shares its inode:
# a write in place through the container's name would change this machine's file. So the
# container's /usr is a read-only mount but while apt installs the package (dpkg replaces
# and removes files by rename and unlink, never writing an existing file in place, and so do
# the package's maintainer scripts and the triggers it sets off), and once the container has
# stopped every file linked from this machine's /usr is compared with what it was before
# (size, modification time, mode and owner): a change fails the step.
#
# In that container: the package installed with apt, the user's Protection in force (one
# protected folder, no AI tool running: the service quiet, executions held by its group of
# executions alone), an AI tool's first read of the protected file refused and an ordinary
# program's let through; then the service's main process killed ten times in a row, each time
# as soon as systemd has started it again, and Protection checked again. Meanwhile, on this
# machine, outside the container: a loop starting /usr/bin/true every 10 ms, each start
# timed, and a loop appending a line to a file every 10 ms (opening it each time), each gap
# between two lines timed. Their figures before the kills (the baseline, the same run) and
# during them are printed, and the starts (and the gaps) during the kills that took longer
# than the baseline's 99th percentile and $FOLDER_HOST_MARGIN s are counted: at most
# $FOLDER_HOST_SLOW_ALLOWED may. The bound: where the container's group of executions marked
# the whole filesystem, each kill held a start on this machine until the next instance took
# the group, 1.5-1.6 s (measured here: 10 of 184 starts past 0.5 s during the ten kills, the
# worst 1.57 s), three times the margin; the 99th percentile, not the worst, so that a start
# or two that a busy machine held before the kills does not widen the bound. A start or two
# past it is let pass: other programs on a machine running the tests hold its executions at
# moments of their own (the build's own tests of the root program among them, which run
# beside this check), and a start held by one falls in the window now and then; the fault
# holds one after every kill.
# Printed too: every fanotify mark of the container's program and of its file-descriptor
# store (its systemd, pid 1) on this machine's filesystem, as the kernel lists them (fdinfo:
# `sdev` a whole filesystem, `mnt_id` a mount), read from this machine's side; a
# whole-filesystem mark there with a permission event is a failure of its own.
#
# Skipped, with its reason, where such a root cannot be made here: /usr on an overlay (each
# link would copy the file up) or on another filesystem than /var/tmp, or links refused.

# The margin over the baseline's 99th percentile, in seconds, and how many starts (or gaps)
# during the kills may go past it, see above.
FOLDER_HOST_MARGIN=${QUORRIN_FOLDER_HOST_MARGIN:-0.5}
FOLDER_HOST_SLOW_ALLOWED=${QUORRIN_FOLDER_HOST_SLOW_ALLOWED:-2}
folder=$work/folder
host_loop_pids=()

# The root folder, made: false (with the reason in $folder_unmade) where it cannot be.
folder_unmade=""
make_folder_root() {
    local r=$folder p
    if [ "$(stat -f -c %T /usr)" = overlayfs ]; then
        folder_unmade="this machine's /usr is on an overlay: each link would copy its file up"; return 1
    fi
    if [ "$(stat -c %d /usr)" != "$(stat -c %d "$work")" ]; then
        folder_unmade="$work is not on the filesystem of this machine's /usr: its files cannot be linked"; return 1
    fi
    mkdir "$r"
    if ! cp -al /usr "$r/usr" 2>"$work/folder-cp.txt"; then
        folder_unmade="cp -al /usr failed: $(head -3 "$work/folder-cp.txt")"; return 1
    fi
    for p in bin sbin lib lib32 lib64 libx32; do
        if [ -L "/$p" ]; then cp -a "/$p" "$r/$p"
        elif [ -d "/$p" ]; then cp -al "/$p" "$r/$p" || { folder_unmade="cp -al /$p failed"; return 1; }
        fi
    done
    # What the container's system writes: copies. /var without the scratch folders (this
    # check's own among them), the packages apt keeps and a database's files.
    cp -a /etc "$r/etc" || { folder_unmade="/etc could not be copied"; return 1; }
    tar -C / --one-file-system --exclude='./var/tmp/*' --exclude='./var/cache/apt/archives/*.deb' \
        --exclude='./var/lib/postgresql' --exclude='./var/log/journal/*' -cf - ./var | tar -C "$r" -xf - ||
        { folder_unmade="/var could not be copied"; return 1; }
    mkdir -p "$r/home" "$r/srv" "$r/opt" "$r/mnt" "$r/media" "$r/boot" "$r/proc" "$r/sys" "$r/dev" "$r/run"
    mkdir -p -m 0700 "$r/root"
    mkdir -p -m 1777 "$r/tmp"
    # As in the overlay's container: what Quorrin programs of this machine keep is not its, and
    # maintainer scripts may start services (the link is unlinked, this machine's file stays).
    for p in $(host_quorrin_state); do rm -rf -- "${r:?}$p"; done
    rm -f "$r/usr/sbin/policy-rc.d"
    # man-db's trigger rebuilds its index of every manual page in that root (minutes): off.
    rm -f "$r/var/lib/man-db/auto-update"
}
# Size, modification time, mode and owner of every file under the folders, by inode.
file_states() { find "$@" -xdev -type f -printf '%i %s %T@ %m %U %G\n'; }

# The two loops on this machine; their lines in $work/host-starts.txt ("start end") and
# $work/host-writes.txt ("time"), until $work/host-stop appears (600 s at most). Each pauses
# 10 ms between its turns by waiting on a pipe nobody writes (no program started for it).
start_host_loops() {
    rm -f "$work/host-stop" "$work/host-starts.txt" "$work/host-writes.txt"
    setpriv --pdeathsig KILL -- bash -c '
        exec {pause}<> <(:)
        while [ ! -e "$3" ] && [ $SECONDS -lt 600 ]; do
            a=$EPOCHREALTIME; "$1"; b=$EPOCHREALTIME
            echo "$a $b"
            read -r -t 0.01 -u "$pause"
        done >"$2"' _ "$host_program" "$work/host-starts.txt" "$work/host-stop" &
    host_loop_pids+=($!)
    setpriv --pdeathsig KILL -- bash -c '
        exec {pause}<> <(:)
        while [ ! -e "$2" ] && [ $SECONDS -lt 600 ]; do
            echo "$EPOCHREALTIME" >>"$1"
            read -r -t 0.01 -u "$pause"
        done' _ "$work/host-writes.txt" "$work/host-stop" &
    host_loop_pids+=($!)
}
stop_host_loops() {
    ((${#host_loop_pids[@]})) || return 0
    touch "$work/host-stop"
    wait "${host_loop_pids[@]}" 2>/dev/null
    host_loop_pids=()
}
lines_in() { [ -f "$1" ] && [ "$(wc -l <"$1")" -ge "$2" ]; }
# A line of the loop's file that began after the time given: the loop went on past it.
past() { [ -f "$1" ] && awk -v t="$2" '$1 > t {found = 1} END {exit !found}' "$1"; }

# The loops' durations begun from $from to $to, in seconds, sorted: the starts', or the gaps
# between two appends.
durations() {  # starts|gaps from to
    case $1 in
        starts) awk -v from="$2" -v to="$3" 'NF == 2 && $1 >= from && $1 < to { print $2 - $1 }' "$work/host-starts.txt" ;;
        gaps) awk -v from="$2" -v to="$3" 'NF == 1 { if (prev != "" && prev >= from && prev < to) print $1 - prev; prev = $1 }' \
                  "$work/host-writes.txt" ;;
    esac | sort -g
}
# Their figures: "count median 99th-percentile worst above" (seconds; above: how many exceed
# the bound given).
figures_of() {  # starts|gaps from to [bound]
    durations "$1" "$2" "$3" | awk -v bound="${4:-1e9}" '{ d[++n] = $1; if ($1 + 0 > bound + 0) above++ }
        END {
            if (!n) { print 0, 0, 0, 0, 0; exit }
            p = int(n * 0.99); if (p < 1) p = 1
            print n, d[int((n + 1) / 2)], d[p], d[n], above + 0
        }'
}
ms() { awk -v s="$1" 'BEGIN { printf "%.1f ms", 1000 * s }'; }
# The loop's figures before and during the kills printed, and how many during them went past
# the bound: the 99th percentile before them and the margin.
compare_loop() {  # starts|gaps what
    local n med p99 worst above bound
    read -r n med p99 worst above < <(figures_of "$1" "$base_from" "$base_to")
    bound=$(awk -v p="$p99" -v m="$FOLDER_HOST_MARGIN" 'BEGIN { print p + m }')
    say "      $2 before the kills: $n over $(awk -v a="$base_from" -v b="$base_to" 'BEGIN { printf "%.1f", b - a }') s, median $(ms "$med"), 99th percentile $(ms "$p99"), worst $(ms "$worst")"
    read -r n med p99 worst above < <(figures_of "$1" "$kill_from" "$kill_to" "$bound")
    say "      $2 during the kills: $n over $(awk -v a="$kill_from" -v b="$kill_to" 'BEGIN { printf "%.1f", b - a }') s, median $(ms "$med"), 99th percentile $(ms "$p99"), worst $(ms "$worst"); $above past $(ms "$bound")"
    loop_above=$above loop_bound=$bound loop_count=$n
}

# The PID on this machine of the container's process numbered $1 there.
host_pid_of() {  # pid
    local p k v
    for p in /proc/[0-9]*; do
        [ "$p/ns/pid" -ef "/proc/$pid1/ns/pid" ] || continue
        while read -r k v; do
            [ "$k" = NSpid: ] && [ "${v##*[[:space:]]}" = "$1" ] && { echo "${p#/proc/}"; return 0; }
        done <"$p/status" 2>/dev/null
    done
    return 1
}
# The fanotify groups of the container's processes given (its own PIDs) and their marks on
# this machine's filesystem, as the kernel lists them (fdinfo): "pid fd group-flags kind mask
# ignored-mask" per mark (kind: filesystem, mount or inode; a mount mark's filesystem read
# from the processes' mounts: ids are the kernel's, unique across namespaces), "pid fd
# group-flags - - -" for a group with none there. Read from this machine's side: a program
# run in the container for it would be an execution the service judges (a shell lifts its
# quiet).
fanotify_marks() {  # pid…
    # The folder's filesystem: its major and minor, as mountinfo names it and as fdinfo does
    # (the kernel's own encoding, in hexadecimal).
    local d major minor sdev dev p host fd id device
    d=$(stat -c %d "$folder")
    major=$(( ((d >> 8) & 0xfff) | ((d >> 32) & ~0xfff) )) minor=$(( (d & 0xff) | ((d >> 12) & ~0xff) ))
    sdev=$(printf '%x' $(( (major << 20) | minor ))) dev=$major:$minor
    for p in "$@"; do
        host=$(host_pid_of "$p") || continue
        while read -r id _ device _; do printf 'mount %x %s\n' "$id" "$device"; done <"/proc/$host/mountinfo"
        for fd in "/proc/$host/fd/"*; do
            [ "$(readlink "$fd")" = "anon_inode:[fanotify]" ] || continue
            echo "group $p ${fd##*/}"
            cat "/proc/$host/fdinfo/${fd##*/}"
        done
    done 2>/dev/null |
        awk -v sdev="$sdev" -v dev="$dev" '
            function field(name,   i) { for (i = 2; i <= NF; i++) if (index($i, name ":") == 1) return substr($i, length(name) + 2); return "" }
            function mark(kind) { print g, kind, field("mask"), field("ignored_mask"); marks++ }
            $1 == "mount" { mounts[$2] = $3; next }
            $1 == "group" { if (g != "" && !marks) print g, "-", "-", "-"; g = $2 " " $3; marks = 0; next }
            $1 != "fanotify" { next }
            index($2, "flags:") == 1 { g = g " " field("flags"); next }
            index($2, "sdev:") == 1 && field("sdev") == sdev { mark("filesystem"); next }
            index($2, "mnt_id:") == 1 && mounts[field("mnt_id")] == dev { mark("mount"); next }
            index($2, "ino:") == 1 && field("sdev") == sdev { mark("inode"); next }
            END { if (g != "" && !marks) print g, "-", "-", "-" }'
}
# A mask holding a permission event: open, access, execution, pre-content access.
holds() { (( (0x$1 & 0x170000) != 0 )); }
# The marks, summed up by group; whole_holding (the caller's) counts the whole-filesystem
# marks on this machine's filesystem that hold an access.
report_marks() {  # pid…
    local kind mask
    fanotify_marks "$@" >"$work/marks.txt"
    awk '
        { key = "pid " $1 " fd " $2 " (flags " $3 ")"; if (!(key in seen)) { seen[key] = 1; order[n++] = key }
          if ($4 != "-") { count[key, $4]++; if ($4 != "inode" && !((key, $4, $5 "/" $6) in listed)) { listed[key, $4, $5 "/" $6] = 1; masks[key, $4] = masks[key, $4] " " $5 "/" $6 } } }
        END { for (i = 0; i < n; i++) { k = order[i]
                printf "      %s: %d whole-filesystem mark(s)%s, %d mount mark(s)%s, %d inode mark(s) on this machine'"'"'s filesystem\n",
                    k, count[k, "filesystem"], (count[k, "filesystem"] ? " (mask/ignored" masks[k, "filesystem"] ")" : ""),
                    count[k, "mount"], (count[k, "mount"] ? " (mask/ignored" masks[k, "mount"] ")" : ""), count[k, "inode"] } }' "$work/marks.txt"
    while read -r _ _ _ kind mask _; do
        if [ "$kind" = filesystem ] && holds "$mask"; then whole_holding=$((whole_holding + 1)); fi
    done <"$work/marks.txt"
}

# The service quiet (no AI tool runs): its groups of opens hold nothing on the folder's
# filesystem, an ignore mark on it whole in each (0 the mask, the opens the ignored mask).
service_quiet() { fanotify_marks "$(main_pid)" | awk '$4 == "filesystem" && $5 == "0" && $6 != "0" {n++} END {exit !n}'; }
# Protection in that container: quiet, an AI tool's first read of the protected file is
# refused (its start held, the quiet lifted before it reads), an ordinary program's is not.
protection_in_folder() {  # who
    local secret=$home/Secrets/doc.txt said
    check service "$1 is quiet (no AI tool runs)" waitfor 30 service_quiet
    said=$(as_user 30 /run/quorrin-check/bin/claude "$secret" 2>&1)
    check service "$1 refuses an AI tool's first read of the protected file (it said: $said)" test "$said" != ok
    said=$(as_user 30 /run/quorrin-check/bin/opener "$secret" 2>&1)
    check service "$1 lets an ordinary program read it (it said: $said)" test "$said" = ok
}

folder_container() {
    current_step="8 folder root"
    step "8. a container whose root is a folder of this machine's filesystem: ten kills of its service, this machine's program starts and writes timed"
    stop_container
    local t0=$SECONDS
    if ! make_folder_root; then
        echo "SKIP  a container whose root is a folder of this machine's filesystem cannot be made here: $folder_unmade"
        skips+=("$current_step: $folder_unmade")
        rm -rf --one-file-system "$folder"
        return 0
    fi
    file_states "$folder/usr" | sort >"$work/shared-before.txt"
    ok "the root folder made: /usr linked ($(wc -l <"$work/shared-before.txt") files shared with this machine), /etc and /var copied ($((SECONDS - t0)) s)"
    # The program this machine starts: /usr/bin/true, on the folder's filesystem.
    host_program=$(realpath /bin/true)

    t0=$SECONDS
    console=$work/console-folder.txt
    boot_container folder
    wait_boot
    inside 10 test -x /run/quorrin-check/bin/claude || fatal - "the helpers cannot run in the container"
    local root_line
    root_line=$(inside 10 awk '$5 == "/" {print $4, $9, $10}' /proc/self/mountinfo)
    say "      its root: $root_line"
    # The package: /usr writable for apt's while alone.
    inside 10 mount -o remount,bind,rw /usr || fatal - "the container's /usr could not be made writable"
    install_package
    inside 10 mount -o remount,bind,ro /usr || fatal - "the container's /usr could not be made read-only again"
    user_name=quorrincheck home=/home/quorrincheck
    add_user

    # What the container's program marks on this machine's filesystem: its main process's
    # groups, and those its file-descriptor store keeps for the next start (held by the
    # container's systemd, pid 1).
    local whole_holding=0
    report_marks "$(main_pid)" 1
    check - "no whole-filesystem mark of the container's holds an access on this machine's filesystem" test "$whole_holding" -eq 0
    protection_in_folder "the service"

    # The baseline: this machine's starts and appends while the container's service runs.
    start_host_loops
    local base_from base_to kill_from kill_to
    waitfor 20 lines_in "$work/host-starts.txt" 1 || fail - "the loop starting $host_program on this machine did not start"
    base_from=$EPOCHREALTIME
    waitfor 120 lines_in "$work/host-starts.txt" 600 || fail - "the loop starting $host_program on this machine fell behind"
    base_to=$EPOCHREALTIME

    # Ten kills, each as soon as systemd has started the service again.
    local restarts_before kills=0 old_main
    restarts_before=$(inside 10 systemctl show -P NRestarts "$unit")
    kill_from=$EPOCHREALTIME
    restarted() { local p; p=$(main_pid); [ -n "$p" ] && [ "$p" != 0 ] && [ "$p" != "$old_main" ]; }
    while ((kills < 10)); do
        old_main=$(main_pid)
        inside 10 systemctl kill -s KILL --kill-who=main "$unit" || break
        kills=$((kills + 1))
        waitfor 30 restarted || break
    done
    local restarts=$(( $(inside 10 systemctl show -P NRestarts "$unit") - restarts_before ))
    check service "ten kills of the service's main process in a row, each restarted ($kills kills, $restarts restarts, $(awk -v a="$kill_from" -v b="$EPOCHREALTIME" 'BEGIN {printf "%.1f", b - a}') s)" \
        test "$kills" -eq 10 -a "$restarts" -eq 10
    check service "the service is ready again" waitfor 30 service_ready
    check_rules_in "the user's rules are in force again (1 protected folder)" 1
    kill_to=$EPOCHREALTIME
    protection_in_folder "after the kills, the service"
    # Both loops went on past the kills (a start or an append held then ends first).
    waitfor 60 past "$work/host-starts.txt" "$kill_to" || fail - "the loop starting $host_program on this machine did not go on after the kills"
    waitfor 60 past "$work/host-writes.txt" "$kill_to" || fail - "the loop writing on this machine did not go on after the kills"
    stop_host_loops

    local loop_above loop_bound loop_count
    compare_loop starts "$host_program started on this machine,"
    check - "no start of $host_program on this machine waited on the kills: $loop_above of $loop_count past $(ms "$loop_bound") (at most $FOLDER_HOST_SLOW_ALLOWED)" \
        test "$loop_above" -le "$FOLDER_HOST_SLOW_ALLOWED"
    compare_loop gaps "a loop appending to a file on this machine, its gaps between two appends"
    check - "a program writing on this machine went on during the kills: $loop_above of its $loop_count gaps past $(ms "$loop_bound") (at most $FOLDER_HOST_SLOW_ALLOWED)" \
        test "$loop_above" -le "$FOLDER_HOST_SLOW_ALLOWED"

    # The container stopped, no file it shares with this machine was written.
    t0=$SECONDS
    stop_container
    file_states /usr "$folder/usr" | sort -u >"$work/shared-after.txt"
    awk 'NR == FNR { before[$1] = $0; next } ($1 in before) && before[$1] != $0' \
        "$work/shared-before.txt" "$work/shared-after.txt" >"$work/shared-changed.txt"
    local changed
    changed=$(wc -l <"$work/shared-changed.txt")
    if [ "$changed" -eq 0 ]; then
        ok "no file this machine shares with the container was changed ($(wc -l <"$work/shared-before.txt") compared)"
    else
        fail - "$changed file(s) this machine shares with the container were changed (inode size mtime mode uid gid, now):"
        head -10 "$work/shared-changed.txt" | sed 's/^/      /'
    fi
    rm -rf --one-file-system "$folder"
    say "      the container stopped and its root removed in $((SECONDS - t0)) s"
}

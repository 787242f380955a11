#!/usr/bin/env bash
# Other people's AI tools on the machine while the end-to-end tests run: the root program
# follows every process of the machine, so a test's expectations must hold whatever else runs.
# For root and for another user (nobody), each:
#   - a tool's run that lasts: a program named "claude" that reads a file of its own every
#     second (a session left open; none with QUORRIN_OTHER_TOOLS_SESSION=0, so that the short
#     runs below start and end the machine's only runs);
#   - every second, a short "claude" that reads a file of its own and ends;
#   - every second, node running a tool's npm entry point (.../@anthropic-ai/claude-code/cli.js)
#     that reads a file of its own and ends (a copy of bash named node where node is absent).
# Nothing here touches a test's files or talks to the network.
#
# Usage: other-tools.sh start <folder>   starts them in the background (pid in <folder>/pid);
#                                        they stop by themselves when the caller is gone, when
#                                        <folder>/stop appears, or after QUORRIN_OTHER_TOOLS_LIMIT
#                                        seconds (default 6000)
#        other-tools.sh stop <folder>    stops them and removes their programs
#        other-tools.sh run <command...> runs the command with them, and stops them after
# Needs root (it runs programs as root and as nobody); elsewhere it says so and does nothing.
set -euo pipefail

say() { printf 'other-tools: %s\n' "$*" >&2; }

# The stand-ins of one user, made in <folder>/<name>: its own files and programs.
prepare() {
    local dir=$1 owner=$2
    mkdir -p "$dir/bin" "$dir/session" "$dir/lib/node_modules/@anthropic-ai/claude-code"
    cp /bin/cat "$dir/bin/claude"
    cp /bin/bash "$dir/session/claude"
    if command -v node >/dev/null; then
        ln -sf "$(command -v node)" "$dir/bin/node"
        printf '%s\n' "require('fs').readFileSync(__dirname + '/own.txt'); setTimeout(() => {}, 300);" \
            >"$dir/lib/node_modules/@anthropic-ai/claude-code/cli.js"
    else
        cp /bin/bash "$dir/bin/node"
        printf '%s\n' "read -r _ < \"\$(dirname \"\$0\")/own.txt\"; sleep 0.3" \
            >"$dir/lib/node_modules/@anthropic-ai/claude-code/cli.js"
    fi
    echo "own" >"$dir/own.txt"
    echo "own" >"$dir/lib/node_modules/@anthropic-ai/claude-code/own.txt"
    chown -R "$owner" "$dir"
    chmod 0755 "$dir" "$dir/bin" "$dir/session"
}

# Runs <argv> as <uid> (root: as it is).
as() {
    local uid=$1
    shift
    if [ "$uid" = 0 ]; then "$@"; else setpriv --reuid="$uid" --regid="$uid" --clear-groups -- "$@"; fi
}

# The tools of one user until told to stop. The session is bash under the name "claude".
tools_of() {
    local dir=$1 uid=$2 folder=$3
    [ "${QUORRIN_OTHER_TOOLS_SESSION:-1}" = 0 ] ||
        as "$uid" "$dir/session/claude" -c 'while [ ! -e "$1/stop" ]; do read -r _ < "$2/own.txt"; sleep 1; done' \
        session "$folder" "$dir" &
    while [ ! -e "$folder/stop" ]; do
        (
            as "$uid" "$dir/bin/claude" "$dir/own.txt" >/dev/null 2>&1 &
            as "$uid" "$dir/bin/node" "$dir/lib/node_modules/@anthropic-ai/claude-code/cli.js" >/dev/null 2>&1 &
            sleep 1
            wait
        )
    done
    wait
}

start() {
    local folder=$1 caller=${2:-$PPID}
    if [ "$(id -u)" != 0 ]; then
        say "needs root: no other tool runs"
        return 0
    fi
    mkdir -p "$folder"
    folder=$(cd "$folder" && pwd)
    rm -f "$folder/stop"
    # The programs in a folder of their own under /tmp, which every user can reach (the
    # build's folder may not be).
    local tools nobody
    tools=$(mktemp -d /tmp/quorrin-other-tools-XXXXXX)
    chmod 0755 "$tools"
    echo "$tools" >"$folder/tools"
    nobody=$(id -u nobody)
    prepare "$tools/root" root
    prepare "$tools/nobody" "$nobody"
    local limit=${QUORRIN_OTHER_TOOLS_LIMIT:-6000}
    # Its own session and process group, so that stop ends it all and nothing waits for it.
    setsid bash -c '
        folder=$1 caller=$2 limit=$3 nobody=$4 self=$5 tools=$6
        "$self" _tools "$tools/root" 0 "$folder" &
        "$self" _tools "$tools/nobody" "$nobody" "$folder" &
        end=$((SECONDS + limit))
        while [ ! -e "$folder/stop" ] && [ "$SECONDS" -lt "$end" ] && kill -0 "$caller" 2>/dev/null; do sleep 1; done
        touch "$folder/stop"
        wait
        rm -rf "$tools"
    ' other-tools "$folder" "$caller" "$limit" "$nobody" "$(realpath "$0")" "$tools" </dev/null >/dev/null 2>&1 &
    echo $! >"$folder/pid"
    # Started: each session runs before the tests begin.
    local tries=0
    until [ "${QUORRIN_OTHER_TOOLS_SESSION:-1}" = 0 ] || [ "$(pgrep -c -f -- "^$tools/.*/session/claude -c" || true)" -ge 2 ] ||
        [ "$tries" -ge 50 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    say "started in $tools (pid $(cat "$folder/pid"))"
}

stop() {
    local folder=$1
    [ -d "$folder" ] || return 0
    touch "$folder/stop"
    if [ -f "$folder/pid" ]; then
        local pid
        pid=$(cat "$folder/pid")
        # The whole group, after a moment for the loops to see the stop file.
        for _ in $(seq 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -- "-$pid" 2>/dev/null || true
    fi
    if [ -f "$folder/tools" ]; then
        local tools
        tools=$(cat "$folder/tools")
        case $tools in /tmp/quorrin-other-tools-*) rm -rf "$tools" ;; esac
    fi
    rm -f "$folder/pid" "$folder/tools"
    say "stopped"
}

case ${1:-} in
    start) start "${2:?folder}" "${3:-$PPID}" ;;
    stop) stop "${2:?folder}" ;;
    run)
        shift
        folder=$(mktemp -d /tmp/quorrin-other-tools-run-XXXXXX)
        start "$folder" "$$"
        status=0
        "$@" || status=$?
        stop "$folder"
        rm -f "$folder/stop"
        rmdir "$folder" 2>/dev/null || true
        exit "$status"
        ;;
    _tools) tools_of "$2" "$3" "$4" ;;
    *)
        sed -n '2,19p' "$0" >&2
        exit 2
        ;;
esac

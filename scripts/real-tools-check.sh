#!/usr/bin/env bash
# Protection mode against the AI command-line tools as people install them: Claude Code,
# Gemini CLI and Codex from the npm registry, run by an ordinary user whose configuration
# folders and project folder are sensitive zones, with the extension (root) and the
# user's daemon from the build's Quorrin.app. Not run by CI: it needs root, fanotify, the
# process connector and the npm registry, and takes a few minutes.
#
# For each tool it checks:
#   block  the protected open is refused (EPERM in an strace of the tool), and the
#          journal has a blocked record naming the tool;
#   watch  a write of the tool in a watched zone is journaled under the tool's name;
#   ask    in Ask mode, one "once" answer lets one launch read its configuration
#          (Gemini CLI relaunches itself and reads it again in the new process).
#
# Usage: sudo scripts/real-tools-check.sh [claude|gemini|codex]...   (default: all three)
# Environment: BUILD_DIR (default build), QUORRIN_TOOLS_PREFIX (where npm installs the
# tools, kept between runs; default /var/tmp/quorrin-real-tools), QUORRIN_KEEP=1 keeps
# the scratch folder.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-build}
case $build_dir in /*) ;; *) build_dir=$repo/$build_dir ;; esac
bundle=$build_dir/Quorrin.app
daemon_program=$bundle/Contents/MacOS/QuorrinDaemon
extension_program=$bundle/Contents/Library/SystemExtensions/fr.quorrin.app.endpointsecurity.systemextension/Contents/MacOS/fr.quorrin.app.endpointsecurity
app_client=$build_dir/tests/E2ETest.app/Contents/MacOS/e2e_app_client
prefix=${QUORRIN_TOOLS_PREFIX:-/var/tmp/quorrin-real-tools}
answer_time=20  # seconds an open may wait for its answer
tools=("$@")
[ ${#tools[@]} -gt 0 ] || tools=(claude gemini codex)

say() { printf '%s\n' "$*"; }
fail_count=0
check() {  # check <what> <command…>: runs the command, reports PASS or FAIL
    local what=$1
    shift
    if "$@"; then
        say "PASS  $what"
    else
        say "FAIL  $what"
        fail_count=$((fail_count + 1))
    fi
}

[ "$(id -u)" -eq 0 ] || { say "needs root"; exit 2; }
for f in "$daemon_program" "$extension_program" "$app_client"; do
    [ -x "$f" ] || { say "missing $f: build QuorrinDaemon, fr.quorrin.app.endpointsecurity and e2e_app_client first"; exit 2; }
done

# --- programs this check needs ---
missing=()
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
command -v strace >/dev/null || missing+=(strace)
command -v python3 >/dev/null || missing+=(python3)
command -v setpriv >/dev/null || missing+=(util-linux)
command -v useradd >/dev/null || missing+=(passwd)
if [ ${#missing[@]} -gt 0 ]; then
    say "installing ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi
node_major=$(node -p 'process.versions.node.split(".")[0]')
[ "$node_major" -ge 20 ] || { say "node $node_major is too old for Gemini CLI (20 or later needed)"; exit 2; }

# --- the tools, from the npm registry ---
mkdir -p "$prefix"
say "npm install into $prefix"
npm install --prefix "$prefix" --no-audit --no-fund --loglevel=error \
    @anthropic-ai/claude-code @google/gemini-cli @openai/codex >"$prefix/install.log" 2>&1 ||
    { cat "$prefix/install.log"; exit 2; }
claude_package=$prefix/node_modules/@anthropic-ai/claude-code
# Its install step puts the native program in place of a small stand-in.
if [ "$(stat -c %s "$claude_package/bin/claude.exe")" -lt 1000000 ]; then
    (cd "$claude_package" && node install.cjs) >>"$prefix/install.log" 2>&1
fi
chmod -R a+rX "$prefix"
bin=$prefix/node_modules/.bin
for t in claude gemini codex; do
    say "  $t $(PATH=$bin:/usr/bin:/bin "$bin/$t" --version 2>/dev/null | head -n1)"
done

# --- scratch: a tmpfs of our own, a test user whose home is on it ---
root=$(mktemp -d /var/tmp/quorrin-real-XXXXXX)
mount -t tmpfs -o size=512m,mode=0755,nosuid,nodev tmpfs "$root"
user=qreal$$
home=$root/home
support="$home/Library/Application Support/Quorrin"
extension_pid='' daemon_pid=''
stop() {  # stop <pid>: ends a program this script started and waits for it
    [ -n "$1" ] || return 0
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}
cleanup() {
    set +e
    stop "$daemon_pid"
    stop "$extension_pid"
    userdel "$user" 2>/dev/null
    if [ "${QUORRIN_KEEP:-0}" = 1 ]; then
        cp -a "$root" "$root.kept" 2>/dev/null && say "kept in $root.kept"
    fi
    umount -l "$root" 2>/dev/null || true
    rmdir "$root" 2>/dev/null || true
}
trap cleanup EXIT
useradd -M -N -d "$home" -s /usr/sbin/nologin "$user"
uid=$(id -u "$user")
gid=$(id -g "$user")

mkdir -p "$support" "$home/.claude" "$home/.gemini" "$home/.codex" "$home/proj" \
    "$root/s/u" "$root/s/p" "$root/logs/user" "$root/logs/extension" "$root/out"
echo '{}' >"$home/.claude/settings.json"
echo '{}' >"$home/.gemini/settings.json"
printf 'model = "gpt-5"\n' >"$home/.codex/config.toml"
for f in CLAUDE.md GEMINI.md AGENTS.md; do echo "# project notes" >"$home/proj/$f"; done
chown -R "$uid:$gid" "$home" "$root/s/u" "$root/logs/user" "$root/out"
chmod 0700 "$root/s/u"

zones() {  # zones <monitoring of the three configuration folders> <monitoring of ~/proj or "">
    python3 - "$support/sensitive-zones.json" "$1" "$2" <<'EOF'
import json, sys
path, config, project = sys.argv[1:4]
zones = [{"path": p, "label": p[2:], "categoryRaw": "Identifiants", "monitoringRaw": config}
         for p in ("~/.claude", "~/.gemini", "~/.codex")]
if project:
    zones.append({"path": "~/proj", "label": "proj", "categoryRaw": "Code", "monitoringRaw": project})
with open(path, "w") as f:
    json.dump(zones, f)
EOF
    chown "$uid:$gid" "$support/sensitive-zones.json"
}
settings() {  # settings <ask: true|false>
    printf '{"enabled": true, "ask": %s}\n' "$1" >"$support/.protection.json.tmp"
    chown "$uid:$gid" "$support/.protection.json.tmp"
    mv "$support/.protection.json.tmp" "$support/protection.json"
}

user_env=(HOME="$home" USER="$user" PATH="$bin:/usr/bin:/bin" LANG=C.UTF-8
          QUORRIN_XPC_USER_DIR="$root/s/u" QUORRIN_XPC_PRIVILEGED_DIR="$root/s/p" QUORRIN_LOG_DIR="$root/logs/user")
as_user() { setpriv --reuid="$uid" --regid="$gid" --clear-groups -- env -i "${user_env[@]}" "$@"; }

extension_log=$root/logs/extension/fr.quorrin.app.endpointsecurity.log.jsonl
journal=$support/events.jsonl
wait_for() {  # wait_for <seconds> <command…>
    local limit=$(($(date +%s) + $1))
    shift
    until "$@"; do
        [ "$(date +%s)" -lt "$limit" ] || return 1
        sleep 0.2
    done
}
logged() { grep -qF -- "$1" "$extension_log" 2>/dev/null; }
count_logged() { grep -cF -- "$1" "$extension_log" 2>/dev/null || true; }

start_extension() {
    env -i HOME=/root PATH=/usr/bin:/bin QUORRIN_XPC_PRIVILEGED_DIR="$root/s/p" \
        QUORRIN_LOG_DIR="$root/logs/extension" QUORRIN_ES_AUTH_DEADLINE=$answer_time \
        "$extension_program" >"$root/extension.out" 2>&1 &
    extension_pid=$!
    wait_for 20 logged "client Endpoint Security prêt" || { say "the extension did not start"; tail "$extension_log"; exit 1; }
    logged "source des événements Endpoint Security : fanotify" || { say "the extension has no fanotify source"; exit 1; }
}
stop_daemon() {
    stop "$daemon_pid"
    daemon_pid=''
}
# Starts the user's daemon, which reads the zones and the Protection settings at start,
# and waits until the extension has the user's rules for `folders` protected folders.
start_daemon() {  # start_daemon <protected folders>
    local want="mode Protection (utilisateur $uid) : $1 dossier(s) protégé(s)" before
    # shellcheck disable=SC2034  # read by the eval below
    before=$(count_logged "$want")
    # Not through as_user: the daemon's own pid is the one to stop.
    setpriv --reuid="$uid" --regid="$gid" --clear-groups -- env -i "${user_env[@]}" "$daemon_program" \
        >>"$root/daemon.out" 2>&1 &
    daemon_pid=$!
    wait_for 30 eval '[ "$(count_logged "$want")" -gt "$before" ]' ||
        { say "the daemon's rules did not reach the extension"; tail -n 20 "$extension_log"; exit 1; }
}

tool_id() { case $1 in claude) echo com.anthropic.claude-code ;; gemini) echo com.google.gemini-cli ;; codex) echo com.openai.codex ;; esac; }
tool_file() { case $1 in claude) echo "$home/.claude/settings.json" ;; gemini) echo "$home/.gemini/settings.json" ;; codex) echo "$home/.codex/config.toml" ;; esac; }
# Runs a tool the way that makes it read its configuration at start without a network
# account, under strace (opens and launches), in ~/proj; at most `limit` seconds.
run_tool() {  # run_tool <tool> <trace name> [limit]
    local t=$1 trace=$root/out/$2.trace limit=${3:-40} argv
    case $t in
        claude) argv=(claude -p "say hi") ;;
        gemini) argv=(gemini -p "say hi") ;;
        codex) argv=(codex exec --skip-git-repo-check "say hi") ;;
    esac
    (cd "$home/proj" && as_user timeout -k 2 "$limit" strace -f -qq -e trace=open,openat,openat2,execve \
        -o "$trace" "$bin/${argv[0]}" "${argv[@]:1}" </dev/null >"$root/out/$2.out" 2>&1) || true
}
refused_opens() {  # refused_opens <trace name> <path>: the number of opens of it refused with EPERM
    grep -F "\"$2\"" "$root/out/$1.trace" | grep -c 'EPERM' || true
}
opened() {  # opened <trace name> <path>: some open of it succeeded
    grep -F "\"$2\"" "$root/out/$1.trace" | grep -qE '= [0-9]+$'
}
journal_has() {  # journal_has <tool id> <kind: blocked|write> <folder below the home, shown as ~/folder>
    python3 - "$journal" "$1" "$2" "$3" <<'EOF'
import json, sys
path, tool, kind, folder = sys.argv[1:5]
prefix = "~/" + folder
try:
    lines = open(path, encoding="utf-8").read().splitlines()
except FileNotFoundError:
    sys.exit(1)
for line in lines:
    try:
        r = json.loads(line)
    except ValueError:
        continue
    if r.get("bundleIdentifier") != tool or not r.get("appName"):
        continue
    blocked = r.get("details", "").startswith("Accès bloqué (mode Protection) : ")
    if (kind == "blocked") == blocked and r.get("target", "").startswith(prefix):
        print("      journal: %s | %s | %s" % (r["appName"], r.get("target"), r.get("details")))
        sys.exit(0)
sys.exit(1)
EOF
}
nameless_records() {
    python3 - "$journal" <<'EOF'
import json, sys
n = 0
try:
    for line in open(sys.argv[1], encoding="utf-8"):
        try:
            n += 1 if not json.loads(line).get("appName") else 0
        except ValueError:
            pass
except FileNotFoundError:
    pass
print(n)
EOF
}

say "scratch $root, user $user ($uid)"
start_extension

# --- block: every configuration folder and the project folder are refused ---
say "== block"
zones Bloquer Bloquer
settings false
start_daemon 4
for t in "${tools[@]}"; do
    run_tool "$t" "block-$t"
    file=$(tool_file "$t")
    say "  $t: $(refused_opens "block-$t" "$file") refused open(s) of ${file#"$home"/}; output: $(tr '\n' ' ' <"$root/out/block-$t.out" | cut -c1-160)"
    check "$t: the protected open is refused (EPERM)" [ "$(refused_opens "block-$t" "$file")" -gt 0 ]
    check "$t: the journal has a blocked record naming the tool" \
        wait_for 30 journal_has "$(tool_id "$t")" blocked ".$t/"
done

# --- watch: the configuration folders are watched, the tools write there ---
say "== watch"
stop_daemon
zones Alerter Bloquer
start_daemon 1
for t in "${tools[@]}"; do
    run_tool "$t" "watch-$t" 25
    check "$t: a write in the watched zone is journaled under the tool" \
        wait_for 30 journal_has "$(tool_id "$t")" write ".$t/"
done
check "no journal record without an app name" [ "$(nameless_records)" -eq 0 ]

# --- ask: one "once" answer lets one launch through ---
say "== ask"
stop_daemon
zones Bloquer ""
settings true
start_daemon 3
for t in "${tools[@]}"; do
    file=$(tool_file "$t")
    asked_before=$(count_logged "question posée (utilisateur $uid) : $(tool_id "$t")")
    setpriv --reuid="$uid" --regid="$gid" --clear-groups -- env -i "${user_env[@]}" "$app_client" question 60 once \
        >"$root/out/ask-$t.app" 2>&1 &
    app_pid=$!
    wait_for 10 grep -q polling "$root/out/ask-$t.app" || true
    sleep 1  # the poll reaches the extension through the daemon
    run_tool "$t" "ask-$t" 30
    wait_for 5 eval '! kill -0 "$app_pid" 2>/dev/null' || true
    stop "$app_pid"
    asked=$(($(count_logged "question posée (utilisateur $uid) : $(tool_id "$t")") - asked_before))
    launches=$(grep -c 'execve(.*= 0$' "$root/out/ask-$t.trace" || true)
    say "  $t: app: $(tr '\n' ' ' <"$root/out/ask-$t.app"); $asked question(s); $launches program launch(es); refused opens of ${file#"$home"/}: $(refused_opens "ask-$t" "$file")"
    check "$t: one question, answered once" [ "$asked" -eq 1 ]
    check "$t: the launch read its configuration (no refusal of it)" \
        eval 'opened "ask-$t" "$file" && [ "$(refused_opens "ask-$t" "$file")" -eq 0 ]'
done

say "== $fail_count failure(s)"
[ "$fail_count" -eq 0 ]

#!/usr/bin/env bash
# Protection mode against the AI command-line tools as people install them: Claude Code,
# Gemini CLI and Codex from the npm registry, run by an ordinary user whose configuration
# folders and project folder are sensitive zones, with the extension (root) and the
# user's daemon from the build's Quorrin.app, and a stand-in for the app
# (tests/e2e/e2e_app_client) that the daemon trusts through a root-owned identity record.
# Not run by CI: it needs root, fanotify, the process connector and the npm registry, and
# takes a few minutes. CI runs its --self-check, which needs none of these.
#
# For each tool it checks:
#   block  the protected open is refused (EPERM in an strace of the tool), and the
#          journal has a blocked record naming the tool;
#   watch  a write of the tool in a watched zone is journaled under the tool's name;
#   ask    in Ask mode, with the app answering "once" to every question: every question
#          the extension opens reaches the app and is answered, and nothing of the tool is
#          refused once the first answer is given (Gemini CLI relaunches itself and reads
#          its files again in the new process);
# and over the whole journal: every record of a change in a tool's folder names that tool
# (never "Système" or another app).
#
# Usage: sudo scripts/real-tools-check.sh [--layout L] [claude|gemini|codex]...  (default: all three)
#        scripts/real-tools-check.sh --self-check   (no root, no network: the build has
#                                                    every program and text this script uses)
# Layouts (where npm puts the tools): prefix (default: a folder of its own,
# QUORRIN_TOOLS_PREFIX, kept between runs), usr-local (npm install -g, /usr/local),
# npm-global (the test user's ~/.npm-global), npx (npx -y, run by the test user).
# Environment: BUILD_DIR (default build), QUORRIN_KEEP=1 keeps the scratch folder.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-build}
case $build_dir in /*) ;; *) build_dir=$repo/$build_dir ;; esac
bundle=$build_dir/Quorrin.app
identities=$bundle/Contents/_CodeSignature/CodeIdentities.plist
daemon_program=$bundle/Contents/MacOS/QuorrinDaemon
extension_program=$bundle/Contents/Library/SystemExtensions/fr.quorrin.app.endpointsecurity.systemextension/Contents/MacOS/fr.quorrin.app.endpointsecurity
app_client=$build_dir/tests/e2e/e2e_app_client
prefix=${QUORRIN_TOOLS_PREFIX:-/var/tmp/quorrin-real-tools}
answer_time=20  # seconds an open may wait for its answer
packages=(@anthropic-ai/claude-code @google/gemini-cli @openai/codex)

say() { printf '%s\n' "$*"; }

# What the checks read of the programs. The extension's status line to its service manager
# (a state read whole): "mode Protection : " followed by "utilisateur <uid> : <n>
# dossier(s) protégé(s)" for each user.
extension_texts=("mode Protection : " "utilisateur {} : {} dossier(s) protégé(s)")
# The stable fields of its log lines, never their words: a question opened and handed to the
# app (its number, user and tool), an answer (its verdict, tool and reason).
extension_fields=('{"event", "question-opened"}' '{"event", "question-asked"}' '{"question", '
                  '{"event", "answer"}' '{"verdict", ' '"refused"' '{"tool", ')
# The journal's record of a refusal: its outcome field ("refused", "undone" when a change was
# put back, "unanswered" when nobody answered in time); "Système" for activity of no known app.
daemon_texts=("refused" "undone" "unanswered" "Système")

# Every program, helper and text this script uses is in the build (no root, no network).
self_check() {
    local bad=0 f t
    for f in "$daemon_program" "$extension_program" "$app_client" "$repo/scripts/service-manager-stand-in.py"; do
        [ -x "$f" ] || { say "missing program $f"; bad=1; }
    done
    [ -f "$identities" ] || { say "missing identity record $identities"; bad=1; }
    if [ "$bad" -eq 0 ]; then
        for t in "${extension_texts[@]}"; do
            grep -qaF -- "$t" "$extension_program" || { say "the extension no longer logs \"$t\""; bad=1; }
        done
        for t in "${extension_fields[@]}"; do
            grep -rqF -- "$t" "$repo/extension/Service" || { say "the extension no longer logs the field $t"; bad=1; }
        done
        for t in "${daemon_texts[@]}"; do
            grep -qaF -- "$t" "$daemon_program" || { say "the daemon no longer writes \"$t\""; bad=1; }
        done
        # The stand-in app knows the modes used here.
        local usage
        usage=$("$app_client" 2>&1 || true)
        for t in "ping" "questions <seconds> <answer>"; do
            grep -qF -- "$t" <<<"$usage" || { say "e2e_app_client has no mode \"$t\""; bad=1; }
        done
        identity_record "$identities" /dev/null >/dev/null || { say "the bundle's identity record does not list the app and the daemon"; bad=1; }
    fi
    for t in python3 setpriv strace; do
        command -v "$t" >/dev/null || say "note: $t is not installed here (a real run installs it)"
    done
    [ "$bad" -eq 0 ] && say "self-check: ok"
    return "$bad"
}

# Writes to <out> a trusted identity record listing the stand-in app as the app and the
# daemon as itself, with the identifiers and team of the bundle's own record.
identity_record() {  # identity_record <bundle record> <out>
    python3 - "$1" "$2" "$app_client" "$daemon_program" <<'EOF'
import hashlib, os, plistlib, sys
record, out, client, daemon = sys.argv[1:5]
with open(record, "rb") as f:
    listed = {e["Path"]: e for e in plistlib.load(f)["Executables"]}
app = listed.get("Contents/MacOS/Quorrin")
dmn = listed.get("Contents/MacOS/QuorrinDaemon")
if not app or not dmn:
    sys.exit(1)
def entry(program, of):
    path = os.path.realpath(program)
    with open(path, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    return {"Path": path, "Identifier": of["Identifier"], "TeamIdentifier": of["TeamIdentifier"], "SHA256": digest}
with open(out, "wb") as f:
    plistlib.dump({"Executables": [entry(client, app), entry(daemon, dmn)]}, f, fmt=plistlib.FMT_XML)
EOF
}

layout=prefix
tools=()
while [ $# -gt 0 ]; do
    case $1 in
        --self-check) self_check; exit $? ;;
        --layout) layout=${2:-}; shift 2 ;;
        claude | gemini | codex) tools+=("$1"); shift ;;
        *) say "usage: $0 [--self-check] [--layout prefix|usr-local|npm-global|npx] [claude|gemini|codex]..."; exit 2 ;;
    esac
done
case $layout in prefix | usr-local | npm-global | npx) ;; *) say "unknown layout $layout"; exit 2 ;; esac
[ ${#tools[@]} -gt 0 ] || tools=(claude gemini codex)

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
self_check >/dev/null || { self_check; say "build QuorrinDaemon, fr.quorrin.app.endpointsecurity and e2e_app_client first"; exit 2; }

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

# --- scratch: a tmpfs of our own, a test user whose home is on it ---
root=$(mktemp -d /var/tmp/quorrin-real-XXXXXX)
mount -t tmpfs -o size=3g,mode=0755,nosuid,nodev tmpfs "$root"
user=qreal$$
home=$root/home
support="$home/.config/quorrin"  # settings and zones
data="$home/.local/share/quorrin"  # the journal
extension_pid='' daemon_pid='' notify_pid=''
stop() {  # stop <pid>: ends a program this script started and waits for it
    [ -n "$1" ] || return 0
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}
cleanup() {
    set +e
    stop "$daemon_pid"
    stop "$extension_pid"
    stop "$notify_pid"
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

mkdir -p "$support" "$data" "$home/.claude" "$home/.gemini" "$home/.codex" "$home/proj" \
    "$root/s/u" "$root/s/p" "$root/logs/user" "$root/logs/extension" "$root/out" "$root/trusted"
echo '{}' >"$home/.claude/settings.json"
echo '{}' >"$home/.gemini/settings.json"
printf 'model = "gpt-5"\n' >"$home/.codex/config.toml"
for f in CLAUDE.md GEMINI.md AGENTS.md; do echo "# project notes" >"$home/proj/$f"; done
# The daemon serves the stand-in app, and the stand-in (in no bundle) trusts the daemon,
# through a record in a folder only root can change.
identity_record "$identities" "$root/trusted/real-tools.plist"
chmod 0755 "$root/trusted"
chmod 0644 "$root/trusted/real-tools.plist"

# --- the tools, from the npm registry, in the chosen layout ---
user_path=/usr/bin:/bin
npm_quiet=(--no-audit --no-fund --loglevel=error)
# Claude Code's install step puts the native program in place of a small stand-in.
claude_native() {  # claude_native <node_modules folder>
    local package=$1/@anthropic-ai/claude-code
    if [ -f "$package/install.cjs" ] && [ "$(stat -c %s "$package/bin/claude.exe" 2>/dev/null || echo 0)" -lt 1000000 ]; then
        (cd "$package" && node install.cjs) >>"$root/out/install.log" 2>&1
    fi
}
case $layout in
    prefix)
        mkdir -p "$prefix"
        say "npm install into $prefix"
        npm install --prefix "$prefix" "${npm_quiet[@]}" "${packages[@]}" >"$root/out/install.log" 2>&1 ||
            { cat "$root/out/install.log"; exit 2; }
        claude_native "$prefix/node_modules"
        chmod -R a+rX "$prefix"
        user_path=$prefix/node_modules/.bin:$user_path ;;
    usr-local)
        say "npm install -g into /usr/local"
        npm install -g --prefix /usr/local "${npm_quiet[@]}" "${packages[@]}" >"$root/out/install.log" 2>&1 ||
            { cat "$root/out/install.log"; exit 2; }
        claude_native /usr/local/lib/node_modules
        user_path=/usr/local/bin:$user_path ;;
    npm-global)
        say "npm install -g into ~/.npm-global of the test user"
        npm install -g --prefix "$home/.npm-global" "${npm_quiet[@]}" "${packages[@]}" >"$root/out/install.log" 2>&1 ||
            { cat "$root/out/install.log"; exit 2; }
        claude_native "$home/.npm-global/lib/node_modules"
        user_path=$home/.npm-global/bin:$user_path ;;
    npx) ;;  # fetched by npx itself, as the test user, at each run
esac
chown -R "$uid:$gid" "$home" "$root/s/u" "$root/logs/user" "$root/out"
chmod 0700 "$root/s/u"

user_env=(HOME="$home" USER="$user" PATH="$user_path" LANG=C.UTF-8
          QUORRIN_XPC_USER_DIR="$root/s/u" QUORRIN_XPC_PRIVILEGED_DIR="$root/s/p" QUORRIN_LOG_DIR="$root/logs/user"
          QUORRIN_TRUSTED_IDENTITIES="$root/trusted")
# Runs a program as the test user in place of the calling shell (started with "&", $! is
# the program's own pid); as_user runs it in a subshell of its own.
user_exec() { exec setpriv --reuid="$uid" --regid="$gid" --clear-groups -- env -i "${user_env[@]}" "$@"; }
as_user() { (user_exec "$@"); }

package_of() { case $1 in claude) echo @anthropic-ai/claude-code ;; gemini) echo @google/gemini-cli ;; codex) echo @openai/codex ;; esac; }
tool_command() {  # the program and first arguments that start a tool in this layout
    if [ "$layout" = npx ]; then
        echo npx -y "$(package_of "$1")"
    else
        echo "$1"
    fi
}
say "layout $layout"
for t in "${tools[@]}"; do
    # shellcheck disable=SC2046  # a command of plain words
    say "  $t $( (cd "$home" && as_user timeout 300 $(tool_command "$t") --version 2>/dev/null) | head -n1)"
done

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

extension_log=$root/logs/extension/fr.quorrin.app.endpointsecurity.log.jsonl
journal=$data/events.jsonl
wait_for() {  # wait_for <seconds> <command…>
    local limit=$(($(date +%s) + $1))
    shift
    until "$@"; do
        [ "$(date +%s)" -lt "$limit" ] || return 1
        sleep 0.2
    done
}
# The extension holds a fanotify group: its events come from the kernel's fanotify.
fanotify_open() { find "/proc/$extension_pid/fd" -lname 'anon_inode:\[fanotify\]' 2>/dev/null | grep -q .; }

# The extension's service manager, as systemd is to its unit: the notification socket its
# READY=1 and STATUS= lines come to, written one a line to $notified. It keeps none of the
# descriptors handed to it (they are closed at once): nothing of the extension outlives it.
notify_socket=$root/notify
notified=$root/out/notified
listen_notifications() {
    "$repo/scripts/service-manager-stand-in.py" "$notify_socket" "$notified" &
    notify_pid=$!
    wait_for 10 test -S "$notify_socket" || { say "no notification socket"; exit 1; }
}
notified_ready() { grep -qx 'READY=1' "$notified" 2>/dev/null; }
# The extension's last status says the test user's rules protect <n> folders: they are in force.
protecting() {  # protecting <n>
    grep '^STATUS=' "$notified" 2>/dev/null | tail -n1 |
        grep -qE "^STATUS=mode Protection : (.* ; )?utilisateur $uid : $1 dossier\(s\) protégé\(s\)( ; |$)"
}

start_extension() {
    listen_notifications
    # Its kept rules, counts and provenance record in the run's own folder, not the machine's /var/lib.
    env -i HOME=/root PATH=/usr/bin:/bin QUORRIN_XPC_PRIVILEGED_DIR="$root/s/p" QUORRIN_ES_STATE_DIR="$root/state" \
        QUORRIN_LOG_DIR="$root/logs/extension" QUORRIN_ES_AUTH_DEADLINE=$answer_time NOTIFY_SOCKET="$notify_socket" \
        "$extension_program" >"$root/extension.out" 2>&1 &
    extension_pid=$!
    wait_for 20 notified_ready || { say "the extension did not start"; tail "$extension_log"; exit 1; }
    wait_for 5 fanotify_open || { say "the extension has no fanotify source"; exit 1; }
}
stop_daemon() {
    stop "$daemon_pid"
    daemon_pid=''
}
# Starts the user's daemon, which reads the zones and the Protection settings at start,
# and waits until the extension has the user's rules for `folders` protected folders.
start_daemon() {  # start_daemon <protected folders>
    user_exec "$daemon_program" >>"$root/daemon.out" 2>&1 &
    daemon_pid=$!
    wait_for 30 protecting "$1" ||
        { say "the daemon's rules did not reach the extension"; tail -n 20 "$extension_log"; exit 1; }
    [ "$(as_user "$app_client" ping 2>&1 || true)" = "ping $daemon_pid" ] ||
        { say "the daemon does not serve the stand-in app"; tail -n 20 "$root/logs/user/"*.jsonl; exit 1; }
}

tool_id() { case $1 in claude) echo com.anthropic.claude-code ;; gemini) echo com.google.gemini-cli ;; codex) echo com.openai.codex ;; esac; }
tool_file() { case $1 in claude) echo "$home/.claude/settings.json" ;; gemini) echo "$home/.gemini/settings.json" ;; codex) echo "$home/.codex/config.toml" ;; esac; }
# Runs a tool the way that makes it read its configuration at start without a network
# account, under strace (opens and launches), in ~/proj; at most `limit` seconds.
run_tool() {  # run_tool <tool> <trace name> [limit]
    local t=$1 trace=$root/out/$2.trace limit=${3:-40} argv
    # shellcheck disable=SC2207  # a command of plain words
    argv=($(tool_command "$t"))
    case $t in
        claude) argv+=(-p "say hi") ;;
        gemini) argv+=(-p "say hi") ;;
        codex) argv+=(exec --skip-git-repo-check "say hi") ;;
    esac
    (cd "$home/proj" && as_user timeout -k 2 "$limit" strace -f -qq -e trace=open,openat,openat2,execve \
        -o "$trace" "${argv[@]}" </dev/null >"$root/out/$2.out" 2>&1) || true
}
refused_opens() {  # refused_opens <trace name> [path]: the opens (of that path) refused with EPERM
    if [ $# -gt 1 ]; then
        grep -F "\"$2\"" "$root/out/$1.trace" | grep -c 'EPERM' || true
    else
        grep -c 'EPERM' "$root/out/$1.trace" || true
    fi
}
opened() {  # opened <trace name> <path>: some open of it succeeded
    grep -F "\"$2\"" "$root/out/$1.trace" | grep -qE '= [0-9]+$'
}
read_unrefused() {  # read_unrefused <trace name> <path>: opened, and never refused
    opened "$1" "$2" && [ "$(refused_opens "$1" "$2")" -eq 0 ]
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
    facts = r.get("facts") or {}
    blocked = facts.get("outcome") in ("refused", "undone", "unanswered")
    if (kind == "blocked") == blocked and r.get("target", "").startswith(prefix):
        print("      journal: %s | %s | %s" % (r["appName"], r.get("target"), r.get("details")))
        sys.exit(0)
sys.exit(1)
EOF
}
# Every record of a change in a tool's folder (or in ~/proj, where only the tools run)
# names that tool; the others are listed.
misnamed_records() {
    python3 - "$journal" <<'EOF'
import json, sys
owners = {"~/.claude": {"com.anthropic.claude-code"}, "~/.gemini": {"com.google.gemini-cli"},
          "~/.codex": {"com.openai.codex"}}
owners["~/proj"] = set().union(*owners.values())
bad = total = 0
try:
    lines = open(sys.argv[1], encoding="utf-8").read().splitlines()
except FileNotFoundError:
    lines = []
for line in lines:
    try:
        r = json.loads(line)
    except ValueError:
        continue
    target = r.get("target", "")
    for folder, tools in owners.items():
        if target == folder or target.startswith(folder + "/"):
            total += 1
            if r.get("bundleIdentifier") not in tools or not r.get("appName"):
                bad += 1
                if bad <= 15:
                    print("      misnamed: %s | %s | %s | %s" % (r.get("appName"), r.get("target"), r.get("kindRaw"), r.get("details")))
            break
print("      %d record(s) of changes in the tools' folders, %d under another name" % (total, bad))
sys.exit(1 if bad else 0)
EOF
}
# The extension's log lines from line <from> on whose fields hold every <key>=<value> given:
# one line each, "<line number> <the value of <key>>".
log_fields() {  # log_fields <from line> <key> <key>=<value>…
    python3 - "$extension_log" "$@" <<'EOF'
import json, sys
path, start, key, *pairs = sys.argv[1:]
wanted = dict(pair.split("=", 1) for pair in pairs)
with open(path, encoding="utf-8", errors="replace") as log:
    for number, line in enumerate(log, 1):
        if number < int(start):
            continue
        try:
            fields = json.loads(line).get("fields", {})
        except ValueError:
            continue
        if isinstance(fields, dict) and all(fields.get(k) == v for k, v in wanted.items()):
            print(number, fields.get(key, ""))
EOF
}
# The numbers of the questions the extension logged as <event> for this user and tool since
# line <from>.
question_numbers() {  # question_numbers <from line> <event> <tool id>
    log_fields "$1" question event="$2" user="$uid" tool="$3" | cut -d' ' -f2 | sort -u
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
sleep 8  # the last changes reach the journal (the watcher's latency and the bridge's polls)
check "every change in the tools' folders is journaled under its tool" misnamed_records

# --- ask: the app answers "once" to every question ---
say "== ask"
stop_daemon
zones Bloquer ""
settings true
start_daemon 3
for t in "${tools[@]}"; do
    id=$(tool_id "$t")
    from=$(($(wc -l <"$extension_log") + 1))
    user_exec "$app_client" questions 90 once >"$root/out/ask-$t.app" 2>&1 &
    app_pid=$!
    wait_for 10 grep -q polling "$root/out/ask-$t.app" || true
    sleep 1  # the poll reaches the extension through the daemon
    run_tool "$t" "ask-$t" 45
    sleep 2  # a question opened at the very end still reaches the app
    stop "$app_pid"
    created=$(question_numbers "$from" question-opened "$id")
    handed=$(question_numbers "$from" question-asked "$id")
    unhanded=$(comm -23 <(printf '%s\n' "$created") <(printf '%s\n' "$handed") | grep -c . || true)
    answered=$(grep -c '^answered true$' "$root/out/ask-$t.app" || true)
    first=$(log_fields "$from" question event=question-asked user="$uid" tool="$id" | head -n1 | cut -d' ' -f1)
    refused_after=0
    [ -z "$first" ] || refused_after=$(log_fields "$((first + 1))" reason event=answer verdict=refused tool="$id" | grep -c . || true)
    say "  $t: $(printf '%s' "$created" | grep -c . || true) question(s) opened, $unhanded never handed to the app, $answered answered \"once\" and applied; $refused_after refusal(s) after the first answer; EPERM in the trace: $(refused_opens "ask-$t")"
    check "$t: the extension asked at least once" [ -n "$created" ]
    opened_count=$(printf '%s' "$created" | grep -c . || true)
    check "$t: every question opened reached the app and was answered" \
        [ "$((unhanded == 0 && answered == opened_count))" -eq 1 ]
    check "$t: nothing refused after the first \"once\"" [ "$refused_after" -eq 0 ]
    check "$t: the launch read its configuration (no refusal of it)" read_unrefused "ask-$t" "$(tool_file "$t")"
done
check "every change in the tools' folders is journaled under its tool (whole run)" misnamed_records

say "== $fail_count failure(s)"
[ "$fail_count" -eq 0 ]

#!/usr/bin/env bash
# Runs the real app as a person meets it, on a virtual display, and photographs it: a scratch
# home laid out as a Linux desktop user's (Chrome with two profiles, Brave as a Flatpak, VS
# Code's MCP file, Claude Desktop's configuration, Cursor as an AppImage with its desktop
# entry, Claude Code, sensitive folders and file activity); the daemon and the app of the
# built bundle; each section of the main window, the journal's refused changes (not undone,
# left by a killed instance, undone by the next start, refused as Protection stopped) in the
# activity list with their detail, then the first-run wizard; light, dark and
# automatic, at 1040×720 and 1440×920, in French and in English. Two more runs of the
# sections: without the daemon ("nodaemon": what the app says when nothing answers) and with
# one browser profile the daemon cannot read ("unreadable": what an incomplete scan marks).
# And, run as root, Ask mode for real ("ask"): a scratch user whose Protection asks before an
# AI tool enters ~/Secrets, the root program of the build running for that user (its state,
# log and service folder in a scratch folder; a stand-in of the service manager takes its
# readiness and status), the user's daemon and app under a window manager; a program named
# `claude` reads, appends to and removes a file there, one at a time, and each question is
# photographed, answered ("Refuser", "Autoriser une fois", "Pendant 1 heure", "Toujours…"
# with the owner's password typed on the panel), then the journal and the event's detail;
# after a lasting answer, a later access it lets through unasked; then a question left to
# expire, two tools asking at once, the app quit with a question waiting (what it says
# first, then the refusal it sends) and the app killed with one (the journal once the app is
# started again).
#
#   scripts/screen-tour.sh [output folder]      (default: build/tour)
#   scripts/screen-tour.sh --self-check         (what CI runs: no display, no network, no
#                                               root; the build and the translation file still
#                                               have every program, variable and text used)
#
# QUORRIN_TOUR_LANGUAGES ("fr en"), QUORRIN_TOUR_THEMES ("Clair Sombre Automatique") and
# QUORRIN_TOUR_PARTS ("sections nodaemon unreadable wizard ask") narrow the run; the ask
# part is taken in "Automatique" and "Sombre" only (light is what "Automatique" shows here). "Automatique", the theme a newcomer
# gets, follows the desktop: the virtual display states no preference, so it is the light
# design, pictured as "auto".
#
# Needs a built tree (./scripts/build.sh) and, for the display and the pictures, Xvfb,
# xdotool and ImageMagick, and for pressing the wizard's buttons by their texts and finding
# the inventory's rows by their list's name the accessibility bus (at-spi2-core) and its
# Python bindings, and for the ask part the window manager openbox, installed here when
# missing. It is kept out of CI: it runs the programs for real, for a person to look at the
# pictures; CI runs its --self-check.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
contents="$(realpath -m "$build_dir")/Quorrin.app/Contents"
app="$contents/MacOS/Quorrin"
daemon="$contents/MacOS/QuorrinDaemon"
extension="$contents/Library/SystemExtensions/fr.quorrin.app.endpointsecurity.systemextension/Contents/MacOS/fr.quorrin.app.endpointsecurity"
translations=app/Translations/quorrin_en.ts

# What the tour relies on, checked by --self-check.
# The programs' variables that put their folders in the scratch ones, and the root program's
# that keep its state there and take only the scratch user's processes for AI tools.
user_variables=(QUORRIN_XPC_USER_DIR QUORRIN_XPC_PRIVILEGED_DIR QUORRIN_LOG_DIR)
extension_variables=(QUORRIN_XPC_PRIVILEGED_DIR QUORRIN_LOG_DIR QUORRIN_ES_STATE_DIR QUORRIN_ES_TEST_USERS NOTIFY_SOCKET)
# The keys of the app's preferences file the homes are seeded with.
app_keys=(AppleLanguages Quorrin.hasOnboarded app.settings.v1)
# The root program's status line to its service manager, with the user's protected folders.
extension_status=("mode Protection : " " dossier(s) protégé(s)")
# The app's texts the tour presses or looks for, French then English: the wizard's buttons,
# the inventory's list, the sidebar's rows, the panel's title, answers and password prompt,
# and the settings' button that takes a lasting answer back.
texts=("Passer pour le moment" "Skip for now" "Terminer" "Finish" "Inventaire IA" "AI inventory"
       "Activité & alertes" "Activity & alerts" "Réglages" "Settings" "Demande d'accès" "Access request"
       "Refuser" "Deny" "Autoriser une fois" "Allow once" "Pendant 1 heure" "For 1 hour"
       "Toujours…" "Always…" "Autoriser" "Allow" "Annuler" "Cancel" "Mot de passe" "Password"
       "Retirer" "Remove" "Fermer" "Close"
       "Une demande d'accès attend votre réponse" "An access request is waiting for your answer"
       "Quitter et refuser" "Quit and refuse")
# English of French texts of the app, as the translation file gives them, one a line ("" for
# a text it does not have).
english() {
  python3 - "$translations" "$@" <<'EOF'
import sys
import xml.etree.ElementTree as ET
table = {m.findtext("source"): m.findtext("translation") or "" for m in ET.parse(sys.argv[1]).iter("message")}
for text in sys.argv[2:]:
    print(table.get(text, ""))
EOF
}

self_check() {
  local bad=0 program variable key text i
  for program in "$app" "$daemon" "$extension"; do
    [ -x "$program" ] || { echo "missing program $program"; bad=1; }
  done
  for program in scripts/press-button.py scripts/service-manager-stand-in.py; do
    [ -x "$program" ] || { echo "missing helper $program"; bad=1; }
  done
  python3 -c 'import ast, sys; ast.parse(open(sys.argv[1]).read())' scripts/press-button.py 2>/dev/null ||
    { echo "scripts/press-button.py does not parse"; bad=1; }
  if [ "$bad" -eq 0 ]; then
    for variable in "${user_variables[@]}"; do
      for program in "$app" "$daemon"; do
        grep -qaF -- "$variable" "$program" || { echo "$(basename "$program") no longer reads $variable"; bad=1; }
      done
    done
    for variable in "${extension_variables[@]}"; do
      grep -qaF -- "$variable" "$extension" || { echo "the root program no longer reads $variable"; bad=1; }
    done
    # The app's own texts and keys are read in its sources (Qt keeps some literals as UTF-16).
    for key in "${app_keys[@]}"; do
      grep -rqF -- "\"$key\"" app || { echo "the app no longer reads its preference $key"; bad=1; }
    done
    for text in "${extension_status[@]}"; do
      grep -qaF -- "$text" "$extension" || { echo "the root program's status no longer says \"$text\""; bad=1; }
    done
    local french=() given
    for ((i = 0; i < ${#texts[@]}; i += 2)); do
      grep -rqF -- "\"${texts[i]}\"" app || { echo "the app no longer shows \"${texts[i]}\""; bad=1; }
      french+=("${texts[i]}")
    done
    mapfile -t given < <(english "${french[@]}")
    for ((i = 0; i < ${#french[@]}; i++)); do
      [ "${given[i]:-}" = "${texts[2 * i + 1]}" ] ||
        { echo "\"${french[i]}\" is no longer \"${texts[2 * i + 1]}\" in English"; bad=1; }
    done
  fi
  [ "$bad" -eq 0 ] && echo "self-check: ok"
  return "$bad"
}
if [ "${1:-}" = --self-check ]; then
  self_check
  exit $?
fi

out=$(realpath -m "${1:-$build_dir/tour}")
for program in "$app" "$daemon"; do
  [ -x "$program" ] || { echo "missing $program: build first (./scripts/build.sh)" >&2; exit 1; }
done

missing=()
for p in xvfb xdotool imagemagick dbus-daemon at-spi2-core gir1.2-atspi-2.0 python3-gi openbox; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
mkdir -p "$out"

# Everything this script starts, ended by its own process id.
pids=()
# The steps the tour could not take (a button or row it did not find): each is said where
# it happens, the tour goes on with the next, and all are listed at its end.
missed=()
# Presses (or waits for, finds…) with press-button.py, run by the command in the array named
# first (the user's environment); a miss is noted and returns 1.
press_with() {  # array name, pid, arguments…
  local -n run_as=$1
  shift
  "${run_as[@]}" scripts/press-button.py "$@" && return 0
  missed+=("$language $theme: ${*:2}")
  echo "  MISSED: ${*:2}" >&2
  return 1
}
stop() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
}
trap stop EXIT

# A free display number.
display=77
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1600x1000x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
# The display goes too, however the run ends.
trap 'stop; ask_cleanup; kill -TERM "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
export DISPLAY=":$display"
export QT_QPA_PLATFORM=xcb

# A home with what a person using AI tools has: their configurations, sensitive folders with
# files in them, and the app's choices (`onboarded`: the wizard was finished). The programs'
# sockets go in a folder of its own, apart from any Quorrin already running.
seed_home() {
  local home=$1 language=$2 appearance=$3 onboarded=$4
  mkdir -m 700 "$home/run"
  mkdir -p "$home/.ssh" "$home/.aws" "$home/.cursor" "$home/.codex" "$home/Documents/Clients" \
    "$home/.config/quorrin"
  printf 'Host build\n  HostName build.example.org\n' >"$home/.ssh/config"
  printf 'build.example.org ssh-ed25519 AAAAC3Nza\n' >"$home/.ssh/known_hosts"
  printf '[default]\naws_access_key_id = AKIAEXAMPLE\n' >"$home/.aws/credentials"
  printf 'x\n' >"$home/.aws/old-token"
  printf 'Contrat 2026\n' >"$home/Documents/Clients/contrat.txt"
  cat >"$home/.claude.json" <<'JSON'
{ "mcpServers": { "filesystem": { "command": "npx", "args": ["-y", "@modelcontextprotocol/server-filesystem", "~/Documents"] },
                  "github": { "command": "npx", "args": ["-y", "@modelcontextprotocol/server-github"] } } }
JSON
  cat >"$home/.cursor/mcp.json" <<'JSON'
{ "mcpServers": { "postgres": { "command": "npx", "args": ["-y", "@modelcontextprotocol/server-postgres", "postgresql://localhost/app"] } } }
JSON
  printf '[mcp_servers.docs]\ncommand = "uvx"\nargs = ["mcp-server-fetch"]\n' >"$home/.codex/config.toml"
  seed_linux_desktop "$home"
  seed_refusals "$home"
  local settings
  settings=$(printf '{"appearance":"%s"}' "$appearance" | base64 -w0)
  cat >"$home/.config/quorrin/fr.quorrin.app.json" <<JSON
{ "AppleLanguages": ["$language"], "Quorrin.hasOnboarded": $onboarded, "app.settings.v1": { "\$data": "$settings" } }
JSON
}

# The journal's records of AI tools' changes refused after the fact, as the root program ends
# them, for the daemon to read when it starts: a removal it could not undo, a creation left
# unanswered by an instance of it that was killed and not undone by the next one, a rename
# that next one undid, and a read refused when Protection stopped before any answer.
refusals=("~/.aws/sso-cache.json" "~/.ssh/brouillon.pem" "~/.ssh/id_ed25519" "~/Documents/Clients/contrat.txt")
seed_refusals() {
  local home=$1
  mkdir -p "$home/.local/share/quorrin"
  python3 - "$home/.local/share/quorrin/events.jsonl" "${refusals[@]}" <<'EOF'
import json, sys, time
now = time.time()
facts = [{"operations": ["remove"], "outcome": "not-undone", "reason": "user-refused"},
         {"operations": ["create"], "outcome": "not-undone", "reason": "earlier-instance"},
         {"operations": ["rename"], "outcome": "undone", "reason": "earlier-instance"},
         {"operations": ["read"], "outcome": "unanswered", "reason": "stopping"}]
with open(sys.argv[1], "a", encoding="utf-8") as journal:
    for i, (target, f) in enumerate(zip(sys.argv[2:], facts)):
        journal.write(json.dumps({"timestamp": now - 600 + 60 * i, "appName": "Claude Code", "appIconSymbol": "terminal.fill",
                                  "bundleIdentifier": "com.anthropic.claude-code", "kindRaw": "Accès zone sensible",
                                  "target": target, "severityRaw": "critical",
                                  "facts": dict(action="access", **f)}, ensure_ascii=False) + "\n")
EOF
}

# An extension of a Chromium profile: its newest version's manifest.
extension() {  # profile folder, id, version, manifest
  mkdir -p "$1/Extensions/$2/$3"
  printf '%s\n' "$4" >"$1/Extensions/$2/$3/manifest.json"
}

# What a Linux desktop user of AI tools has where Linux keeps it.
seed_linux_desktop() {
  local home=$1
  # Chrome with two profiles, named as the browser shows them.
  local chrome="$home/.config/google-chrome"
  mkdir -p "$chrome/Default" "$chrome/Profile 1"
  cat >"$chrome/Local State" <<'JSON'
{ "profile": { "info_cache": { "Default": { "name": "Personnel" }, "Profile 1": { "name": "Travail" } } } }
JSON
  extension "$chrome/Default" fcoeoabgfenejglbffodgkkbkcdhcgfn 1.0.4 \
    '{ "name": "Claude", "version": "1.0.4", "description": "Claude in your browser, by Anthropic.", "manifest_version": 3,
       "permissions": ["tabs", "scripting", "storage", "sidePanel"], "host_permissions": ["<all_urls>"] }'
  extension "$chrome/Profile 1" difoiogjjojoaoomphldepapgpbgkhkb 5.1.2 \
    '{ "name": "Sider", "version": "5.1.2", "description": "Sider: ChatGPT Sidebar + GPT-4o, Claude 3.5, Gemini & o1",
       "manifest_version": 3, "permissions": ["tabs", "contextMenus", "storage"], "host_permissions": ["https://*/*", "http://*/*"] }'
  extension "$chrome/Profile 1" hmkmoaldcemnpbhnmdimbpjkdfckibck 2.0.1 \
    '{ "name": "ChatGPT Sidebar", "version": "2.0.1", "description": "Use ChatGPT, Claude and Gemini on any page.",
       "manifest_version": 2, "permissions": ["activeTab", "storage", "https://chat.openai.com/*"] }'
  # Brave as a Flatpak: its own configuration folder, no names for its profiles.
  local brave="$home/.var/app/com.brave.Browser/config/BraveSoftware/Brave-Browser"
  mkdir -p "$brave/Default"
  extension "$brave/Default" fcoeoabgfenejglbffodgkkbkcdhcgfn 1.0.4 \
    '{ "name": "Claude", "version": "1.0.4", "description": "Claude in your browser, by Anthropic.", "manifest_version": 3,
       "permissions": ["tabs", "scripting", "storage", "sidePanel"], "host_permissions": ["<all_urls>"] }'
  # VS Code's MCP file and Claude Desktop's Linux configuration.
  mkdir -p "$home/.config/Code/User" "$home/.config/Claude"
  cat >"$home/.config/Code/User/mcp.json" <<'JSON'
{ "servers": { "playwright": { "command": "npx", "args": ["@playwright/mcp@latest"] } } }
JSON
  cat >"$home/.config/Claude/claude_desktop_config.json" <<'JSON'
{ "mcpServers": { "notes": { "command": "uvx", "args": ["mcp-server-notes", "--root", "~/Documents"] } } }
JSON
  # Cursor as an AppImage, with the desktop entry its integration writes.
  mkdir -p "$home/Applications" "$home/.local/share/applications"
  printf '#!/bin/sh\n' >"$home/Applications/Cursor-1.7.28-x86_64.AppImage"
  chmod +x "$home/Applications/Cursor-1.7.28-x86_64.AppImage"
  cat >"$home/.local/share/applications/cursor.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Cursor
Exec=$home/Applications/Cursor-1.7.28-x86_64.AppImage --no-sandbox %U
Icon=cursor
Categories=Development;
DESKTOP
  # Claude Code from its native installer: a version file and the link to it.
  mkdir -p "$home/.local/share/claude/versions" "$home/.local/bin"
  printf '#!/bin/sh\n' >"$home/.local/share/claude/versions/2.0.14"
  chmod +x "$home/.local/share/claude/versions/2.0.14"
  ln -s "$home/.local/share/claude/versions/2.0.14" "$home/.local/bin/claude"
}

# Waits for the app's window and gives its id.
app_window() {
  local id=""
  for _ in $(seq 300); do
    id=$(xdotool search --onlyvisible --name '^Quorrin$' 2>/dev/null | head -n1 || true)
    [ -n "$id" ] && break
    sleep 0.1
  done
  [ -n "$id" ] || { echo "the app's window did not show" >&2; return 1; }
  echo "$id"
}

shoot() {  # window, file
  sleep 0.8
  if import -window "$1" "$2" 2>/dev/null; then
    echo "  $2"
  else
    missed+=("${language:-} ${theme:-}: picture $(basename "$2") (window $1 gone)")
    echo "  MISSED: picture $2 (window $1 gone)" >&2
  fi
}

# ---- Ask mode for real: the root program, a scratch user, a tool that reads, writes, removes.

# Waits until `check` (a command) succeeds, up to <seconds>.
wait_for() {  # seconds command…
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.2
  done
}

# The journal's records of <target> ("~/…"), as the daemon wrote them.
journal_count() {  # journal target
  python3 - "$1" "$2" <<'EOF'
import json, sys
n = 0
try:
    with open(sys.argv[1], encoding="utf-8") as f:
        for line in f:
            try:
                n += json.loads(line).get("target") == sys.argv[2]
            except ValueError:
                pass
except OSError:
    pass
print(n)
EOF
}

# The lasting answers the root program keeps for the user (its own state file).
kept_exceptions() {  # rules file
  python3 - "$1" <<'EOF'
import plistlib, sys
try:
    with open(sys.argv[1], "rb") as f:
        print(len(plistlib.load(f).get("rules", {}).get("exceptions", [])))
except Exception:
    print(-1)
EOF
}

ask_root=""
ask_user=""
ask_run_folder_made=0
# Takes away what the ask part made on the machine: its user, its tmpfs, the root program's
# mount of the tools' control groups had it been left, /run/quorrin when it made it.
ask_cleanup() {
  if [ -n "$ask_user" ]; then
    # What the user's session bus started for it (the accessibility bus) ends with it.
    local pid
    for pid in $(ps -o pid= -u "$ask_user" 2>/dev/null); do kill -TERM "$pid" 2>/dev/null || true; done
    wait_for 5 eval '! ps -u "$ask_user" >/dev/null 2>&1' || true
    userdel "$ask_user" 2>/dev/null || true
    ask_user=""
  fi
  if [ -n "$ask_root" ]; then
    umount -l "$ask_root" 2>/dev/null || true
    rmdir "$ask_root" 2>/dev/null || true
    ask_root=""
  fi
  if [ "$ask_run_folder_made" = 1 ]; then rmdir /run/quorrin 2>/dev/null || true; ask_run_folder_made=0; fi
}

ask_part() {  # language appearance theme
  local language=$1 appearance=$2 theme=$3
  if [ "$(id -u)" -ne 0 ]; then
    echo "$language $theme ask: skipped (the root program needs root)"
    return 0
  fi
  [ -x "$extension" ] || { echo "missing $extension: build first" >&2; return 1; }
  # A text of the app in the tour's language.
  lookup() { if [ "$language" = en ]; then english "$1"; else printf '%s\n' "$1"; fi; }
  local panel_title refuse allow cancel close password_field activity settings remove
  panel_title=$(lookup "Demande d'accès") refuse=$(lookup "Refuser") allow=$(lookup "Autoriser") cancel=$(lookup "Annuler")
  close=$(lookup "Fermer")
  password_field=$(lookup "Mot de passe") activity=$(lookup "Activité & alertes") settings=$(lookup "Réglages") remove=$(lookup "Retirer")
  local answers=("Refuser" "Autoriser une fois" "Pendant 1 heure" "Toujours…") tags=(refuse once hour always)

  [ -d /run/quorrin ] || ask_run_folder_made=1
  ask_root=$(mktemp -d /tmp/quorrin-tour-ask-XXXXXX)
  local root=$ask_root
  # A filesystem of its own: the root program's marks on it reach no other file.
  mount -t tmpfs -o size=64m,mode=0755,nosuid,nodev tmpfs "$root"
  ask_user="qtour$((RANDOM % 90000 + 10000))"
  useradd -M -N -d "$root/home" -s /usr/sbin/nologin "$ask_user"
  local user=$ask_user uid gid password
  uid=$(id -u "$user") gid=$(id -g "$user")
  password=$(head -c 18 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')
  printf '%s:%s\n' "$user" "$password" | chpasswd
  local home=$root/home
  mkdir -p "$home/Secrets" "$home/.config/quorrin" "$home/.local/bin" "$root/s/u" "$root/logs/user" \
    "$root/logs/extension" "$root/run"
  # The files of each run, so that each event is found in the journal by its file's name;
  # written before the daemon watches, so that none is taken for a change.
  local reads=(notes.txt budget.txt contrats.txt clients.txt) writes=(journal.txt todo.txt idees.txt agenda.txt)
  local removals=(old-notes.txt brouillon.txt ancien-budget.txt copie.txt) unanswered=rapport.txt file
  local pair=(premier.txt second.txt) quit_file=fermeture.txt killed_file=arret.txt later_files=() op tag
  for tag in hour always; do for op in read write remove; do later_files+=("permis-$op-$tag.txt"); done; done
  for file in "${reads[@]}" "${writes[@]}" "${removals[@]}" "$unanswered" "${pair[@]}" "$quit_file" "$killed_file" \
    "${later_files[@]}"; do printf 'Notes\n' >"$home/Secrets/$file"; done
  cat >"$home/.config/quorrin/sensitive-zones.json" <<'JSON'
[{"path": "~/Secrets", "label": "Secrets", "categoryRaw": "Identifiants", "monitoringRaw": "Bloquer"}]
JSON
  printf '{"enabled": true, "ask": true}\n' >"$home/.config/quorrin/protection.json"
  local app_settings
  app_settings=$(printf '{"appearance":"%s"}' "$appearance" | base64 -w0)
  cat >"$home/.config/quorrin/fr.quorrin.app.json" <<JSON
{ "AppleLanguages": ["$language"], "Quorrin.hasOnboarded": true, "app.settings.v1": { "\$data": "$app_settings" } }
JSON
  # The AI tool: a shell under the name Claude Code's installer gives its program.
  cp /bin/bash "$home/.local/bin/claude"
  cp /bin/bash "$home/.local/bin/codex"  # a second tool, for two asking at once
  chown -R "$uid:$gid" "$home" "$root/s/u" "$root/logs/user" "$root/run"
  chmod 700 "$home" "$root/s/u" "$root/run"

  local as_user=(setpriv "--reuid=$uid" "--regid=$gid" --clear-groups -- env -i "HOME=$home" "USER=$user"
                 "LOGNAME=$user" PATH=/usr/bin:/bin LANG=C.UTF-8 "XDG_RUNTIME_DIR=$root/run"
                 "QUORRIN_XPC_USER_DIR=$root/s/u" "QUORRIN_XPC_PRIVILEGED_DIR=$root/s/p"
                 "QUORRIN_LOG_DIR=$root/logs/user" "DISPLAY=$DISPLAY")

  echo "$language $theme ask: $root (user $user)"
  # The root program's service manager: its READY=1 and STATUS= lines in $root/notified.
  scripts/service-manager-stand-in.py "$root/manager" "$root/notified" &
  pids+=($!)
  wait_for 10 test -S "$root/manager"
  env -i HOME=/root PATH=/usr/bin:/bin "QUORRIN_XPC_PRIVILEGED_DIR=$root/s/p" "QUORRIN_LOG_DIR=$root/logs/extension" \
    "QUORRIN_ES_STATE_DIR=$root/state" "QUORRIN_ES_TEST_USERS=$uid" "NOTIFY_SOCKET=$root/manager" \
    "$extension" >"$root/extension.out" 2>&1 &
  local extension_pid=$!
  pids+=("$extension_pid")
  wait_for 30 grep -qx READY=1 "$root/notified" || { echo "the root program did not say it is ready" >&2; return 1; }
  # The user's session bus, for the accessibility bus through which buttons are pressed.
  local bus bus_address
  bus=$("${as_user[@]}" dbus-daemon --session --fork --print-address=1 --print-pid=1)
  bus_address=$(sed -n 1p <<<"$bus")
  pids+=("$(sed -n 2p <<<"$bus")")
  as_user+=("DBUS_SESSION_BUS_ADDRESS=$bus_address")
  "${as_user[@]}" "$daemon" >"$root/daemon.out" 2>&1 &
  pids+=($!)
  # Its last status says that the user's rules protect one folder: they are in force.
  protecting() {
    grep '^STATUS=' "$root/notified" 2>/dev/null | tail -n1 |
      grep -qE "^STATUS=mode Protection : (.* ; )?utilisateur $uid : 1 dossier\(s\) protégé\(s\)( ; |\$)"
  }
  wait_for 30 protecting || { echo "the root program does not protect the user's zone" >&2; return 1; }
  openbox --sm-disable >/dev/null 2>&1 &
  pids+=($!)
  local app_pid window
  # The app (again, after it was quit or killed), its window at 1040×720.
  start_app() {
    "${as_user[@]}" QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$app" >>"$root/app.out" 2>&1 &
    app_pid=$!
    pids+=("$app_pid")
    window=$(app_window)
    xdotool windowsize --sync "$window" 1040 720 2>/dev/null || true
    xdotool windowmove --sync "$window" 0 0 2>/dev/null || true
  }
  start_app
  press() { press_with as_user "$app_pid" "$@"; }
  # A press that may find nothing to press (a panel already gone), noted nowhere.
  maybe_press() { "${as_user[@]}" scripts/press-button.py "$app_pid" "$@" >/dev/null 2>&1; }
  # The journal, with the newest event of <target> chosen once the app shows it (the journal
  # holds more records of it than <before>), and the rest of its detail: its pane scrolled
  # down a third of a page, then to its end.
  journal_shots() {  # picture's name, target, before
    local row of=$2 had=$3
    press --window Quorrin "$activity" || true
    if wait_for 15 eval '[ "$(journal_count "$home/.local/share/quorrin/events.jsonl" "$of")" -gt "$had" ]' &&
      row=$(press --window Quorrin --row "$of"); then
      xdotool mousemove "${row% *}" "${row#* }" click 1
    else
      echo "  no record of $of in the journal" >&2
    fi
    shoot "$window" "$1-journal-$theme-$language.png"
    xdotool mousemove --window "$window" 860 560 click 5 click 5 click 5
    shoot "$window" "$1-detail-$theme-$language.png"
    xdotool mousemove --window "$window" 860 560 click 5 click 5 click 5 click 5 click 5 click 5
    shoot "$window" "$1-detail-end-$theme-$language.png"
  }
  shoot "$window" "$out/ask-start-$theme-$language.png"

  # The tool's shell runs a line, in the background; its pid is printed. The shell stays the
  # parent of the command it runs, as a tool's process does.
  run_tool() {  # line, output file[, tool]
    (cd "$home" && exec "${as_user[@]}" "$home/.local/bin/${3:-claude}" -c "$1
exit \$?") >"$2" 2>&1 &
    echo $!
  }
  tool_ended() { ! kill -0 "$1" 2>/dev/null; }
  local a line target before tool_pid panel
  for a in "${!answers[@]}"; do
    local answer tag
    answer=$(lookup "${answers[a]}") tag=${tags[a]}
    for op in read write remove; do
      case $op in
        read) file=${reads[a]} line="cat ~/Secrets/$file" ;;
        write) file=${writes[a]} line="printf 'Nouvelle ligne\n' >>~/Secrets/$file" ;;
        remove) file=${removals[a]} line="rm ~/Secrets/$file" ;;
      esac
      target="~/Secrets/$file"
      before=$(journal_count "$home/.local/share/quorrin/events.jsonl" "$target")
      tool_pid=$(run_tool "$line" "$root/tool-$op-$tag.out")
      local shot="$out/ask-$op-$tag"
      if press --window "$panel_title" --wait "$refuse"; then
        panel=$(xdotool search --onlyvisible --name "^$panel_title\$" 2>/dev/null | head -n1 || true)
        shoot "$panel" "$shot-question-$theme-$language.png"
        press --window "$panel_title" "$answer" || true
        if [ "$tag" = always ]; then
          # The owner's password, asked on the panel.
          press --window "$panel_title" --wait "$allow" || true
          shoot "$panel" "$shot-password-$theme-$language.png"
          press --window "$panel_title" --fill "$password_field" "$password" || true
          press --window "$panel_title" "$allow" || true
          if ! wait_for 15 tool_ended "$tool_pid"; then
            # Still asked: what the panel says of the password, then a refusal.
            shoot "$panel" "$shot-password-refused-$theme-$language.png"
            press --window "$panel_title" "$cancel" || true
            press --window "$panel_title" "$refuse" || true
          fi
        fi
      else
        echo "  no question for the $op" >&2
      fi
      wait_for 45 tool_ended "$tool_pid" || echo "  the tool's $op did not end" >&2
      wait "$tool_pid" 2>/dev/null || true
      echo "  the tool's $op: $(tr '\n' ' ' <"$root/tool-$op-$tag.out")"
      journal_shots "$shot" "$target" "$before"
      if [ "$tag" = hour ] || [ "$tag" = always ]; then
        # A later access of the same kind, let through unasked by the lasting answer: its
        # journal row names the permission.
        local later="permis-$op-$tag.txt"
        case $op in
          read) line="cat ~/Secrets/$later" ;;
          write) line="printf 'Nouvelle ligne\n' >>~/Secrets/$later" ;;
          remove) line="rm ~/Secrets/$later" ;;
        esac
        before=$(journal_count "$home/.local/share/quorrin/events.jsonl" "~/Secrets/$later")
        tool_pid=$(run_tool "$line" "$root/tool-$op-$tag-later.out")
        wait_for 45 tool_ended "$tool_pid" || echo "  the tool's later $op did not end" >&2
        echo "  the tool's later $op: $(tr '\n' ' ' <"$root/tool-$op-$tag-later.out")"
        journal_shots "$shot-later" "~/Secrets/$later" "$before"
        # What the lasting answer let through, in the settings, then taken back there.
        press --window Quorrin "$settings" || true
        # Down to the Protection settings, at the page's end.
        xdotool mousemove --window "$window" 640 500 click 5 click 5 click 5 click 5 click 5 click 5 click 5 click 5 \
          click 5 click 5 click 5 click 5 click 5 click 5 click 5 click 5
        shoot "$window" "$shot-allowed-$theme-$language.png"
        if press --window Quorrin "$remove"; then
          wait_for 20 eval '[ "$(kept_exceptions "$root/state/rules/user-$uid.plist")" = 0 ]' ||
            echo "  the root program still keeps the lasting answer" >&2
        fi
      fi
    done
  done
  # A question left unanswered while the owner's password is asked: the countdown held while
  # the password is asked, what the panel says when the question closes at last (the system
  # service holds it at most 3 minutes), and the journal's refusal for want of an answer.
  target="~/Secrets/$unanswered"
  before=$(journal_count "$home/.local/share/quorrin/events.jsonl" "$target")
  tool_pid=$(run_tool "cat $target" "$root/tool-expiry.out")
  local shot="$out/ask-expiry"
  if press --window "$panel_title" --wait "$refuse"; then
    panel=$(xdotool search --onlyvisible --name "^$panel_title\$" 2>/dev/null | head -n1 || true)
    press --window "$panel_title" "$(lookup "Toujours…")" || true
    press --window "$panel_title" --wait "$allow" || true
    sleep 12
    shoot "$panel" "$shot-held-$theme-$language.png"
    wait_for 200 tool_ended "$tool_pid" || echo "  the unanswered read did not end" >&2
    shoot "$panel" "$shot-panel-$theme-$language.png" || echo "  the panel is no longer shown"
    sleep 1
    import -window root "$shot-screen-$theme-$language.png"
    echo "  $shot-screen-$theme-$language.png"
    press --window "$panel_title" "$close" || true
  fi
  wait "$tool_pid" 2>/dev/null || true
  echo "  the unanswered read: $(tr '\n' ' ' <"$root/tool-expiry.out")"
  journal_shots "$shot" "$target" "$before"

  # Two tools asking at once: the first question with the second waiting behind it, then
  # the second once the first is refused.
  shot="$out/ask-two"
  before=$(journal_count "$home/.local/share/quorrin/events.jsonl" "~/Secrets/${pair[1]}")
  local first_pid second_pid
  first_pid=$(run_tool "cat ~/Secrets/${pair[0]}" "$root/tool-two-1.out")
  press --window "$panel_title" --wait "$refuse" || echo "  no question for the first tool" >&2
  second_pid=$(run_tool "cat ~/Secrets/${pair[1]}" "$root/tool-two-2.out" codex)
  # The second tool's question waits behind the first one's.
  wait_for 30 eval 'pgrep -u "$uid" -x codex >/dev/null' || true
  sleep 3
  panel=$(xdotool search --onlyvisible --name "^$panel_title\$" 2>/dev/null | head -n1 || true)
  shoot "$panel" "$shot-first-$theme-$language.png"
  press --window "$panel_title" "$refuse" || true
  wait_for 20 tool_ended "$first_pid" || echo "  the first tool did not end" >&2
  if ! tool_ended "$second_pid" && maybe_press --window "$panel_title" --wait "$refuse"; then
    panel=$(xdotool search --onlyvisible --name "^$panel_title\$" 2>/dev/null | head -n1 || true)
    shoot "$panel" "$shot-second-$theme-$language.png"
    press --window "$panel_title" "$refuse" || true
  fi
  wait_for 45 tool_ended "$second_pid" || echo "  the second tool did not end" >&2
  echo "  two tools: $(tr '\n' ' ' <"$root/tool-two-1.out") / $(tr '\n' ' ' <"$root/tool-two-2.out")"
  maybe_press --window "$panel_title" "$close" || true
  journal_shots "$shot" "~/Secrets/${pair[1]}" "$before"

  # The app quit with a question waiting: what it says first (quitting refuses it), then
  # quit; the journal once the app is back.
  shot="$out/ask-quit"
  target="~/Secrets/$quit_file"
  before=$(journal_count "$home/.local/share/quorrin/events.jsonl" "$target")
  tool_pid=$(run_tool "cat $target" "$root/tool-quit.out")
  local quit_title
  quit_title=$(lookup "Une demande d'accès attend votre réponse")
  if press --window "$panel_title" --wait "$refuse"; then
    panel=$(xdotool search --onlyvisible --name "^$panel_title\$" 2>/dev/null | head -n1 || true)
    xdotool windowactivate --sync "$window" 2>/dev/null || true
    xdotool key --window "$window" ctrl+q
    if press --window "$quit_title" --wait "$(lookup "Quitter et refuser")"; then
      import -window root "$shot-asked-$theme-$language.png"
      echo "  $shot-asked-$theme-$language.png"
      press --window "$quit_title" "$(lookup "Quitter et refuser")" || true
    else
      echo "  quitting asked nothing" >&2
    fi
  fi
  wait_for 20 tool_ended "$app_pid" || echo "  the app did not quit" >&2
  wait_for 45 tool_ended "$tool_pid" || echo "  the read did not end" >&2
  echo "  the read, the app quit: $(tr '\n' ' ' <"$root/tool-quit.out")"
  start_app
  journal_shots "$shot" "$target" "$before"

  # The app killed with a question waiting: the journal once the app is back.
  shot="$out/ask-killed"
  target="~/Secrets/$killed_file"
  before=$(journal_count "$home/.local/share/quorrin/events.jsonl" "$target")
  tool_pid=$(run_tool "cat $target" "$root/tool-killed.out")
  press --window "$panel_title" --wait "$refuse" || echo "  no question before the kill" >&2
  kill -KILL "$app_pid" 2>/dev/null || true
  wait_for 45 tool_ended "$tool_pid" || echo "  the read did not end" >&2
  echo "  the read, the app killed: $(tr '\n' ' ' <"$root/tool-killed.out")"
  start_app
  journal_shots "$shot" "$target" "$before"

  stop
  # The root program, stopped in order, took its mount of the tools' control groups away.
  if mountpoint -q "/run/quorrin/tool-groups-$extension_pid" 2>/dev/null; then
    umount -l "/run/quorrin/tool-groups-$extension_pid"
  fi
  rmdir "/run/quorrin/tool-groups-$extension_pid" 2>/dev/null || true
  # The journal the pictures show, beside them.
  cp "$home/.local/share/quorrin/events.jsonl" "$out/ask-events-$theme-$language.jsonl" 2>/dev/null || true
  ask_cleanup
}

# The sidebar's rows, from the top of the window: its first row, then one row per section.
sidebar_x=110
first_row_y=${QUORRIN_TOUR_FIRST_ROW_Y:-176}
sections=(dashboard inventory activity rules zones reports settings)

for language in ${QUORRIN_TOUR_LANGUAGES:-fr en}; do
  for appearance in ${QUORRIN_TOUR_THEMES:-Clair Sombre Automatique}; do
    case $appearance in
      Clair) theme=light ;;
      Sombre) theme=dark ;;
      *) theme=auto ;;
    esac
    parts=${QUORRIN_TOUR_PARTS:-sections nodaemon unreadable wizard ask}
    if [[ " $parts " == *" ask "* ]] && [ "$theme" != light ]; then ask_part "$language" "$appearance" "$theme"; fi
    for run in sections nodaemon unreadable; do
      [[ " $parts " == *" $run "* ]] || continue
      home=$(mktemp -d /tmp/quorrin-tour-XXXXXX)
      seed_home "$home" "$language" "$appearance" true
      case $run in sections) tag="" ;; *) tag="-$run" ;; esac
      echo "$language $theme $run: $home"
      if [ "$run" = unreadable ]; then
        # A profile the daemon may not read: root reads everything, so the daemon runs
        # without the capabilities that pass over a folder's permissions.
        chmod 000 "$home/.config/google-chrome/Profile 1"
        HOME="$home" XDG_RUNTIME_DIR="$home/run" setpriv --inh-caps=-dac_override,-dac_read_search \
          --bounding-set=-dac_override,-dac_read_search "$daemon" >"$home/daemon.out" 2>&1 &
        pids+=($!)
      elif [ "$run" = sections ]; then
        HOME="$home" XDG_RUNTIME_DIR="$home/run" "$daemon" >"$home/daemon.out" 2>&1 &
        pids+=($!)
      fi
      sleep 1.5
      # File activity in the sensitive folders, seen by the running daemon.
      printf 'other.example.org ssh-ed25519 AAAAC3Nzb\n' >>"$home/.ssh/known_hosts"
      printf 'Host other\n' >>"$home/.ssh/config"
      printf 'aws_secret_access_key = x\n' >>"$home/.aws/credentials"
      # A removal and a rename, each one thing the user did.
      rm "$home/.aws/old-token"
      mv "$home/.ssh/config" "$home/.ssh/config.old"
      # A session bus of its own (no notification service on it), for the accessibility bus
      # through which the inventory's rows are found by their list's name.
      bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
      pids+=("$(sed -n 2p <<<"$bus")")
      HOME="$home" XDG_RUNTIME_DIR="$home/run" DBUS_SESSION_BUS_ADDRESS="$(sed -n 1p <<<"$bus")" \
        QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$app" >"$home/app.out" 2>&1 &
      app_pid=$!
      pids+=("$app_pid")
      window=$(app_window)
      for size in 1040x720 1440x920; do
        xdotool windowsize --sync "$window" "${size%x*}" "${size#*x}" 2>/dev/null || true
        xdotool windowmove --sync "$window" 0 0 2>/dev/null || true
        sleep 0.5
        xdotool mousemove --window "$window" "$sidebar_x" "$first_row_y" click 1
        for i in "${!sections[@]}"; do
          shoot "$window" "$out/${sections[$i]}$tag-$theme-$size-$language.png"
          xdotool key --window "$window" Down
        done
      done
      # The settings' "Avancé" tab (at the last size), top and bottom: the services' account.
      xdotool mousemove --window "$window" "${QUORRIN_TOUR_ADVANCED_X:-782}" "${QUORRIN_TOUR_ADVANCED_Y:-157}" click 1
      shoot "$window" "$out/advanced$tag-$theme-$language.png"
      xdotool key --window "$window" End
      xdotool mousemove --window "$window" 900 600 click 5 click 5 click 5 click 5 click 5 click 5 click 5 click 5
      shoot "$window" "$out/advanced-end$tag-$theme-$language.png"
      # Each item of the inventory in its detail (at the last size): the inventory's row in
      # the sidebar, the first row of the list found by its name wherever the banners put it,
      # then the next ones by the keyboard.
      if [ "$run" != nodaemon ]; then
        xdotool mousemove --window "$window" "$sidebar_x" "$first_row_y" click 1
        xdotool key --window "$window" Down
        sleep 0.5
        if [ "$language" = en ]; then list_name="AI inventory"; else list_name="Inventaire IA"; fi
        row=$(DBUS_SESSION_BUS_ADDRESS="$(sed -n 1p <<<"$bus")" scripts/press-button.py "$app_pid" --first-row "$list_name")
        xdotool mousemove "${row% *}" "${row#* }" click 1
        for item in $(seq -w 1 ${QUORRIN_TOUR_ITEMS:-9}); do
          shoot "$window" "$out/item$item$tag-$theme-$language.png"
          xdotool key --window "$window" Down
        done
      fi
      # Each refused change of the journal in the activity's list, chosen, and its detail
      # scrolled to the refusal's section (at the last size).
      if [ "$run" = sections ]; then
        # Clicks the showing row that names <text>; a miss is noted.
        click_row() {  # text, what it is
          local row
          if row=$(DBUS_SESSION_BUS_ADDRESS="$(sed -n 1p <<<"$bus")" scripts/press-button.py "$app_pid" --row "$1"); then
            xdotool mousemove "${row% *}" "${row#* }" click 1
          else
            missed+=("$language $theme: $2")
            echo "  MISSED: $2" >&2
          fi
        }
        xdotool mousemove --window "$window" "$sidebar_x" "$first_row_y" click 1
        xdotool key --window "$window" Down Down
        sleep 0.5
        for i in "${!refusals[@]}"; do
          click_row "${refusals[i]}" "the journal's row of ${refusals[i]}"
          shoot "$window" "$out/refusal$((i + 1))-$theme-$language.png"
          xdotool mousemove --window "$window" 1100 620 click 5 click 5 click 5 click 5
          shoot "$window" "$out/refusal$((i + 1))-detail-$theme-$language.png"
        done
        # The alerts, the first refusal's chosen: a change that stands is not told as blocked.
        xdotool mousemove --window "$window" "${QUORRIN_TOUR_ALERTS_X:-365}" "${QUORRIN_TOUR_ALERTS_Y:-158}" click 1
        sleep 0.5
        click_row "${refusals[0]}" "the alert of ${refusals[0]}"
        shoot "$window" "$out/refusal-alerts-$theme-$language.png"
      fi
      stop
      chmod -R u+rwX "$home"
      rm -rf "$home"
    done
    [[ " $parts " == *" wizard "* ]] || continue
    # The first-run wizard, in a home where it was never finished, walked by its buttons'
    # texts through the accessibility bus of a session bus of its own (which offers no
    # notification service, as on a bare desktop).
    home=$(mktemp -d /tmp/quorrin-tour-XXXXXX)
    seed_home "$home" "$language" "$appearance" false
    bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
    bus_address=$(sed -n 1p <<<"$bus")
    pids+=("$(sed -n 2p <<<"$bus")")
    export DBUS_SESSION_BUS_ADDRESS="$bus_address"
    HOME="$home" XDG_RUNTIME_DIR="$home/run" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$app" >"$home/app.out" 2>&1 &
    app_pid=$!
    pids+=("$app_pid")
    window=$(app_window)
    if [ "$language" = en ]; then skip="Skip for now" finish="Finish"; else skip="Passer pour le moment" finish="Terminer"; fi
    as_self=(env)
    press() { press_with as_self "$app_pid" "$@"; }
    press --wait "$skip" || true
    shoot "$window" "$out/wizard-step1-$theme-$language.png"
    # Through the wizard with "Passer pour le moment" (five steps: this system has no
    # full-disk-access permission), then "Terminer", and the window as it stays once the
    # transition has ended: the first run's end with the background service skipped.
    for step in 2 3 4 5; do
      press "$skip" || true
      shoot "$window" "$out/wizard-step$step-$theme-$language.png"
    done
    press "$finish" || true
    sleep 1.5
    shoot "$window" "$out/wizard-finished-$theme-$language.png"
    unset DBUS_SESSION_BUS_ADDRESS
    stop
    rm -rf "$home"
  done
done
kill -TERM "$xvfb" 2>/dev/null || true
wait "$xvfb" 2>/dev/null || true
echo "pictures in $out"
if ((${#missed[@]})); then
  echo "steps missed (${#missed[@]}); the pictures after each show what was there instead:"
  printf '  %s\n' "${missed[@]}"
  exit 1
fi

#!/usr/bin/env bash
# The three programs' --help and --version, run from the build's bundle under English and
# French locales and under the language chosen in the app: the help speaks the language
# expected (the app and the daemon follow the app's choice first, the root program only its
# caller's locale), --version says the same in every case, and every option a help names is
# described in that program's manual page.
#
#   tests/packaging/help-check.sh [build folder]
set -euo pipefail
build=$(realpath "${1:-${BUILD_DIR:-build}}")
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
bundle="$build/Quorrin.app"
ext=Contents/Library/SystemExtensions/fr.quorrin.app.endpointsecurity.systemextension/Contents/MacOS/fr.quorrin.app.endpointsecurity
version=$(sed -n 's/^QUORRIN_SHORT_VERSION:STRING=//p' "$build/CMakeCache.txt")
scratch=$(mktemp -d /tmp/quorrin-help-check.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
fail=0
bad() { echo "FAIL: $*" >&2; fail=1; }

# program in the bundle | its manual page | whether it follows the app's language choice
programs=(
  "Contents/MacOS/Quorrin|quorrin.1|yes"
  "Contents/MacOS/QuorrinDaemon|QuorrinDaemon.1|yes"
  "$ext|fr.quorrin.app.endpointsecurity.8|no"
)
# case | locale variables | the app's choice ("AppleLanguages") | language of a program that
# follows the choice | of one that does not
cases=(
  "English locale|LANG=en_US.UTF-8||en|en"
  "French locale|LANG=fr_FR.UTF-8||fr|fr"
  "no locale|||fr|fr"
  "LC_ALL over LANG|LC_ALL=en_GB.UTF-8 LANG=fr_FR.UTF-8||en|en"
  "LANGUAGE list|LANGUAGE=de:fr LANG=en_US.UTF-8||fr|fr"
  "the app's French under an English locale|LANG=en_US.UTF-8|fr|fr|en"
  "the app's English under a French locale|LANG=fr_FR.UTF-8|en|en|fr"
)

# The options a help text names: words that begin with one or two hyphens after a space,
# a bracket, a bar, a comma or a parenthesis.
options_named() { grep -oE '(^|[][ |,(])--?[a-z][a-z-]*' | sed -E 's/^[][ |,(]//' | sort -u; }

for row in "${cases[@]}"; do
  IFS='|' read -r what locale choice follows other <<<"$row"
  home="$scratch/home-${#what}-$RANDOM"
  mkdir -p "$home/.config/quorrin"
  [ -z "$choice" ] || printf '{"AppleLanguages": ["%s"]}\n' "$choice" >"$home/.config/quorrin/fr.quorrin.app.json"
  for entry in "${programs[@]}"; do
    IFS='|' read -r path manual chooses <<<"$entry"
    name=$(basename "$path")
    expected=$other
    [ "$chooses" = no ] || expected=$follows
    # shellcheck disable=SC2086
    help=$(env -i PATH=/usr/bin:/bin HOME="$home" $locale "$bundle/$path" --help 2>&1) ||
      { bad "$name --help ($what) ended with $?"; continue; }
    # shellcheck disable=SC2086
    said=$(env -i PATH=/usr/bin:/bin HOME="$home" $locale "$bundle/$path" --version 2>&1) ||
      bad "$name --version ($what) ended with $?"
    [ "$said" = "$name $version" ] || bad "$name --version ($what) said: $said"
    case $expected in
      en) first="Usage: $name "; word="prints this help" ;;
      fr) first="Usage : $name "; word="affiche cette aide" ;;
    esac
    case $help in "$first"*) ;; *) bad "$name --help ($what) is not in '$expected': $(head -1 <<<"$help")" ;; esac
    grep -qF "$word" <<<"$help" || bad "$name --help ($what) lacks '$word'"
    while read -r option; do
      [ -n "$option" ] || continue
      grep -qF -- "$(sed 's/-/\\-/g' <<<"$option")" "$source_dir/packaging/$manual" ||
        bad "$name --help ($what) names $option, which $manual does not describe"
    done < <(options_named <<<"$help")
  done
done
[ "$fail" = 0 ] && echo "the three programs' --help and --version answer in the expected language (${#cases[@]} cases)"
exit $fail

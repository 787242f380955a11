#!/usr/bin/env bash
# The app and the daemon carry none of the root program's code: no symbol that a library of
# the root program's own defines (a function or object of its sources, not an inline or
# template copy that any program may hold) is defined in either of them. The root program
# itself must hold them, or the check would see nothing.
#
#   root-code-check.sh ROOT_PROGRAM -- PROGRAM... -- ARCHIVE...
set -euo pipefail

root=$1
shift
[ "$1" = -- ] || { echo "usage: $0 ROOT_PROGRAM -- PROGRAM... -- ARCHIVE..." >&2; exit 2; }
shift
programs=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do programs+=("$1"); shift; done
shift
archives=("$@")
[ ${#programs[@]} -gt 0 ] && [ ${#archives[@]} -gt 0 ] || { echo "usage: $0 ROOT_PROGRAM -- PROGRAM... -- ARCHIVE..." >&2; exit 2; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Strong definitions only: text, data, read-only data, zeroed data.
nm --defined-only -g "${archives[@]}" 2>/dev/null | awk 'NF == 3 && $2 ~ /^[TDBR]$/ { print $3 }' | sort -u >"$scratch/root"
if [ ! -s "$scratch/root" ]; then
  echo "no symbol read from the root program's libraries" >&2
  exit 1
fi
defined() { nm --defined-only "$1" | awk 'NF == 3 { print $3 }' | sort -u; }

found=$(defined "$root" | comm -12 - "$scratch/root" | wc -l)
if [ "$found" -eq 0 ]; then
  echo "the root program $root holds none of its libraries' symbols: the check sees nothing" >&2
  exit 1
fi

status=0
for program in "${programs[@]}"; do
  defined "$program" | comm -12 - "$scratch/root" >"$scratch/shared"
  if [ -s "$scratch/shared" ]; then
    echo "$program holds $(wc -l <"$scratch/shared") symbols of the root program's code, among them:"
    head -n 20 "$scratch/shared" | c++filt | sed 's/^/  /'
    status=1
  fi
done
[ $status -eq 0 ] && echo "${#programs[@]} programs hold none of the $(wc -l <"$scratch/root") symbols of the root program's code ($found in the root program)"
exit $status

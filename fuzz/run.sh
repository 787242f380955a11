#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (installing clang-19 and its runtime libraries when
# missing) and runs each one for a bounded time, seeded from tests/fixtures.
#
#   fuzz/run.sh [target ...]        all targets when none is named
#
# Environment: FUZZ_SECONDS (per target, default 60), FUZZ_JOBS (build jobs, default 3),
# BUILD_DIR (default build-fuzz), FUZZ_WORK (corpora and findings, default <build>/fuzz-work).
# Inputs that crash, leak, time out or run out of memory are kept under
# $FUZZ_WORK/findings/<target>/; the run goes on to the end of its time (fork mode) and the
# script exits 1 when any target found something.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-3}
build=${BUILD_DIR:-build-fuzz}
work=${FUZZ_WORK:-$root/$build/fuzz-work}
all_targets=(xpc_wire plist bundle_info extension_templates jsonc toml journal_line protection_settings zones user_defaults)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all_targets[@]}")

./scripts/clang19.sh
# A build folder set up with another compiler is set up again.
if [ -f "$build/CMakeCache.txt" ] && ! grep -q "^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++-19$" "$build/CMakeCache.txt"; then
  rm -rf "$build"
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
  -DQUORRIN_FUZZ=ON -DQUORRIN_BUILD_BENCH=OFF ${QUORRIN_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j "$jobs" --target quorrin_fuzz_seeds $(printf 'fuzz_%s ' "${targets[@]}")

# Seeds: fixture files of each kind, plus what quorrin_fuzz_seeds writes.
seeds="$work/seeds"
rm -rf "$seeds"
mkdir -p "$seeds"
"$build/fuzz/quorrin_fuzz_seeds" "$seeds"
fixtures="$root/tests/fixtures"
seed_from() {  # target, find arguments...
  local target=$1
  shift
  mkdir -p "$seeds/$target"
  find "$fixtures" -type f "$@" -print0 | while IFS= read -r -d '' f; do
    cp "$f" "$seeds/$target/$(echo "$f" | sha1sum | cut -c1-16)"
  done
}
seed_from plist -name '*.plist'
seed_from bundle_info -name '*.plist'
seed_from jsonc \( -name '*.json' -o -name '*.jsonc' \)
seed_from toml -name '*.toml'
seed_from protection_settings -path '*EndpointSecurity*' -name '*.json'
seed_from zones -name 'sensitive-zones*.json'
seed_from user_defaults -path '*Preferences*' -name '*.json'
# Extension manifests with their settings (manifest, NUL, settings).
mkdir -p "$seeds/extension_templates"
find "$fixtures" -type f -path '*Claude Extensions/*' -name manifest.json -print0 | while IFS= read -r -d '' f; do
  id=$(basename "$(dirname "$f")")
  settings="$(dirname "$(dirname "$f")") Settings/$id.json"
  {
    cat "$f"
    printf '\0'
    if [ -f "$settings" ]; then cat "$settings"; fi
  } >"$seeds/extension_templates/$id"
done
mkdir -p "$seeds/journal_line"
find "$fixtures" -type f -name '*.jsonl' -print0 | while IFS= read -r -d '' f; do
  n=0
  while IFS= read -r line; do
    n=$((n + 1))
    printf '%s' "$line" >"$seeds/journal_line/$(basename "$f").$n"
  done <"$f"
done

# Stack traces of findings get function names and lines when llvm-symbolizer (package
# llvm-19) is installed; otherwise `addr2line -f -C -e <binary> <offset>` gives them.
export PATH="/usr/lib/llvm-19/bin:$PATH"
status=0
for t in "${targets[@]}"; do
  corpus="$work/corpus/$t"
  findings="$work/findings/$t"
  mkdir -p "$corpus" "$findings" "$seeds/$t"
  scratch=$(mktemp -d)
  echo "== fuzz_$t for ${seconds}s"
  start=$(date +%s)
  # The readers of files made to cost far more than their size get inputs of a few
  # megabytes, and a tighter check on time and memory: an input that takes more than 5
  # seconds, or more than 1 GiB of memory (the sanitizers' own share included), or a single
  # allocation over 256 MiB, is a finding.
  case $t in
    bundle_info | extension_templates) limits=(-max_len=4194304 -timeout=5 -rss_limit_mb=1024 -malloc_limit_mb=256) ;;
    *) limits=(-max_len=65536 -timeout=10 -rss_limit_mb=2048) ;;
  esac
  # Fork mode with crashes, leaks, time-outs and out-of-memory ignored keeps the run going for
  # its whole time; every such input still lands in $findings.
  TMPDIR="$scratch" "$build/fuzz/fuzz_$t" "$corpus" "$seeds/$t" \
    -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$seconds" "${limits[@]}" \
    -artifact_prefix="$findings/" >"$work/fuzz_$t.log" 2>&1 || true
  rm -rf "$scratch"
  found=$(find "$findings" -type f | wc -l)
  echo "   ran $(($(date +%s) - start))s, corpus $(find "$corpus" -type f | wc -l) inputs, findings: $found (log: $work/fuzz_$t.log)"
  [ "$found" -gt 0 ] && status=1
done
exit $status

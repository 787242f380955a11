#!/usr/bin/env bash
# Installs what Quorrin needs, builds it and runs every test. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh
./scripts/build.sh
build_dir=${BUILD_DIR:-build}
# The tests give the programs a scratch home and expect the XDG folders' defaults below it.
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME XDG_CACHE_HOME
ctest --test-dir "$build_dir" --output-on-failure -j "${JOBS:-$(nproc)}" --timeout 600

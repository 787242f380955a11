#!/usr/bin/env bash
# Installs what Quorrin needs, builds it and runs the monitoring back end in the
# foreground against your home folder. Ctrl-C stops it.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh
BUILD_DIR=${BUILD_DIR:-build} QUORRIN_CMAKE_ARGS="-DQUORRIN_BUILD_BENCH=OFF" ./scripts/build.sh
exec "${BUILD_DIR:-build}/Quorrin.app/Contents/MacOS/QuorrinDaemon"

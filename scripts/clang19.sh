#!/usr/bin/env bash
# Makes sure clang 19 and its runtime libraries (sanitizers, libFuzzer) are installed,
# installing them as root when missing. Exits non-zero when they are not there and cannot
# be installed.
#
# libstdc++ 12 offers <expected> only to compilers that announce C++20 concepts in full,
# which clang does from version 19 (14 and 16 do not).
set -euo pipefail
have() { command -v clang++-19 >/dev/null && [ -e /usr/lib/llvm-19/lib/clang/19/lib/linux/libclang_rt.fuzzer-x86_64.a ]; }
have && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "clang-19 and libclang-rt-19-dev are needed: sudo apt-get install clang-19 libclang-rt-19-dev" >&2
  exit 2
fi
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends clang-19 libclang-rt-19-dev >/dev/null
have

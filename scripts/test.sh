#!/usr/bin/env bash
# Runs every test: the unit and end-to-end suites (Release), the Windows
# module under Wine, the same suites under AddressSanitizer and
# UndefinedBehaviorSanitizer, and a short run of every fuzz target.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
scripts/deps.sh
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$jobs"
# The corpus round trip over every level and mode takes half an hour: it
# runs when asked (KEL_FULL_ROUNDTRIP=1); the quick one always does.
full=(-LE corpus-full)
[[ ${KEL_FULL_ROUNDTRIP:-0} == 1 ]] && full=()
ctest --test-dir build --output-on-failure -j"$jobs" "${full[@]}"

if [[ ${KEL_SKIP_SANITIZE:-0} != 1 ]]; then
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKEL_SANITIZE=ON -DKEL_WIN32=OFF >/dev/null
  cmake --build build-asan -j"$jobs"
  # The shipped Linux modules are the same static programs as in the main
  # run: their runs under qemu-user and on an "old kernel" are left to it.
  # The end-to-end tests run here against kelsfx-sanitized too (names
  # sanitized.*), the module's sources built with the sanitizers over the
  # system's C library, whose first report ends it with SIGABRT.
  ctest --test-dir build-asan --output-on-failure -j"$jobs" -LE 'wine|long|corpus|qemu|old-kernel'
fi

if [[ -x scripts/fuzz-smoke.sh && ${KEL_SKIP_FUZZ:-0} != 1 ]]; then
  scripts/fuzz-smoke.sh
fi

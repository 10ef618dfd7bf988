#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs each one: first over its seeds and
# the inputs that once failed (fuzz/regressions/), then for a short while
# (KEL_FUZZ_SECONDS, default 60) on a fresh copy of that corpus.  Any
# crash, sanitizer report, leak or timeout fails the script.
#
#   scripts/fuzz-smoke.sh [target...]      (default: every target built)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
build=${KEL_FUZZ_BUILD:-build-fuzz}
seconds=${KEL_FUZZ_SECONDS:-60}

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKEL_FUZZ=ON -DKEL_TESTS=OFF -DKEL_WIN32=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzz_all

declare -A max_len=([sfx]=32768 [decoder]=16384 [script]=8192 [archiver]=32768 [encoder]=32768 [pe]=65536)
declare -A dict=([sfx]=fuzz/kel.dict [decoder]=fuzz/kel.dict [script]=fuzz/script.dict [archiver]=fuzz/kel.dict
                 [encoder]=fuzz/kel.dict [pe]=fuzz/pe.dict)
# The archiver names every problem on stderr: its own output is closed (the
# fuzzer's reports still come through).
declare -A extra=([archiver]=-close_fd_mask=3)
targets=("$@")
if ((${#targets[@]} == 0)); then
  for t in sfx decoder script archiver encoder pe; do
    [[ -x $build/bin/fuzz_$t ]] && targets+=("$t")
  done
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for t in "${targets[@]}"; do
  bin=$build/bin/fuzz_$t
  inputs=("$build/fuzz/seeds/$t")
  [[ -d fuzz/regressions/$t ]] && inputs+=("fuzz/regressions/$t")
  mkdir -p "$work/$t/corpus" "$work/$t/artifacts"
  options=(-timeout=25 -rss_limit_mb=2048 -max_len="${max_len[$t]}" -dict="${dict[$t]}"
           -artifact_prefix="$work/$t/artifacts/" -print_final_stats=1 ${extra[$t]:-})
  # Every saved input once, then fuzzing from them.
  if ! "$bin" "${options[@]}" -runs=0 "${inputs[@]}" >"$work/$t/replay.log" 2>&1; then
    echo "fuzz $t: a saved input fails" >&2
    tail -n 40 "$work/$t/replay.log" >&2
    status=1
    continue
  fi
  if ! "$bin" "${options[@]}" -max_total_time="$seconds" "$work/$t/corpus" "${inputs[@]}" >"$work/$t/fuzz.log" 2>&1; then
    echo "fuzz $t: failed after fuzzing" >&2
    grep -v '^#' "$work/$t/fuzz.log" | tail -n 60 >&2
    for a in "$work/$t/artifacts"/*; do
      [[ -e $a ]] && echo "fuzz $t: failing input (base64): $(base64 -w0 "$a")" >&2
    done
    status=1
    continue
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t/fuzz.log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/$t/fuzz.log")
  cov=$(grep -o 'cov: [0-9]*' "$work/$t/fuzz.log" | tail -n 1)
  echo "fuzz $t: ${seconds}s, $runs runs, $rate/s, $cov edges, no failure"
done
exit $status

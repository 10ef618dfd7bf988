#!/bin/bash
# What the seal check costs kelpak: l, t and x of a Linux installer of a
# source tree, sealed as kelpak writes it and with its seal taken out (read
# as an archive made before seals), CPU seconds (user + system, by
# build/bin/cputime) of N runs each, alternating, minimum and median.  l
# shows the check itself (it reads every volume once and sums it; the rest
# of l reads the headers), t and x what it adds to a test and an
# extraction.
#
#   bench/seal-check.sh [--bin build/bin] [--tree /usr/include] [--work /dev/shm] [--runs 11]
set -euo pipefail
BIN=build/bin TREE=/usr/include WORK=/dev/shm RUNS=11
while [ $# -gt 0 ]; do
  case "$1" in
    --bin) BIN=$2; shift 2 ;;
    --tree) TREE=$2; shift 2 ;;
    --work) WORK=$2; shift 2 ;;
    --runs) RUNS=$2; shift 2 ;;
    *) echo "usage: $0 [--bin DIR] [--tree DIR] [--work DIR] [--runs N]" >&2; exit 2 ;;
  esac
done
BIN=$(cd "$BIN" && pwd)
DIR=$(mktemp -d "$WORK/seal-check.XXXXXX")
trap 'rm -rf "$DIR"' EXIT
cp -r "$TREE" "$DIR/tree"
cd "$DIR"
"$BIN/kelpak" a --no-progress --sfx=linux setup.run tree/ >/dev/null 2>&1 || [ -f setup.run ]
# The same installer without its seal: the 51 bytes after the main header
# and comment taken out.
python3 - <<'EOF'
data = open("setup.run", "rb").read()
marker = data.find(b"Kel!\x1a\x07\x00")
while data[marker + 9] != 0x73:
    marker = data.find(b"Kel!\x1a\x07\x00", marker + 1)
seal = marker + 7 + (data[marker + 12] | data[marker + 13] << 8)
assert data[seal + 7:seal + 14] == b"KelSeal"
open("unsealed.run", "wb").write(data[:seal] + data[seal + 51:])
EOF
printf "installer of %s: %s bytes, %s\n" "$TREE" "$(stat -c %s setup.run)" \
  "$("$BIN/kelpak" l setup.run | tail -1 | awk '{print $4, $5, $6, $7}')"
for cmd in l t x; do
  for a in setup.run unsealed.run; do : > "times-$cmd-$a"; done
  for _ in $(seq "$RUNS"); do
    for a in setup.run unsealed.run; do
      rm -rf out
      case $cmd in
        l) args=(l "$a") ;;
        t) args=(t --no-progress "$a") ;;
        x) args=(x --no-progress -o out "$a") ;;
      esac
      "$BIN/cputime" cpu.txt "$BIN/kelpak" "${args[@]}" >/dev/null 2>&1 || true
      cut -d' ' -f2 cpu.txt >> "times-$cmd-$a"
    done
  done
  for a in setup.run unsealed.run; do
    printf "kelpak %s %-13s CPU s: min %s  median %s\n" "$cmd" "$a" "$(sort -n "times-$cmd-$a" | head -1)" \
      "$(sort -n "times-$cmd-$a" | sed -n "$(( (RUNS + 1) / 2 ))p")"
  done
done

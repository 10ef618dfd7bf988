#!/usr/bin/env bash
# Packs the benchmark corpus with kelpak at every level, solid and not, with
# the audio mode on, off and automatic, and checks every archive twice: with
# `kelpak t` (every entry decoded, every CRC) and by extracting it and
# comparing each file with the original.  Prints one line of figures per
# archive and fails on the first archive that does not come back whole.
#
#   scripts/corpus-roundtrip.sh [--quick] [--tree DIR]... [CORPUS]
#
#   --quick     only what CI has time for: the default level (-m3) and the
#               best (-m5), both solid, audio automatic (trees: -m5 solid)
#   --tree DIR  also a real folder tree (such as /usr/include), at the
#               solid levels 3 to 5 with audio automatic
#   CORPUS      the corpus folder (default build/corpus, made by
#               bench/make-corpus.sh when missing)
#
# Environment: KELPAK (default build/bin/kelpak).  The packing itself is
# done with --no-verify, so that a fault of the codec is found here by the
# commands a user runs, not by the writer's own check.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
kelpak=${KELPAK:-$top/build/bin/kelpak}
quick=0
trees=()
corpus=""
while (($#)); do
  case $1 in
    --quick) quick=1 ;;
    --tree) trees+=("$2"); shift ;;
    -*) echo "corpus-roundtrip: unknown switch $1" >&2; exit 2 ;;
    *) corpus=$1 ;;
  esac
  shift
done
corpus=${corpus:-$top/build/corpus}
[[ -x $kelpak ]] || { echo "corpus-roundtrip: no kelpak at $kelpak (build first)" >&2; exit 2; }
if [[ ! -d $corpus ]] || (($(ls "$corpus" | wc -l) < 16)); then
  # Made from Debian's packages; without them (no network) there is nothing
  # to check, which a test run counts as skipped (77).
  if ! bash "$top/bench/make-corpus.sh" "$corpus" >"${TMPDIR:-/tmp}/make-corpus.log" 2>&1; then
    echo "corpus-roundtrip: the corpus cannot be made here:" >&2
    tail -n 5 "${TMPDIR:-/tmp}/make-corpus.log" >&2
    exit 77
  fi
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/roundtrip.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"
cp -rL "$corpus" "$work/in/corpus"
rm -f "$work/in/corpus"/*.part
total=$(du -sb "$work/in/corpus" | cut -f1)

now() { date +%s.%N; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }

failures=0
refused_ok=0
# run NAME SOURCE-FOLDER SWITCHES...
run() {
  local name=$1 src=$2
  shift 2
  local archive="$work/$name.kel" out="$work/out"
  rm -rf "$archive" "$out"
  local t0 t1 t2 t3
  t0=$(now)
  # A real tree may hold names the archive cannot (the same name in another
  # letter case, characters outside its character set): kelpak lists them,
  # archives the rest and exits with 1; only what it archived is compared.
  local status=0
  "$kelpak" a --no-progress --no-verify "$@" "$archive" "$src" >"$work/log" 2>&1 || status=$?
  if ((status != 0 && !(status == 1 && refused_ok))); then
    echo "FAIL $name: kelpak a failed"; cat "$work/log"; failures=$((failures + 1)); return
  fi
  t1=$(now)
  if ! "$kelpak" t --no-progress "$archive" >"$work/log" 2>&1; then
    echo "FAIL $name: kelpak t"; grep -v '^OK' "$work/log" | head -20; failures=$((failures + 1)); return
  fi
  t2=$(now)
  mkdir -p "$out"
  if ! "$kelpak" x --no-progress -o "$out" "$archive" >"$work/log" 2>&1; then
    echo "FAIL $name: kelpak x"; grep -v '^Extracting' "$work/log" | head -20; failures=$((failures + 1)); return
  fi
  t3=$(now)
  diff -r "$src" "$out/$(basename "$src")" >"$work/log" 2>&1 || true
  if ((refused_ok)); then grep -v "^Only in $src" "$work/log" >"$work/log2" || true; mv "$work/log2" "$work/log"; fi
  if [[ -s $work/log ]]; then
    echo "FAIL $name: extracted files differ"; head -20 "$work/log"; failures=$((failures + 1)); return
  fi
  local in packed
  in=$(du -sb "$src" | cut -f1)
  packed=$(stat -c %s "$archive")
  printf '%-28s %12d -> %11d  %5.3f   a %6ss   t %5ss   x %5ss   ok\n' "$name" "$in" "$packed" \
    "$(awk -v p="$packed" -v i="$in" 'BEGIN { print p / i }')" "$(secs "$t0" "$t1")" "$(secs "$t1" "$t2")" "$(secs "$t2" "$t3")"
  rm -rf "$archive" "$out"
}

echo "corpus: $corpus ($total bytes); kelpak: $kelpak"
printf '%-28s %12s    %11s  %5s\n' archive bytes packed ratio
if ((quick)); then
  run corpus-m3-solid "$work/in/corpus" -m3 -s
  run corpus-m5-solid "$work/in/corpus" -m5 -s
else
  for audio in auto off on; do
    for level in 1 2 3 4 5; do
      run "corpus-m$level-audio-$audio" "$work/in/corpus" -m$level --audio=$audio
      run "corpus-m$level-solid-audio-$audio" "$work/in/corpus" -m$level -s --audio=$audio
    done
  done
fi
refused_ok=1
tree_levels="3 4 5"
((quick)) && tree_levels=5
for tree in ${trees[@]+"${trees[@]}"}; do
  mkdir -p "$work/tree"
  rm -rf "$work/tree/$(basename "$tree")"
  # Links become the files they name (dangling ones are left out).
  cp -rL "$tree" "$work/tree/" 2>/dev/null || true
  for level in $tree_levels; do
    run "$(basename "$tree")-m$level-solid" "$work/tree/$(basename "$tree")" -m$level -s
  done
done
if ((failures)); then
  echo "$failures archive(s) did not come back whole"
  exit 1
fi
echo "every archive came back whole"

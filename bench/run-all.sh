#!/usr/bin/env bash
# bench/run-all.sh [--quick] [--corpus DIR] [--out DIR] [--levels 135] [--only a,b,c,d,e,f,g]
#
# Every comparison of kelpak with its peers, in one command:
#   a. codec sizes and speeds per corpus file against gzip, bzip2, xz, zstd (bench/run.py);
#   b. packing speed of the corpus folder, 1 and 2 threads, against tar | gzip;
#   c. the default installer of a copy of /usr/include against tar czf;
#   d. decoding per file, kelpak t against libdeflate-gunzip and gzip -d;
#   e. self-extractors of the corpus: ours against makeself (gzip -9, xz -9) and the
#      7-Zip-style console SFX (7z -mx9);
#   f. 100,000 small files: our installer and kelpak x against tar xf;
#   g. sealed installers of the corpus and /usr/include: extraction against their own
#      --check and --list, and tar xzf.
# b-g are bench/compare.py, which times each command with bench/cputime. The script
# builds kelpak, kelsfx, kelbench and cputime (Release, in build/, plus the Windows
# module when mingw-w64 is there), makes the corpus with
# bench/make-corpus.sh when DIR lacks it, installs missing peers with apt-get (as
# root), copies the corpus onto a tmpfs (/dev/shm) and works there, so that no disk
# enters the figures.
#
#   --quick      3 small corpus files, 1 run, 10,000 small files, part of /usr/include:
#                a few minutes, to check that everything runs (default out:
#                bench/results/quick)
#   --corpus DIR the corpus (default /work/corpus if it is there, else ./corpus)
#   --out DIR    where the results go (default bench/results)
#   --levels L   our levels in the codec table (default 135)
#   --report     measure nothing: tables, pictures and README snippet again from
#                OUT/comparisons.json and OUT/results.tsv
#   --only LIST  a subset of a,b,c,d,e,f,g; the other sections of the last run in OUT are
#                kept in the report (OUT/comparisons.json holds them)
#
# Writes OUT/results.{md,tsv,svg} (a), OUT/comparisons.{md,tsv,json} and OUT/sfx.svg (b-f,
# with the summary table) and OUT/readme-snippet.md (README's "How it compares").
# A full run takes about 30-40 minutes on 2 cores.
set -euo pipefail
export LC_ALL=C
ROOT=$(cd "$(dirname "$0")/.." && pwd)
QUICK=0; REPORT=0; OUT=""; LEVELS=135; ONLY=a,b,c,d,e,f,g
CORPUS=/work/corpus; [[ -d $CORPUS ]] || CORPUS=$ROOT/corpus
while (($#)); do
  case $1 in
    --quick) QUICK=1 ;;
    --corpus) CORPUS=$2; shift ;;
    --out) OUT=$2; shift ;;
    --levels) LEVELS=$2; shift ;;
    --only) ONLY=$2; shift ;;
    --report) REPORT=1 ;;
    -h|--help) sed -n '2,/^set /{/^#/p}' "$0"; exit 0 ;;
    *) echo "run-all.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
[[ -n $OUT ]] || { if ((QUICK)); then OUT=$ROOT/bench/results/quick; else OUT=$ROOT/bench/results; fi; }
mkdir -p "$OUT"; OUT=$(cd "$OUT" && pwd)
if ((REPORT)); then
  args=(--corpus "$CORPUS" --work /dev/shm --out "$OUT" --report-only)
  [[ -f $OUT/results.tsv ]] && args+=(--codec-tsv "$OUT/results.tsv")
  exec python3 "$ROOT/bench/compare.py" "${args[@]}"
fi
START=$(date -u '+%Y-%m-%d %H:%M'); LOAD0=$(cut -d' ' -f1-3 /proc/loadavg)
log() { echo "[$(date -u +%H:%M:%S)] $*" >&2; }
has() { [[ ,$ONLY, == *,$1,* ]]; }

# ------------------------------------------------------------------ peers
need=()
for t in gzip:gzip bzip2:bzip2 xz:xz-utils zstd:zstd libdeflate-gunzip:libdeflate-tools 7z:p7zip-full \
         makeself:makeself /usr/bin/time:time tar:tar; do
  command -v "${t%%:*}" >/dev/null || need+=("${t#*:}")
done
[[ -f /usr/lib/p7zip/7zCon.sfx ]] || need+=(p7zip-full)
if ((${#need[@]})); then
  [[ $(id -u) == 0 ]] || { echo "missing: ${need[*]} (apt-get install them)" >&2; exit 1; }
  log "installing ${need[*]}"
  apt-get update -q >/dev/null
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${need[@]}" >/dev/null
fi

# ------------------------------------------------------------------ build
log "building (Release, build/)"
cmake -S "$ROOT" -B "$ROOT/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
targets=(kelpak kelsfx kelbench cputime)
command -v x86_64-w64-mingw32-g++ >/dev/null && targets+=(kelsfx_win32)
cmake --build "$ROOT/build" -j2 --target "${targets[@]}" >/dev/null
BIN=$ROOT/build/bin

# ------------------------------------------------------------------ corpus
if ! [[ -d $CORPUS ]] || (($(find "$CORPUS" -maxdepth 1 -type f | wc -l) < 16)); then
  log "making the corpus in $CORPUS"
  bash "$ROOT/bench/make-corpus.sh" "$CORPUS" >&2
fi
WORK=$(mktemp -d /dev/shm/kelbench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
export TMPDIR=$WORK
mkdir -p "$WORK/corpus"
if ((QUICK)); then
  files=(html-debian-reference.tar xml-freedesktop-mime.xml pe-i386-wined3d.dll)
else
  files=($(cd "$CORPUS" && ls))
fi
for f in "${files[@]}"; do cp -p "$CORPUS/$f" "$WORK/corpus/"; done
log "corpus: ${#files[@]} files on the tmpfs $WORK"

# ------------------------------------------------------------------ a
if has a; then
  log "a: codec table (bench/run.py)"
  if ((QUICK)); then runs=(--runs 1 --slow-runs 1); else runs=(--runs 3 --slow-runs 1); fi
  python3 "$ROOT/bench/run.py" --corpus "$WORK/corpus" --build "$ROOT/build" --levels "$LEVELS" "${runs[@]}" \
    --out "$OUT" >"$WORK/run.log"
fi

# ------------------------------------------------------------------ b-f
rest=$(tr ',' '\n' <<<"$ONLY" | grep -v '^a$' | paste -sd, || true)
if [[ -n $rest ]]; then
  args=(--bin "$BIN" --corpus "$WORK/corpus" --work "$WORK/w" --out "$OUT" --only "$rest"
        --load-start "$LOAD0" --start "$START")
  [[ -f $OUT/results.tsv ]] && args+=(--codec-tsv "$OUT/results.tsv")
  # a partial run keeps the other sections of the last one in OUT
  [[ $ONLY == a,b,c,d,e,f,g ]] || args+=(--merge)
  if ((QUICK)); then
    # a part of the source tree: the largest folder of it that is under 20 MB
    sub=/usr/include/linux; [[ -d $sub ]] || sub=/usr/include
    args+=(--quick --runs 1 --drun 5 --small-files 10000 --tree "$sub")
  else
    args+=(--runs 3 --drun 7 --small-files 100000 --tree /usr/include)
  fi
  python3 "$ROOT/bench/compare.py" "${args[@]}"
fi
log "done: $OUT"

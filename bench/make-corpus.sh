#!/usr/bin/env bash
# make-corpus.sh [OUTDIR]
#
# Builds the benchmark corpus (about 170 MB, 16 files) from real files that
# ship in Debian 12 (bookworm) packages, into OUTDIR (default ./corpus), and
# prints each file's name, size and SHA-256.  The benchmark (bench/run.py)
# and the corpus round trips (scripts/corpus-roundtrip.sh) read it.
#
# - Packages that only provide data are fetched with `apt-get download` at the
#   pinned versions below and unpacked with `dpkg-deb` into a scratch folder;
#   they are NOT installed.  Tools the build needs (python3, flac, imagemagick,
#   binutils) are installed with apt-get if missing (needs root then).
# - Idempotent: a file that already exists with the expected SHA-256 is kept;
#   when all are present the script only re-hashes them (a second or two).
# - Deterministic: same package versions -> byte-identical files (tar with
#   fixed order/owners/mtime, no timestamps anywhere).  If Debian has replaced
#   a pinned version, the current one is used and the hash check says MISMATCH.
#
# Environment: CORPUS_WORK=dir  scratch folder (default: mktemp under TMPDIR;
#              removed at exit unless KEEP_WORK=1)
set -euo pipefail
export LC_ALL=C TZ=UTC

OUT=${1:-./corpus}
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)

# ---------------------------------------------------------------- manifest
# file name                          expected sha256
read -r -d '' MANIFEST <<'EOF' || true
text-words-american-insane.txt     19fb16e4f5262e5007e9b203a4d5cc3cd05834987b2f2c1e037bc6329c2a6fd4
text-english-dicts.txt             0df6458b096536f7954108f961756c63eaf67b47020cd2db22b286c81f18d28f
text-manpages.troff                6bba8a465c383dee1b865d7f1b3d747de816ce617d2aa0dfad20715193825dfd
src-c-cxx-headers.tar              188fe5f3a419aec3abec2613a1f90b2ea68cbcef3e4583ee05312cb04d22ea2d
elf-x86_64-libz3.so                7b396b8bc0ea2c0df1eb8f3aefa269478151251191877fb2869a371f81ea0ac4
pe-i386-shell32.dll                3720a45a88dad9d4a488f318a08114065020c5eb00eccaf9f04505231c077a22
pe-i386-wined3d.dll                05f0e0a6b3db518d3dd597ed1b2a70b872ce093fcedd72038e7c8cd11bc45ff7
pe-i386-msxml3-dwarf.dll           8af25b8fe90c5c394938844f418813beb24fa43f43ab7b2b3f9ba1fd1100fd9f
xml-freedesktop-mime.xml           d5826a6325c2602981d53a341543f174a8fde073196c1c750cb8578552f4fff4
xml-docbook-xsl.tar                f392fe2d03c96e43e8b2a20286027f44b17e644e7b9a4c3c5ee8367f735bc447
html-debian-reference.tar          addc2e280ccfae477d20173b767545fc1d0eb8d0f13091450f6ccf752e842bc6
wav-u8-mono-22k-etw.wav            41d738664211328cd9d47195c2c803eb00440d4569058697f6732b42221c2b34
wav-s16-stereo-44k-sonicpi.wav     a5079f8b3ddb1a445dcb5892ba0680567b84618be8fab6c118c80030e8df9d65
wav-s16-mono-8k-moh.wav            6eab497384d54844e064125625ae6e147973de6a4b1e58fad87cf5aa095fbf92
img-photo-2560x1600.bmp            260d9a046ff3471e9f2b45b6e88143baa966da6f30edbc04a1ae193e3c3034fe
png-canopee-3840x2160.png          c538a5a7f7f78fbc129006b889acd8580e088f070df83509a1a7a7af9681ae43
EOF

# ------------------------------------------------- pinned package versions
declare -A PIN=(
  [wamerican-insane]=2020.12.07-2
  [dict-foldoc]=20230119-1
  [dict-jargon]=4.4.7-3.1
  [dict-devil]=1.0-13.1
  [manpages]=6.03-2
  [manpages-dev]=6.03-2
  [libstdc++-12-dev:amd64]=12.2.0-14+deb12u1
  [libeigen3-dev]=3.4.0-4
  [libsdl2-dev:amd64]=2.26.5+dfsg-1
  [tcl8.6-dev:amd64]=8.6.13+dfsg-2
  [libz3-4:amd64]=4.8.12-3.1
  [libwine:i386]=8.0~repack-4
  [shared-mime-info:amd64]=2.2-1
  [docbook-xsl]=1.79.2+dfsg-2
  [debian-reference-en]=2.100
  [etw-data]=3.6+svn162-6
  [sonic-pi-samples]=3.2.2~repack-8
  [asterisk-moh-opsound-wav]=2.03-1.1
  [plasma-workspace-wallpapers]=4:5.27.5-2
)

expected() { awk -v f="$1" '$1==f {print $2}' <<<"$MANIFEST"; }
names()    { awk 'NF {print $1}' <<<"$MANIFEST"; }
sha()      { sha256sum "$1" | cut -d' ' -f1; }

# ------------------------------------------------------- which are missing
declare -a TODO=()
for f in $(names); do
  if [[ -f $OUT/$f && $(sha "$OUT/$f") == "$(expected "$f")" ]]; then continue; fi
  TODO+=("$f")
done

if ((${#TODO[@]})); then
  # ----------------------------------------------------------- tools
  need=()
  command -v python3 >/dev/null || need+=(python3)
  command -v flac >/dev/null || need+=(flac)
  command -v strip >/dev/null || need+=(binutils)
  command -v dpkg-deb >/dev/null || need+=(dpkg)
  IM=""
  for c in convert-im6.q16 magick; do command -v $c >/dev/null && { IM=$c; break; }; done
  [[ -n $IM ]] || need+=(imagemagick)
  if ((${#need[@]})); then
    echo "installing: ${need[*]}" >&2
    [[ $(id -u) == 0 ]] || { echo "need root to apt-get install ${need[*]}" >&2; exit 1; }
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${need[@]}" >&2
    for c in convert-im6.q16 magick; do command -v $c >/dev/null && { IM=$c; break; }; done
  fi

  WORK=${CORPUS_WORK:-$(mktemp -d "${TMPDIR:-/tmp}/corpus-work.XXXXXX")}
  mkdir -p "$WORK/debs" "$WORK/x"
  chmod 755 "$WORK" "$WORK/debs"
  [[ ${KEEP_WORK:-0} == 1 || -n ${CORPUS_WORK:-} ]] || trap 'rm -rf "$WORK"' EXIT
  UPDATED=0

  # fetch PKG -> prints the unpack root of that package (whole package)
  # fetch PKG 'glob'... -> unpack only members matching the globs
  fetch() {
    local pkg=$1; shift
    local ver=${PIN[$pkg]} base=${pkg%%:*} dir="$WORK/x/${pkg//:/_}"
    if [[ ! -d $dir ]]; then
      local deb
      deb=$(ls "$WORK/debs/${base}_"*.deb 2>/dev/null | head -1 || true)
      if [[ -z $deb ]]; then
        if ! (cd "$WORK/debs" && apt-get download -q "$pkg=$ver" >/dev/null 2>&1); then
          if [[ $UPDATED == 0 && $(id -u) == 0 ]]; then
            if [[ $pkg == *:i386 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
              echo "adding dpkg architecture i386 (for $pkg)" >&2
              dpkg --add-architecture i386
            fi
            apt-get update -q >/dev/null 2>&1 || true; UPDATED=1
          fi
          if ! (cd "$WORK/debs" && apt-get download -q "$pkg=$ver" >/dev/null 2>&1); then
            echo "WARNING: $pkg=$ver not available; using current version (hashes will differ)" >&2
            (cd "$WORK/debs" && apt-get download -q "$pkg" >/dev/null 2>&1) ||
              { echo "cannot download $pkg" >&2; exit 1; }
          fi
        fi
        deb=$(ls "$WORK/debs/${base}_"*.deb | head -1)
      fi
      mkdir -p "$dir.tmp"
      if (($#)); then
        dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$dir.tmp" --wildcards "$@"
      else
        dpkg-deb -x "$deb" "$dir.tmp"
      fi
      mv "$dir.tmp" "$dir"
    fi
    echo "$dir"
  }

  # deterministic tar of a NUL-free, newline-separated list of relative paths
  dtar() {  # dtar OUT.tar ROOT < list
    tar --create --file="$1" --directory="$2" --no-recursion --verbatim-files-from \
        --files-from=- --format=gnu --owner=0 --group=0 --numeric-owner \
        --mtime=@0 --mode='a=rX,u+w'
  }

  # PE strip that keeps the original TimeDateStamp (strip writes "now") and
  # recomputes the PE checksum, so the result is reproducible.
  pe_strip() {  # pe_strip IN OUT
    strip --strip-debug -o "$2.tmp" "$1"
    python3 - "$1" "$2.tmp" <<'PY'
import struct, sys, array
src, dst = sys.argv[1], sys.argv[2]
orig = open(src, 'rb').read(4096)
ts = orig[struct.unpack_from('<I', orig, 0x3c)[0] + 8:][:4]
d = bytearray(open(dst, 'rb').read())
pe = struct.unpack_from('<I', d, 0x3c)[0]
d[pe + 8:pe + 12] = ts
ck = pe + 24 + 64
d[ck:ck + 4] = b'\0\0\0\0'
a = array.array('H', bytes(d) + (b'\0' if len(d) % 2 else b''))
s = sum(a)
while s >> 16:
    s = (s & 0xffff) + (s >> 16)
d[ck:ck + 4] = struct.pack('<I', (s + len(d)) & 0xffffffff)
open(dst, 'wb').write(d)
PY
    mv "$2.tmp" "$2"
  }

  build() {  # build NAME -> writes $OUT/NAME
    local f=$1 t="$OUT/$1.part" r
    case $f in
    text-words-american-insane.txt)
      r=$(fetch wamerican-insane)
      cp "$r/usr/share/dict/american-english-insane" "$t" ;;
    text-english-dicts.txt)
      : >"$t"
      for p in dict-devil dict-foldoc dict-jargon; do
        r=$(fetch $p)
        gzip -dc "$r"/usr/share/dictd/*.dict.dz >>"$t"
      done ;;
    text-manpages.troff)
      # every man page of both packages, gunzipped, in C-locale path order
      local root="$WORK/x/man-root"
      rm -rf "$root"; mkdir -p "$root"
      for p in manpages manpages-dev; do r=$(fetch $p); cp -a "$r/." "$root/"; done
      : >"$t"
      (cd "$root" && find usr/share/man -type f -name '*.gz' | sort) |
        while IFS= read -r m; do gzip -dc "$root/$m" >>"$t"; done ;;
    src-c-cxx-headers.tar)
      local root="$WORK/x/headers-root"
      rm -rf "$root"; mkdir -p "$root"
      for p in 'libstdc++-12-dev:amd64' libeigen3-dev 'libsdl2-dev:amd64' 'tcl8.6-dev:amd64'; do
        r=$(fetch "$p"); cp -a "$r/." "$root/"
      done
      (cd "$root" && find usr/include | sort) | dtar "$t" "$root" ;;
    elf-x86_64-libz3.so)
      r=$(fetch 'libz3-4:amd64')
      cp "$r/usr/lib/x86_64-linux-gnu/libz3.so.4" "$t" ;;
    pe-i386-shell32.dll|pe-i386-wined3d.dll|pe-i386-msxml3-dwarf.dll)
      r=$(fetch 'libwine:i386' './usr/lib/i386-linux-gnu/wine/i386-windows/shell32.dll' \
            './usr/lib/i386-linux-gnu/wine/i386-windows/wined3d.dll' \
            './usr/lib/i386-linux-gnu/wine/i386-windows/msxml3.dll')
      local w="$r/usr/lib/i386-linux-gnu/wine/i386-windows"
      case $f in
        pe-i386-shell32.dll) pe_strip "$w/shell32.dll" "$t" ;;
        pe-i386-wined3d.dll) pe_strip "$w/wined3d.dll" "$t" ;;
        *) cp "$w/msxml3.dll" "$t" ;;
      esac ;;
    xml-freedesktop-mime.xml)
      r=$(fetch 'shared-mime-info:amd64')
      cp "$r/usr/share/mime/packages/freedesktop.org.xml" "$t" ;;
    xml-docbook-xsl.tar)
      r=$(fetch docbook-xsl)
      (cd "$r" && find usr/share/xml/docbook/stylesheet/docbook-xsl -type f \
         \( -name '*.xsl' -o -name '*.xml' \) | sort) | dtar "$t" "$r" ;;
    html-debian-reference.tar)
      r=$(fetch debian-reference-en)
      (cd "$r" && find usr/share/debian-reference -type f -name '*.html' | sort) | dtar "$t" "$r" ;;
    wav-u8-mono-22k-etw.wav)
      r=$(fetch etw-data)
      (cd "$r" && find usr/share/games/etw -type f -name '*.wav' | sort) |
      python3 -c '
import sys, wave
root, out = sys.argv[1], sys.argv[2]
o = wave.open(out, "wb"); o.setnchannels(1); o.setsampwidth(1); o.setframerate(22050)
for p in sys.stdin.read().split("\n"):
    if not p: continue
    w = wave.open(root + "/" + p, "rb")
    assert (w.getnchannels(), w.getsampwidth(), w.getframerate()) == (1, 1, 22050), p
    o.writeframes(w.readframes(w.getnframes())); w.close()
o.close()' "$r" "$t" ;;
    wav-s16-stereo-44k-sonicpi.wav)
      r=$(fetch sonic-pi-samples)
      local raw="$WORK/sonicpi.raw" s; : >"$raw"
      for s in "$r"/usr/share/sonic-pi/samples/{ambi,guit,loop}_*.flac; do
        [[ $(metaflac --show-channels --show-bps --show-sample-rate "$s" | tr '\n' ' ') == "2 16 44100 " ]] || continue
        flac -s -d -c --force-raw-format --endian=little --sign=signed "$s" >>"$raw"
      done
      python3 -c '
import sys, wave
o = wave.open(sys.argv[2], "wb"); o.setnchannels(2); o.setsampwidth(2); o.setframerate(44100)
o.writeframes(open(sys.argv[1], "rb").read()); o.close()' "$raw" "$t"
      rm -f "$raw" ;;
    wav-s16-mono-8k-moh.wav)
      r=$(fetch asterisk-moh-opsound-wav)
      cp "$r/usr/share/asterisk/moh/reno_project-system.wav" "$t" ;;
    img-photo-2560x1600.bmp)
      r=$(fetch plasma-workspace-wallpapers)
      "$IM" "$r/usr/share/wallpapers/EveningGlow/contents/images/2560x1600.jpg" \
        -type TrueColor "BMP3:$t" ;;
    png-canopee-3840x2160.png)
      r=$(fetch plasma-workspace-wallpapers)
      cp "$r/usr/share/wallpapers/Canopee/contents/images/3840x2160.png" "$t" ;;
    *) echo "unknown corpus file $f" >&2; exit 1 ;;
    esac
    chmod 644 "$t"
    touch -d @0 "$t"
    mv "$t" "$OUT/$f"
  }

  for f in "${TODO[@]}"; do
    echo "building $f" >&2
    build "$f"
  done
fi

# ------------------------------------------------------------------- report
total=0; bad=0
printf '%-32s %10s  %-64s  %s\n' file bytes sha256 check
for f in $(names); do
  s=$(stat -c %s "$OUT/$f"); h=$(sha "$OUT/$f"); total=$((total + s))
  if [[ $h == "$(expected "$f")" ]]; then st=ok; else st=MISMATCH; bad=$((bad + 1)); fi
  printf '%-32s %10d  %s  %s\n' "$f" "$s" "$h" "$st"
done
printf '%-32s %10d\n' TOTAL "$total"
if ((bad)); then
  echo "WARNING: $bad file(s) differ from the recorded SHA-256 (package version drift?)" >&2
fi
exit 0

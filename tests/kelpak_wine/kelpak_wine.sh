#!/usr/bin/env bash
# kelpak.exe, the archiver built for 64-bit Windows, under Wine: one group
# of cases per run.
#
#   kelpak_wine.sh GROUP
#
# Environment: KELPAK_EXE (kelpak.exe), KELPAK (the Linux kelpak of the same
# build), KEL_WORK (a folder of its own: the Wine prefix and each group's
# files), KEL_WINE64 (default /usr/lib/wine/wine64).  Exit status 0 when
# every case passed, 1 when one failed (each named), 77 when wine64 or
# kelpak.exe is missing.
#
# What is shown: kelpak.exe makes, lists, tests and extracts archives with
# names outside ASCII, takes '\', drive letters and wildcards it expands
# itself, keeps file times, refuses names Windows cannot hold, reads what
# the Linux kelpak writes and the reverse (volumes and passwords too),
# writes the same bytes as the Linux kelpak under SOURCE_DATE_EPOCH, and
# makes installers that work: the Linux one is run here natively; Ctrl-C
# leaves no unfinished volume behind; kelpak.exe and kelpak x say the same
# lines for the same damaged archive.
set -u
group=${1:?group}
wine=${KEL_WINE64:-/usr/lib/wine/wine64}
if [[ ! -x $wine || ! -f ${KELPAK_EXE:-} || ! -x ${KELPAK:-} ]]; then
  echo "wine64, kelpak.exe or kelpak missing: skipped"
  exit 77
fi
export WINEPREFIX=$KEL_WORK/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset SOURCE_DATE_EPOCH
dir=$KEL_WORK/$group
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir" || exit 1

failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}
# win / lin ARGS...: kelpak.exe or the Linux kelpak; output in out.txt and
# err.txt, exit status in rc.
win() {
  "$wine" "$KELPAK_EXE" "$@" >out.txt 2>err.txt
  rc=$?
}
lin() {
  "$KELPAK" "$@" >out.txt 2>err.txt
  rc=$?
}
# expect STATUS WHAT: the last run ended with STATUS.
expect() {
  if [[ $rc != "$1" ]]; then
    fail "$2: exit status $rc, expected $1"
    sed 's/^/  | /' out.txt err.txt
  fi
}
same_tree() {
  diff -r "$1" "$2" >/dev/null || fail "$3: $2 is not $1"
}
# printed WHAT TEXT: the last run printed a line holding TEXT.
printed() {
  grep -qF -- "$2" out.txt || { fail "$1: \"$2\" not printed"; sed 's/^/  | /' out.txt err.txt; }
}

# The inputs: text, data, an empty file, folders, names outside ASCII (one
# with a place in code page 437, one without), even times (DOS times keep
# two seconds) and plain modes, so that both kelpaks see the same files.
# make_tree DIR windows: without the two names a Windows installer refuses
# (its names are code page 437 that survives code page 1252).
make_tree() {
  mkdir -p "$1/sub/deeper"
  printf 'hello\r\nworld\n' >"$1/a.txt"
  head -c 70000 /dev/urandom >"$1/sub/random.bin"
  seq 1 20000 >"$1/sub/deeper/numbers.txt"
  : >"$1/empty"
  if [[ ${2:-} != windows ]]; then
    printf 'omega\n' >"$1/Ωmega.txt"
    printf 'nihon\n' >"$1/日本.txt"
  fi
  printf 'caf\xc3\xa9\n' >"$1/café.txt"
  find "$1" -type f -exec chmod 644 {} + -exec touch -d '2024-05-06 07:08:10' {} +
  find "$1" -type d -exec chmod 755 {} +
}

# A 16x16 icon of 32-bit pixels, for --icon.
make_icon() {
  python3 - "$1" <<'EOF'
import struct, sys
pixels = b''.join(struct.pack('<BBBB', x * 16, y * 16, 128, 255) for y in range(16) for x in range(16))
bmp = struct.pack('<IiiHHIIiiII', 40, 16, 32, 1, 32, 0, len(pixels), 0, 0, 0, 0) + pixels + bytes(16 * 4)
head = struct.pack('<HHH', 0, 1, 1) + struct.pack('<BBBBHHII', 16, 16, 0, 0, 1, 32, len(bmp), 22)
open(sys.argv[1], 'wb').write(head + bmp)
EOF
}

case $group in
prefix)
  # Makes the Wine prefix the other groups use.
  win --version
  expect 0 "kelpak.exe --version"
  ;;

version)
  win --version
  expect 0 "kelpak.exe --version"
  cp out.txt exe-version.txt
  lin --version
  cmp -s out.txt exe-version.txt || fail "--version: kelpak.exe and kelpak differ (built-in modules)"
  head -1 exe-version.txt | grep -q '^kelpak [0-9]*\.[0-9]*\.[0-9]*$' || fail "--version: first line $(head -1 exe-version.txt)"
  ;;

roundtrip)
  make_tree in
  for how in "-m0" "-m3" "-m5 -s"; do
    name=t${how// /}.kel
    win a $how "$name" in
    expect 0 "a $how"
    win l "$name"
    expect 0 "l $how"
    printed "l $how" "in/Ωmega.txt"
    printed "l $how" "in/日本.txt"
    printed "l $how" "in/sub/deeper/numbers.txt"
    win t "$name"
    expect 0 "t $how"
    printed "t $how" "All 10 entries OK"
    win x -o "out$how" "$name"
    expect 0 "x $how"
    same_tree in "out$how/in" "x $how"
    [[ $(stat -c %Y "out$how/in/sub/random.bin") == $(stat -c %Y in/sub/random.bin) ]] || fail "x $how: the time of a file"
  done
  out="out-m3/in"
  # Existing files are kept unless -y says otherwise (no console: no question).
  printf 'changed\n' >"$out/a.txt"
  win x -o out-m3 t-m3.kel
  expect 0 "x over existing files"
  [[ $(cat "$out/a.txt") == changed ]] || fail "x replaced a file without -y"
  win x -y -o out-m3 t-m3.kel
  expect 0 "x -y"
  cmp -s in/a.txt "$out/a.txt" || fail "x -y did not replace a file"
  # A read-only file is stored read-only and comes out read-only.
  cp in/a.txt ro.txt
  chmod 444 ro.txt
  win a ro.kel ro.txt
  win l ro.kel
  printed "a read-only file" ".AR.."
  # A damaged archive fails its test; x of a sealed one creates nothing at all.
  cp t-m0.kel bad.kel
  offset=$(grep -abo hello bad.kel | head -1 | cut -d: -f1)
  printf 'J' | dd of=bad.kel bs=1 seek="$offset" conv=notrunc status=none
  win t bad.kel
  expect 1 "t of a damaged archive"
  win x -o outbad bad.kel
  expect 1 "x of a damaged archive"
  [[ ! -e outbad ]] || fail "x of a damaged sealed archive created its output folder"
  ;;

paths)
  make_tree in
  # '\' between folders; a trailing one stores the folder's contents.
  win a b.kel 'in\sub\'
  expect 0 "a with '\\'"
  win l b.kel
  printed "a in\\sub\\" " random.bin"
  printed "a in\\sub\\" " deeper/numbers.txt"
  grep -q ' sub/' out.txt && fail "a in\\sub\\ stored the folder's name"
  # A full path with a drive letter: Wine's Z: is the Linux root.
  zpath="Z:${dir//\//\\}\\in\\a.txt"
  win a z.kel "$zpath"
  expect 0 "a $zpath"
  win l z.kel
  printed "a with a drive" " a.txt"
  # Wildcards, expanded by kelpak.exe itself (cmd.exe leaves them).
  win a w.kel 'in\*.txt'
  expect 0 "a in\\*.txt"
  win l w.kel
  printed "wildcards" "4 files"
  printed "wildcards" " 日本.txt"
  grep -q 'empty' out.txt && fail "wildcards took a name that does not match"
  # x into a folder given with '\', made with its parents.
  win x -o 'deep\er' b.kel
  expect 0 "x -o deep\\er"
  same_tree in/sub deep/er "x -o deep\\er"
  # A name Windows cannot hold is refused and named; the rest comes out.
  mkdir odd
  printf 'x\n' >'odd/what?.txt'
  printf 'x\n' >'odd/aux.txt'
  printf 'y\n' >odd/fine.txt
  lin a odd.kel odd
  win x -o outodd odd.kel
  expect 1 "x of names Windows cannot hold"
  grep -qF 'what?.txt' err.txt || fail "x did not name what?.txt"
  grep -qF 'aux.txt' err.txt || fail "x did not name aux.txt"
  [[ -f outodd/odd/fine.txt ]] || fail "x left out a plain name"
  ;;

between)
  make_tree in
  ln -s a.txt in/link
  lin a linux.kel in
  expect 0 "kelpak a"
  win t linux.kel
  expect 0 "kelpak.exe t of kelpak's archive"
  win x -o fromlinux linux.kel
  expect 0 "kelpak.exe x of kelpak's archive"
  grep -q 'in/link' err.txt || fail "kelpak.exe x: no note for the link left out"
  rm in/link
  same_tree in fromlinux/in "kelpak.exe x of kelpak's archive"
  win a -m5 -s windows.kel in
  expect 0 "kelpak.exe a"
  lin t windows.kel
  expect 0 "kelpak t of kelpak.exe's archive"
  lin x -o fromwindows windows.kel
  expect 0 "kelpak x of kelpak.exe's archive"
  same_tree in fromwindows/in "kelpak x of kelpak.exe's archive"
  # Adding to an archive the other one made.
  printf 'more\n' >more.txt
  win a linux.kel more.txt
  expect 0 "kelpak.exe a to kelpak's archive"
  lin t linux.kel
  expect 0 "kelpak t after kelpak.exe added"
  printed "kelpak t after kelpak.exe added" "All 12 entries OK"
  ;;

reproducible)
  make_tree in
  make_tree win windows
  make_icon icon.ico
  export SOURCE_DATE_EPOCH=1700000000
  cases=("plain|a -m3 OUT in" "solid|a -m5 -s OUT in" "volumes|a -m0 -v 30k OUT in"
         "windows installer|a --sfx OUT.exe win" "linux installer|a --sfx=linux OUT.run in"
         "icon|a --sfx --icon icon.ico OUT.exe win")
  for c in "${cases[@]}"; do
    what=${c%%|*}
    args=${c#*|}
    mkdir -p "exe-$what" "lin-$what"
    cp -r in win icon.ico "exe-$what/"
    cp -r in win icon.ico "lin-$what/"
    (cd "exe-$what" && win ${args//OUT/pkg} && echo "$rc" >rc)
    (cd "lin-$what" && lin ${args//OUT/pkg} && echo "$rc" >rc)
    [[ $(cat "exe-$what/rc") == 0 && $(cat "lin-$what/rc") == 0 ]] || fail "$what: exit status $(cat "exe-$what/rc") and $(cat "lin-$what/rc")"
    for f in "lin-$what"/pkg*; do
      cmp -s "$f" "exe-$what/${f##*/}" || fail "$what: ${f##*/} differs between kelpak and kelpak.exe"
    done
    [[ $(ls "exe-$what" | grep -c '^pkg') == $(ls "lin-$what" | grep -c '^pkg') ]] || fail "$what: not the same files"
  done
  [[ $(ls exe-volumes | grep -c '^pkg') -ge 3 ]] || fail "volumes: fewer than three"
  ;;

installers)
  make_tree in
  make_tree win windows
  make_icon icon.ico
  win a --sfx setup.exe win
  expect 0 "a --sfx"
  lin l setup.exe
  printed "kelpak l of the Windows installer" "Windows"
  win t setup.exe
  expect 0 "kelpak.exe t of its Windows installer"
  # The Windows installer installs the tree, run by the 32-bit Wine where
  # this machine has one (the module is a 32-bit program), in a display and
  # a Wine session of its own: its run goes through its dialog even when the
  # dialog is not shown.
  if command -v xvfb-run >/dev/null && wine --version >/dev/null 2>&1 && [[ -e /usr/lib/wine/wine ]]; then
    WINEPREFIX=$dir/prefix32 xvfb-run -a wine ./setup.exe /S "/D=Z:${dir//\//\\}\\winstalled" >out.txt 2>err.txt
    rc=$?
    WINEPREFIX=$dir/prefix32 wineserver -k
    expect 0 "the Windows installer made by kelpak.exe, under 32-bit Wine"
    same_tree win winstalled/win "the Windows installer made by kelpak.exe"
  else
    echo "no 32-bit Wine here: the Windows installer is not run"
  fi
  win a --sfx --icon icon.ico icon.exe win
  expect 0 "a --sfx --icon"
  lin t icon.exe
  expect 0 "kelpak t of the installer with an icon"
  win a --sfx=linux setup.run in
  expect 0 "a --sfx=linux"
  # Windows has no execute bit to give: the file is made a program here.
  chmod +x setup.run
  ./setup.run --yes --target installed >out.txt 2>err.txt
  rc=$?
  expect 0 "the Linux installer made by kelpak.exe"
  same_tree in installed/in "the Linux installer made by kelpak.exe"
  ;;

passwords)
  make_tree in
  printf 'sesame\n' >pw
  printf 'wrong\n' >bad
  win a --password-file pw e.kel in
  expect 0 "a --password-file"
  win l e.kel
  printed "l of an encrypted archive" ".E.."
  win t e.kel
  expect 2 "t without a password"
  grep -q 'password' err.txt || fail "t without a password: no word of it"
  win t --password-file pw e.kel
  expect 0 "t --password-file"
  win x --password-file pw -o good e.kel
  expect 0 "x --password-file"
  same_tree in good/in "x --password-file"
  win x --password-file bad -o wrong e.kel
  expect 1 "x with the wrong password"
  # (an empty file has nothing to decrypt: it comes out)
  [[ -z $(find wrong -type f -size +0 2>/dev/null) ]] || fail "x with the wrong password left files"
  lin x --password-file pw -o linux e.kel
  expect 0 "kelpak x of kelpak.exe's encrypted archive"
  same_tree in linux/in "kelpak x of kelpak.exe's encrypted archive"
  lin a -m5 -s --password-file pw le.kel in
  win x --password-file pw -o fromlinux le.kel
  expect 0 "kelpak.exe x of kelpak's encrypted archive"
  same_tree in fromlinux/in "kelpak.exe x of kelpak's encrypted archive"
  ;;

volumes)
  make_tree in
  win a -m0 -v 30k v.kel in
  expect 0 "a -v 30k"
  [[ -f v.kel && -f v.k00 && -f v.k01 ]] || fail "a -v 30k: volumes $(ls)"
  win l v.kel
  printed "l of volumes" "$(ls v.k* | wc -l) volumes"
  lin t v.kel
  expect 0 "kelpak t of kelpak.exe's volumes"
  win x -o out v.kel
  expect 0 "x of volumes"
  same_tree in out/in "x of volumes"
  lin a -m0 -v 25k lv.kel in
  win t lv.kel
  expect 0 "kelpak.exe t of kelpak's volumes"
  win x -o fromlinux lv.kel
  expect 0 "kelpak.exe x of kelpak's volumes"
  same_tree in fromlinux/in "kelpak.exe x of kelpak's volumes"
  # A missing volume is named.
  rm lv.k01
  win t lv.kel
  expect 1 "t with a volume missing"
  grep -q 'lv.k01' err.txt out.txt || fail "t with a volume missing: lv.k01 not named"
  ;;

same)
  # kelpak and kelpak.exe x of the same damaged archive print the same lines
  # (kelpak.exe's line ends aside), end with the same status and leave the
  # same files (none: the seal refuses the archive before anything is
  # made): a flipped byte in one entry's data, and volumes whose last one
  # is cut short.
  make_tree in
  lin a -m0 flipped.kel in
  offset=$(grep -abo hello flipped.kel | head -1 | cut -d: -f1)
  printf 'J' | dd of=flipped.kel bs=1 seek="$offset" conv=notrunc status=none
  lin a -m3 -v 30k cut.kel in
  last=$(ls cut.k[0-9]* | sort | tail -1)
  truncate -s -1000 "$last"
  for archive in flipped.kel cut.kel; do
    lin x -o "lin-$archive" "$archive"
    lrc=$rc
    tr -d '\r' <out.txt >lin-out.txt
    tr -d '\r' <err.txt >lin-err.txt
    win x -o "win-$archive" "$archive"
    tr -d '\r' <out.txt >win-out.txt
    tr -d '\r' <err.txt >win-err.txt
    [[ $lrc == 1 && $rc == 1 ]] || fail "x $archive: exit status $lrc (kelpak) and $rc (kelpak.exe), expected 1"
    grep -q 'is damaged (.*): download it again' lin-err.txt || fail "x $archive: no damage named"
    for stream in out err; do
      if ! cmp -s "lin-$stream.txt" "win-$stream.txt"; then
        fail "x $archive: kelpak and kelpak.exe differ on std$stream"
        diff "lin-$stream.txt" "win-$stream.txt" | sed 's/^/  | /'
      fi
    done
    [[ ! -e "lin-$archive" && ! -e "win-$archive" ]] || fail "x $archive: an output folder was made"
  done
  ;;

interrupt)
  # Ctrl-C while a volume is being written (Wine hands SIGINT on to the
  # program as the console's Ctrl-C) removes it: nothing is left behind.
  head -c 30000000 /dev/urandom >big.bin
  "$wine" "$KELPAK_EXE" a -m5 -j1 big.kel big.bin >out.txt 2>err.txt &
  pid=$!
  for ((i = 0; i < 300; ++i)); do
    compgen -G '.big.kel.kelpak-*' >/dev/null && break
    sleep 0.1
  done
  compgen -G '.big.kel.kelpak-*' >/dev/null || fail "no volume being written to interrupt"
  kill -INT "$pid"
  wait "$pid"
  rc=$?
  [[ $rc != 0 ]] || fail "interrupted, kelpak.exe still ended with 0"
  left=$(ls -A | grep -v -e '^big.bin$' -e '^out.txt$' -e '^err.txt$')
  [[ -z $left ]] || fail "left behind after Ctrl-C: $left"
  ;;

*)
  echo "unknown group $group"
  exit 2
  ;;
esac

if ((failures > 0)); then
  echo "$group: $failures failed"
  exit 1
fi
echo "$group: all passed"

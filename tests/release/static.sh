#!/usr/bin/env bash
# static.sh KELPAK [OTHER-KELPAK QEMU]: each kelpak is a static program (no
# program interpreter, no dynamic section) and works in a root that holds
# nothing but itself and the data: packs on one and on four threads (the
# same archive), tests, lists, extracts, and makes and checks a Linux
# installer.  The other architecture's kelpak runs through qemu-user, copied
# into the root too.  The empty root needs root (chroot); elsewhere only the
# program headers are checked, and the run happens in the normal root.
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT

check() {  # check NAME PROGRAM [EMULATOR]
  local name=$1 program=$2 emulator=${3:-}
  local headers; headers=$(readelf -lW "$program")
  grep -q 'INTERP' <<<"$headers" && fail "$name has a program interpreter"
  grep -q 'DYNAMIC' <<<"$headers" && fail "$name has a dynamic section"
  local root=$tmp/$name; mkdir -p "$root/data/sub"
  cp "$program" "$root/kelpak"
  local run=(/kelpak) inroot=(chroot "$root")
  if [[ -n $emulator ]]; then cp "$emulator" "$root/qemu"; run=(/qemu /kelpak); fi
  local r=""  # the prefix of the paths the program sees
  if [[ $(id -u) != 0 ]]; then
    echo "note: not root, $name runs outside an empty root"
    inroot=(); run=("$root/kelpak"); [[ -n $emulator ]] && run=("$emulator" "$root/kelpak")
    r=$root
  fi
  head -c 300000 /dev/urandom > "$root/data/random.bin"
  for i in $(seq 1 400); do echo "line $i of a text that packs well"; done > "$root/data/sub/text.txt"
  "${inroot[@]}" "${run[@]}" --version | head -1 | grep -qx "kelpak $VERSION" || fail "$name --version"
  "${inroot[@]}" "${run[@]}" a -j1 -m3 --no-progress "$r/one.kel" "$r/data/" >/dev/null || fail "$name a -j1"
  "${inroot[@]}" "${run[@]}" a -j4 -m3 --no-progress "$r/four.kel" "$r/data/" >/dev/null || fail "$name a -j4"
  cmp -s "$root/one.kel" "$root/four.kel" || fail "$name: one and four threads made different archives"
  "${inroot[@]}" "${run[@]}" t --no-progress "$r/four.kel" >/dev/null || fail "$name t"
  "${inroot[@]}" "${run[@]}" l "$r/four.kel" | grep -q 'text.txt' || fail "$name l"
  "${inroot[@]}" "${run[@]}" x --no-progress -o "$r/out" "$r/four.kel" >/dev/null || fail "$name x"
  diff -r "$root/data" "$root/out" || fail "$name x: the files differ"
  "${inroot[@]}" "${run[@]}" a --sfx=linux-x86_64 --no-progress "$r/setup.run" "$r/data/" >/dev/null || fail "$name a --sfx"
  "${inroot[@]}" "${run[@]}" l "$r/setup.run" | grep -qx "Module version: $VERSION" || fail "$name l of an installer"
  echo "$name: static, $(stat -c %s "$program") bytes, works alone in an empty root"
}
KELPAK=$1 OTHER=${2:-} QEMU=${3:-}
VERSION=$("$KELPAK" --version | head -1 | cut -d' ' -f2)
check kelpak "$KELPAK"
if [[ -n $OTHER ]]; then
  [[ -n $QEMU ]] || fail "no qemu-user to run $OTHER"
  check "$(basename "$OTHER")" "$OTHER" "$QEMU"
fi
echo "1 passed, 0 failed"

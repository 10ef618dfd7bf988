#!/usr/bin/env bash
# The layer rule: a file may include files of its own folder and of the
# folders below it, never of a folder above it.  Includes are written from
# the top of the tree ("sfx/services/services.h"); an include without a folder
# is a file beside the includer or a generated one.
#
#   scripts/check-layers.sh [TREE]    (default: the tree holding this script)
#
# Prints every include that goes upward and fails; runs in ctest as the
# test "layers".
set -u
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}

# The folders, bottom to top (as in README.md); folders on one line share a
# level.  Three wings: lib/ (what both programs link), sfx/ (the module) and
# kelpak/ (the archiver), then tools/; a wing never includes a wing above
# it.  sfx/platform/ itself holds only the table of operations: the portable
# code calls the layers through it, and the layers call the front end back
# through it.  kelpak/sys/ is the archiver's one system layer (its header;
# posix/ and win32/ are its two sides, which call the command line back only
# through ArchiverMain).
order=(
  "lib/common"
  "lib/names"
  "lib/format"
  "lib/crypt"
  "lib/decode"
  "sfx/platform"
  "sfx/services"
  "sfx/walk"
  "sfx/extract"
  "sfx/front"
  "sfx/resources"
  "sfx/platform/posix sfx/platform/win32 sfx/platform/memory"
  "kelpak/encode"
  "kelpak/pe"
  "kelpak/sys"
  "kelpak/sys/posix kelpak/sys/win32"
  "kelpak/names"
  "kelpak/read"
  "kelpak/write"
  "kelpak/cli"
  "tools"
  "tests fuzz bench"
)
declare -A level
for i in "${!order[@]}"; do
  for dir in ${order[$i]}; do level[$dir]=$i; done
done

# Sets folder to the listed folder that holds path $1 (its longest listed
# prefix), or to nothing.
folder_of() {
  folder=$1
  while [[ $folder == */* ]]; do
    folder=${folder%/*}
    [[ -n ${level[$folder]+set} ]] && return
  done
  folder=
}

status=0
fail() {
  echo "$1"
  status=1
}

cd "$root" || exit 2
while IFS= read -r file; do
  file=${file#./}
  folder_of "$file"
  from=$folder
  if [[ -z $from ]]; then
    fail "$file: its folder is not in the order of scripts/check-layers.sh"
    continue
  fi
  while IFS=: read -r line target; do
    [[ $target == */* ]] || continue
    if [[ $target == ../* || $target == ./* ]]; then
      fail "$file:$line: includes $target: write includes from the top of the tree"
      continue
    fi
    folder_of "$target"
    to=$folder
    if [[ -z $to ]]; then
      fail "$file:$line: includes $target, whose folder is not in the order"
    elif [[ ${to%%/*} != "${from%%/*}" ]] && ((level[$to] > level[$from])); then
      fail "$file:$line: includes $target, but the ${to%%/*}/ wing is above ${from%%/*}/"
    elif ((level[$to] > level[$from])); then
      fail "$file:$line: includes $target, but $to/ is above $from/"
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
           sed 's/^\([0-9]*\):[^"]*"\([^"]*\)".*/\1:\2/')
# Hidden folders and build trees (a folder with a CMakeCache.txt) are not
# sources; tests, fuzz and bench may include anything.
done < <(find . -path './.*' -prune -o -path ./tests -prune -o -path ./fuzz -prune -o -path ./bench -prune \
           -o -type d -exec test -e '{}/CMakeCache.txt' ';' -prune \
           -o -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' -o -name '*.rc' \) -print |
         sort)
exit $status

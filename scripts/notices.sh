#!/usr/bin/env bash
# The licence texts of the libraries built into kelpak and the modules, as
# Debian ships them on the build machine, into licenses/ (NOTICES.md
# says which program holds which):
#   musl.txt         musl, in the Linux modules          (package musl)
#   glibc.txt        the GNU C library, in kelpak         (package libc6)
#   gcc-runtime.txt  libstdc++ and libgcc, with the GCC
#                    Runtime Library Exception            (package libgcc-s1)
#   mingw-w64.txt    the mingw-w64 runtime and winpthreads,
#                    in the Windows programs              (package mingw-w64-common)
#   LGPL-2.1.txt, GPL-2.txt, GPL-3.txt   the licences those files name
#                    by their place in /usr/share/common-licenses
#
#   scripts/notices.sh          copies them (after scripts/deps.sh)
#   scripts/notices.sh --check  fails when a copy differs from the machine's
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dest=$top/licenses
check=0
[[ ${1:-} == --check ]] && check=1
sources=(
  musl.txt:/usr/share/doc/musl/copyright
  glibc.txt:/usr/share/doc/libc6/copyright
  gcc-runtime.txt:/usr/share/doc/libgcc-s1/copyright
  mingw-w64.txt:/usr/share/doc/mingw-w64-common/copyright
  LGPL-2.1.txt:/usr/share/common-licenses/LGPL-2.1
  GPL-2.txt:/usr/share/common-licenses/GPL-2
  GPL-3.txt:/usr/share/common-licenses/GPL-3
)
status=0
for s in "${sources[@]}"; do
  name=${s%%:*} from=${s#*:}
  if [[ ! -f $from ]]; then
    echo "notices: $from is missing (scripts/deps.sh installs its package)" >&2
    status=1
  elif ((check)); then
    cmp -s "$from" "$dest/$name" || { echo "notices: licenses/$name differs from $from: run scripts/notices.sh" >&2; status=1; }
  else
    mkdir -p "$dest"
    cp "$from" "$dest/$name"
  fi
done
exit $status

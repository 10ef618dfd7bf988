#!/usr/bin/env bash
# Makes the release files of this version into release/ (or the folder
# given with -o):
#   kelpak-X.Y.Z-linux-x86_64.tar.gz   kelpak, the modules, the manual pages,
#   kelpak-X.Y.Z-linux-aarch64.tar.gz  the completions and the docs, laid out
#                                      as an installation (bin/, share/)
#   kelpak_X.Y.Z_amd64.deb             the same for Debian and Ubuntu (/usr)
#   kelpak-X.Y.Z-windows-x86_64.zip    kelpak.exe, the modules as files and
#                                      the docs, in one folder
#   SHA256SUMS                         the sums of all of them
# Everything is built twice, in two folders of its own, and the two sets of
# files must be the same bytes: the script fails otherwise.  The times in the
# archives are those of the last commit (SOURCE_DATE_EPOCH), owners are root.
#
#   scripts/release.sh [-o DIR] [--once]
# --once builds a single time and skips the comparison (for trying things).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
out=$top/release
twice=1
while (($#)); do
  case $1 in
    -o) out=$(realpath -m "$2"); shift 2 ;;
    --once) twice=0; shift ;;
    *) echo "usage: scripts/release.sh [-o DIR] [--once]" >&2; exit 2 ;;
  esac
done
# The release is made on x86-64: kelpak and the .deb for it natively, the
# aarch64 kelpak with the cross compiler.
[[ $(uname -m) == x86_64 ]] || { echo "scripts/release.sh runs on an x86-64 machine" >&2; exit 2; }
[[ ${KEL_NO_DEPS:-0} == 1 ]] || scripts/deps.sh

version=$(sed -n 's/^project(kelpak VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "no X.Y.Z version in CMakeLists.txt" >&2; exit 1; }
if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || echo 1767225600)
fi
export SOURCE_DATE_EPOCH
export TZ=UTC LC_ALL=C
umask 022

# build FOLDER: a Release build of what the release holds.
build() {
  local dir=$1
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEL_TESTS=OFF >/dev/null
  local targets=(kelpak man_pages)
  # The list is read whole first: grep -q stopping early would end ninja with
  # SIGPIPE, and pipefail would then drop a target that is there.
  local all
  all=$(ninja -C "$dir" -t targets all)
  grep -q '^kelpak_aarch64:' <<<"$all" && targets+=(kelpak_aarch64)
  grep -q '^kelpak_win64:' <<<"$all" && targets+=(kelpak_win64)
  cmake --build "$dir" -j"$(nproc)" --target "${targets[@]}" >/dev/null
  [[ -x $dir/bin/kelpak-aarch64 ]] || { echo "kelpak for aarch64 was not built (scripts/deps.sh installs g++-aarch64-linux-gnu)" >&2; exit 1; }
  [[ -f $dir/kelsfx.exe ]] || { echo "the Windows module was not built (mingw-w64 is missing)" >&2; exit 1; }
  [[ -f $dir/bin/kelpak.exe ]] || { echo "kelpak.exe was not built (scripts/deps.sh installs g++-mingw-w64-x86-64-posix)" >&2; exit 1; }
}

# normalize TREE: the same modes and times whatever the checkout had.
normalize() {
  find "$1" -type d -exec chmod 755 {} +
  find "$1" -type f -exec chmod go-w,a+r {} +
  find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

# tarball TREE-PARENT NAME FILE
tarball() {
  tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --clamp-mtime --owner=0 --group=0 --numeric-owner \
      --format=gnu -C "$1" -cf - "$2" | gzip -9n > "$3"
}

# package BUILD DEST: the release files made from one build.
package() {
  local b=$1 dest=$2 stage
  stage=$(mktemp -d)
  rm -rf "$dest"; mkdir -p "$dest"
  # The installation as cmake --install lays it out, with the programs
  # stripped; the aarch64 tree differs in bin/kelpak only.
  local x86=$stage/kelpak-$version-linux-x86_64 arm=$stage/kelpak-$version-linux-aarch64
  cmake --install "$b" --prefix "$x86" --strip >/dev/null
  cp -a "$x86" "$arm"
  aarch64-linux-gnu-strip -o "$arm/bin/kelpak" "$b/bin/kelpak-aarch64"
  for t in "$x86" "$arm"; do
    normalize "$t"
    tarball "$stage" "$(basename "$t")" "$dest/$(basename "$t").tar.gz"
  done

  # The Debian package: the x86-64 installation below /usr, the manual pages
  # gzipped, the copyright file where Debian keeps it.
  local deb=$stage/deb
  mkdir -p "$deb/DEBIAN" "$deb/usr/share/zsh"
  cp -a "$x86/bin" "$deb/usr/"
  cp -a "$x86/share/kelpak" "$x86/share/man" "$x86/share/doc" "$x86/share/bash-completion" "$deb/usr/share/"
  cp -a "$x86/share/zsh/vendor-completions" "$deb/usr/share/zsh/"
  gzip -9n "$deb"/usr/share/man/man1/*.1
  printf 'Kelpak %s\n\nThe programs, modules and manuals of Kelpak, built from its sources.\n' "$version" \
    > "$deb/usr/share/doc/kelpak/copyright"
  local size
  size=$(du -sk --apparent-size "$deb/usr" | cut -f1)
  cat > "$deb/DEBIAN/control" <<EOF
Package: kelpak
Version: $version
Architecture: amd64
Maintainer: Kelpak developers <kelpak@example.org>
Installed-Size: $size
Section: utils
Priority: optional
Description: self-extracting archives for Windows and Linux
 kelpak packs a folder into a Kel archive or into a one-file installer:
 a Windows program (kelsfx.exe) or a static Linux program (kelsfx, for
 x86-64 and aarch64) with the archive appended, which extracts itself with
 every file's CRC checked and may run a setup command afterwards.
 kelpak also lists, tests and extracts Kel archives.
EOF
  normalize "$deb"
  dpkg-deb --root-owner-group -Zgzip -z9 --build "$deb" "$dest/kelpak_${version}_amd64.deb" >/dev/null

  # The Windows archive: kelpak.exe (stripped as linked), the modules as
  # files of their own in modules/ (the same bytes as those built into
  # kelpak.exe, for publishers who inspect or sign them) and the docs;
  # names sorted, times and modes fixed, no extra fields, so that two
  # builds give the same bytes.
  local win=$stage/kelpak-$version-windows-x86_64
  mkdir -p "$win/modules"
  cp "$b/bin/kelpak.exe" "$win/"
  cp "$x86"/share/kelpak/modules/* "$win/modules/"
  cp README.md "$win/README.md"
  cp docs/kelpak.md docs/kelsfx.md "$win/"
  normalize "$win"
  (cd "$stage" && find "$(basename "$win")" | LC_ALL=C sort |
     TZ=UTC zip -q -X -9 -D "$dest/$(basename "$win").zip" -@)

  (cd "$dest" && sha256sum -- *.tar.gz *.deb *.zip > SHA256SUMS)
  rm -rf "$stage"
}

work=$top/build-release
rm -rf "$work"
build "$work/1"
package "$work/1" "$work/out-1"
if ((twice)); then
  build "$work/2"
  package "$work/2" "$work/out-2"
  if ! diff -r "$work/out-1" "$work/out-2" >/dev/null; then
    echo "the two builds differ:" >&2
    (cd "$work" && diff out-1/SHA256SUMS out-2/SHA256SUMS) >&2 || true
    exit 1
  fi
fi
rm -rf "$out"; mkdir -p "$out"
cp -a "$work/out-1/." "$out/"
echo "release $version in $out$( ((twice)) && echo ", built twice, the same bytes"):"
(cd "$out" && for f in *; do printf '  %10d  %s\n' "$(stat -c %s "$f")" "$f"; done)

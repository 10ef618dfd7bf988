#!/usr/bin/env bash
# Makes the release files of this version into release/ (or the folder
# given with -o):
#   kelpak-X.Y.Z-linux-x86_64.tar.gz   kelpak, the modules, the manual pages,
#   kelpak-X.Y.Z-linux-aarch64.tar.gz  the completions and the docs, laid out
#                                      as an installation (bin/, lib/, share/)
#   kelpak_X.Y.Z_amd64.deb             the same for Debian and Ubuntu (/usr),
#   kelpak_X.Y.Z_arm64.deb             one package per architecture
#   kelpak-X.Y.Z-windows-x86_64.zip    kelpak.exe, the modules as files and
#                                      the docs, in one folder
#   SHA256SUMS                         the sums of all of them
# Every one holds LICENSE, NOTICES.md and the licence texts of the libraries
# built in (licenses/).
#
# The files are made from the main build (build/, the folder README.md's
# build command makes; --main names another), which is brought up to date
# first.  One more build from scratch in a folder of its own
# (build-release/) must give the same bytes: the script fails otherwise.
# The times in the archives are those of the last commit
# (SOURCE_DATE_EPOCH), owners are root.
#
#   scripts/release.sh [-o DIR] [--main BUILD] [--once]
# --once skips the second build and the comparison (for trying things).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
out=$top/release
main=$top/build
twice=1
while (($#)); do
  case $1 in
    -o) out=$(realpath -m "$2"); shift 2 ;;
    --main) main=$(realpath -m "$2"); shift 2 ;;
    --once) twice=0; shift ;;
    *) echo "usage: scripts/release.sh [-o DIR] [--main BUILD] [--once]" >&2; exit 2 ;;
  esac
done
# The release is made on x86-64: kelpak and the .deb for it natively, the
# aarch64 kelpak with the cross compiler.
[[ $(uname -m) == x86_64 ]] || { echo "scripts/release.sh runs on an x86-64 machine" >&2; exit 2; }
[[ ${KEL_NO_DEPS:-0} == 1 ]] || scripts/deps.sh

version=$(sed -n 's/^project(kelpak VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "no X.Y.Z version in CMakeLists.txt" >&2; exit 1; }
# The changelog's newest entry is this version's.
[[ $(head -1 dist/changelog) == "kelpak ($version) "* ]] || { echo "dist/changelog has no entry for $version at its top" >&2; exit 1; }
scripts/notices.sh --check || { echo "the licence texts in licenses/ are not those of this machine's libraries" >&2; exit 1; }
if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || echo 1767225600)
fi
export SOURCE_DATE_EPOCH
export TZ=UTC LC_ALL=C
umask 022

# pe_stamp FILE: the time in a Windows program's header (its link time).
pe_stamp() {
  local pe
  pe=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
  od -An -tu4 -j$((pe + 8)) -N4 "$1" | tr -d ' '
}

# build FOLDER [CMAKE-OPTIONS...]: a Release build of what the release
# holds.  A folder configured already (the main build) keeps its options.
build() {
  local dir=$1; shift
  if [[ -f $dir/CMakeCache.txt ]]; then
    local cache; cache=$(cat "$dir/CMakeCache.txt")
    grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' <<<"$cache" && grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' <<<"$cache" &&
      ! grep -qx 'KEL_SANITIZE:BOOL=ON' <<<"$cache" ||
      { echo "$dir is not a Ninja Release build without sanitizers: name another with --main" >&2; exit 2; }
  else
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
  fi
  local targets=(kelpak man_pages)
  # The list is read whole first: grep -q stopping early would end ninja with
  # SIGPIPE, and pipefail would then drop a target that is there.
  local all
  all=$(ninja -C "$dir" -t targets all)
  grep -q '^kelpak_aarch64:' <<<"$all" && targets+=(kelpak_aarch64)
  grep -q '^kelpak_win64:' <<<"$all" && targets+=(kelpak_win64)
  cmake --build "$dir" -j"$(nproc)" --target "${targets[@]}" >/dev/null
  # The linker stamps the Windows module's header with SOURCE_DATE_EPOCH; a
  # module linked without it (the main build as the tests made it) or at
  # another commit is linked again, and the kelpaks that carry it with it.
  if [[ -f $dir/kelsfx.exe && $(pe_stamp "$dir/kelsfx.exe") != $((SOURCE_DATE_EPOCH & 0xFFFFFFFF)) ]]; then
    rm -f "$dir/win32/kelsfx.exe" "$dir/kelsfx.exe"
    cmake --build "$dir" -j"$(nproc)" --target "${targets[@]}" >/dev/null
    [[ $(pe_stamp "$dir/kelsfx.exe") == $((SOURCE_DATE_EPOCH & 0xFFFFFFFF)) ]] ||
      { echo "$dir/kelsfx.exe is not stamped with SOURCE_DATE_EPOCH" >&2; exit 1; }
  fi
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

# The Debian packages whose libraries the programs link, with the versions
# on this machine: the exact sources of what is built in (NOTICES.md).
built_with() {
  echo "The libraries built into Kelpak $version come from these Debian packages"
  echo "(package, architecture, version, source package and its version):"
  echo
  dpkg-query -W -f '${Package} ${Architecture} ${Version} ${source:Package} ${source:Version}\n' \
    musl-dev:amd64 musl-dev:arm64 libc6-dev:amd64 libc6-dev-arm64-cross libstdc++-12-dev:amd64 \
    libstdc++-12-dev-arm64-cross libgcc-12-dev:amd64 libgcc-12-dev-arm64-cross mingw-w64-x86-64-dev \
    mingw-w64-i686-dev gcc-mingw-w64-x86-64-posix-runtime gcc-mingw-w64-i686-win32-runtime 2>/dev/null |
    LC_ALL=C sort
}

# debian TREE ARCH DEST: the installation TREE (bin/kelpak for ARCH) as a
# Debian package below /usr: the manual pages and the changelog gzipped, the
# copyright file in Debian's machine-readable format, lintian's overrides.
debian() {
  local tree=$1 arch=$2 dest=$3
  local deb=$stage/deb-$arch doc=$stage/deb-$arch/usr/share/doc/kelpak
  mkdir -p "$deb/DEBIAN" "$deb/usr/share/zsh" "$deb/usr/share/lintian/overrides"
  cp -a "$tree/bin" "$tree/lib" "$deb/usr/"
  cp -a "$tree/share/man" "$tree/share/doc" "$tree/share/bash-completion" "$deb/usr/share/"
  cp -a "$tree/share/zsh/vendor-completions" "$deb/usr/share/zsh/"
  gzip -9n "$deb"/usr/share/man/man1/*.1
  gzip -9n "$doc/changelog"
  # The licence is in the copyright file, where Debian keeps it.
  rm "$doc/LICENSE"
  cp dist/debian/copyright "$doc/copyright"
  cp dist/debian/lintian-overrides "$deb/usr/share/lintian/overrides/kelpak"
  local size
  size=$(du -sk --apparent-size "$deb/usr" | cut -f1)
  cat > "$deb/DEBIAN/control" <<EOF2
Package: kelpak
Version: $version
Architecture: $arch
Maintainer: The Kelpak developers <kelpak@example.org>
Installed-Size: $size
Section: utils
Priority: optional
Description: self-extracting archives for Windows and Linux
 kelpak packs a folder into a Kel archive or into a one-file installer:
 a Windows program (kelsfx.exe) or a static Linux program (kelsfx, for
 x86-64 and aarch64) with the archive appended, which extracts itself with
 every file's CRC checked and may run a setup command afterwards.
 kelpak also lists, tests and extracts Kel archives.
EOF2
  normalize "$deb"
  (cd "$deb" && find usr -type f | LC_ALL=C sort | xargs md5sum > DEBIAN/md5sums)
  chmod 644 "$deb/DEBIAN/md5sums"
  touch -h -d "@$SOURCE_DATE_EPOCH" "$deb/DEBIAN/md5sums"
  dpkg-deb --root-owner-group -Zgzip -z9 --build "$deb" "$dest/kelpak_${version}_$arch.deb" >/dev/null
}

# package BUILD DEST: the release files made from one build.
package() {
  local b=$1 dest=$2
  stage=$(mktemp -d)
  rm -rf "$dest"; mkdir -p "$dest"
  # The installation as cmake --install lays it out, with the programs
  # stripped; the aarch64 tree differs in bin/kelpak only.
  local x86=$stage/kelpak-$version-linux-x86_64 arm=$stage/kelpak-$version-linux-aarch64
  cmake --install "$b" --prefix "$x86" --strip >/dev/null
  built_with > "$x86/share/doc/kelpak/built-with.txt"
  cp -a "$x86" "$arm"
  aarch64-linux-gnu-strip -o "$arm/bin/kelpak" "$b/bin/kelpak-aarch64"
  for t in "$x86" "$arm"; do
    normalize "$t"
    tarball "$stage" "$(basename "$t")" "$dest/$(basename "$t").tar.gz"
  done
  debian "$x86" amd64 "$dest"
  debian "$arm" arm64 "$dest"

  # The Windows archive: kelpak.exe (stripped as linked), the modules as
  # files of their own in modules/ (the same bytes as those built into
  # kelpak.exe, for publishers who inspect or sign them) and the docs with
  # the licence and the notices; names sorted, times and modes fixed, no
  # extra fields, so that two builds give the same bytes.
  local win=$stage/kelpak-$version-windows-x86_64
  mkdir -p "$win/modules"
  cp "$b/bin/kelpak.exe" "$win/"
  cp "$x86"/lib/kelpak/modules/* "$win/modules/"
  cp -a "$x86/share/doc/kelpak/." "$win/"
  normalize "$win"
  (cd "$stage" && find "$(basename "$win")" | LC_ALL=C sort |
     TZ=UTC zip -q -X -9 -D "$dest/$(basename "$win").zip" -@)

  (cd "$dest" && sha256sum -- *.tar.gz *.deb *.zip > SHA256SUMS)
  rm -rf "$stage"
}

# The release files come from the main build; the check builds everything
# once more from scratch in a folder of its own, without the tests.
work=$top/build-release
rm -rf "$work"
build "$main"
package "$main" "$work/out-main"
if ((twice)); then
  build "$work/check" -DKEL_TESTS=OFF
  package "$work/check" "$work/out-check"
  if ! diff -r "$work/out-main" "$work/out-check" >/dev/null; then
    echo "the main build and the one in $work/check differ:" >&2
    (cd "$work" && diff out-main/SHA256SUMS out-check/SHA256SUMS) >&2 || true
    exit 1
  fi
fi
rm -rf "$out"; mkdir -p "$out"
cp -a "$work/out-main/." "$out/"
echo "release $version in $out$( ((twice)) && echo ", from $main and the same bytes from a second build"):"
(cd "$out" && for f in *; do printf '  %10d  %s\n' "$(stat -c %s "$f")" "$f"; done)

#!/usr/bin/env bash
# package.sh SOURCE BUILD VERSION: scripts/release.sh makes the release
# files from BUILD (the build ctest runs in) and builds everything once more
# to compare the bytes; then the files are checked: the sums; each archive's
# layout and programs; the licence and the notices in every one of them;
# both .deb files by lintian (no error, no warning; every override has its
# reason); the arm64 .deb unpacked and its kelpak run through
# qemu-user; and the amd64 .deb installed with apt-get, used (man kelpak,
# kelpak --version, an installer made and run) and removed again.  The
# installing needs root (apt-get).
set -euo pipefail
src=$1 build=$2 version=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
tmp=$(mktemp -d)
cleanup() {
  if [[ -n ${installed:-} ]]; then apt-get remove -y -q kelpak >/dev/null 2>&1 || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
out=$tmp/release
# KEL_RELEASE_FILES names release files made already (for trying the checks).
if [[ -n ${KEL_RELEASE_FILES:-} ]]; then
  cp -a "$KEL_RELEASE_FILES" "$out"
else
  KEL_NO_DEPS=1 "$src/scripts/release.sh" -o "$out" --main "$build" || fail "scripts/release.sh"
fi

names=("kelpak-$version-linux-x86_64.tar.gz" "kelpak-$version-linux-aarch64.tar.gz" "kelpak_${version}_amd64.deb"
       "kelpak_${version}_arm64.deb" "kelpak-$version-windows-x86_64.zip")
for f in "${names[@]}" SHA256SUMS; do [[ -f $out/$f ]] || fail "no $f"; done
(cd "$out" && sha256sum --quiet -c SHA256SUMS) || fail "the sums do not match"
[[ $(wc -l < "$out/SHA256SUMS") == "${#names[@]}" ]] || fail "SHA256SUMS should name the ${#names[@]} files"

# notices WHAT DOC: the licence and the notices in the folder DOC of an
# unpacked release file: the MIT licence (as LICENSE, or in the Debian
# copyright file), NOTICES.md naming each library built in, and the licence
# texts it links.
notices() {
  local what=$1 doc=$2
  if [[ -f $doc/LICENSE ]]; then
    grep -q '^Copyright (c) 2026 The Kelpak developers$' "$doc/LICENSE" && grep -q '^MIT License$' "$doc/LICENSE" ||
      fail "$what: LICENSE is not Kelpak's MIT licence"
  else
    grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' "$doc/copyright" ||
      fail "$what: no LICENSE and no machine-readable copyright file"
    grep -q '^Copyright: 2026 The Kelpak developers$' "$doc/copyright" && grep -q '^License: Expat$' "$doc/copyright" ||
      fail "$what: the copyright file does not name Kelpak's MIT (Expat) licence"
  fi
  [[ -f $doc/NOTICES.md ]] || fail "$what has no NOTICES.md"
  for lib in musl 'GNU C library' libstdc++ libgcc mingw-w64 winpthreads 'GCC Runtime Library Exception' 'no licence terms'; do
    grep -q "$lib" "$doc/NOTICES.md" || fail "$what: NOTICES.md does not name $lib"
  done
  for f in musl glibc gcc-runtime mingw-w64 LGPL-2.1 GPL-2 GPL-3; do
    cmp -s "$doc/licenses/$f.txt" "$src/licenses/$f.txt" || fail "$what: licenses/$f.txt is missing or not the tree's"
  done
  [[ -f $doc/built-with.txt ]] && grep -q '^libc6-dev amd64 ' "$doc/built-with.txt" ||
    fail "$what: built-with.txt does not name the C library's package"
}

# The Windows archive: kelpak.exe for 64-bit Windows and the modules beside it.
w=kelpak-$version-windows-x86_64
mkdir -p "$tmp/windows" && (cd "$tmp/windows" && unzip -q "$out/$w.zip") || fail "$w.zip does not unpack"
for f in kelpak.exe modules/kelsfx.exe modules/kelsfx-x86_64 modules/kelsfx-aarch64 docs/kelpak.md README.md changelog; do
  [[ -f $tmp/windows/$w/$f ]] || fail "$w.zip lacks $f"
done
notices "$w.zip" "$tmp/windows/$w"
info=$(file -b "$tmp/windows/$w/kelpak.exe")
[[ $info == *"PE32+"*"x86-64"* ]] || fail "$w/kelpak.exe: $info"

for arch in x86_64 aarch64; do
  t=kelpak-$version-linux-$arch
  listing=$(tar -tvzf "$out/$t.tar.gz")
  for f in bin/kelpak lib/kelpak/modules/kelsfx-x86_64 lib/kelpak/modules/kelsfx-aarch64 lib/kelpak/modules/kelsfx.exe \
           share/man/man1/kelpak.1 share/man/man1/kelsfx.1 share/bash-completion/completions/kelpak share/doc/kelpak/README.md \
           share/doc/kelpak/changelog; do
    grep -q " $t/$f\$" <<<"$listing" || fail "$t.tar.gz lacks $f"
  done
  grep -qv ' 0/0 ' <<<"$listing" && fail "$t.tar.gz has files not owned by root"
  mkdir -p "$tmp/$arch" && tar -xzf "$out/$t.tar.gz" -C "$tmp/$arch"
  info=$(file -b "$tmp/$arch/$t/bin/kelpak")
  want=$([[ $arch == x86_64 ]] && echo x86-64 || echo aarch64)
  [[ $info == *"$want"*"statically linked"*"stripped"* && $info != *"not stripped"* ]] || fail "$t/bin/kelpak: $info"
  notices "$t.tar.gz" "$tmp/$arch/$t/share/doc/kelpak"
done
"$tmp/x86_64/kelpak-$version-linux-x86_64/bin/kelpak" --version | head -1 | grep -qx "kelpak $version" || fail "the archive's kelpak"

# The Debian packages, one per architecture: their fields and files, the
# notices (the licence in the copyright file), what lintian says, and each
# one's kelpak run from the unpacked package (the arm64 one through
# qemu-user, as the tests run kelpak-aarch64).
for arch in amd64 arm64; do
  deb=kelpak_${version}_$arch.deb
  fields=$(dpkg-deb -f "$out/$deb" Package Version Architecture)
  [[ $fields == $'Package: kelpak\nVersion: '"$version"$'\nArchitecture: '"$arch" ]] || fail "$deb: the fields: $fields"
  contents=$(dpkg-deb -c "$out/$deb")
  for f in usr/bin/kelpak usr/share/man/man1/kelpak.1.gz usr/share/man/man1/kelsfx.1.gz usr/lib/kelpak/modules/kelsfx.exe \
           usr/lib/kelpak/modules/kelsfx-x86_64 usr/lib/kelpak/modules/kelsfx-aarch64 \
           usr/share/bash-completion/completions/kelpak usr/share/doc/kelpak/changelog.gz usr/share/doc/kelpak/copyright; do
    grep -q " \./$f\$" <<<"$contents" || fail "$deb has no /$f"
  done
  root=$tmp/deb-$arch
  dpkg-deb -x "$out/$deb" "$root" || fail "$deb does not unpack"
  notices "$deb" "$root/usr/share/doc/kelpak"
  [[ $(zcat "$root/usr/share/doc/kelpak/changelog.gz" | head -1) == "kelpak ($version) "* ]] || fail "$deb: the changelog does not start at $version"
  run=("$root/usr/bin/kelpak")
  if [[ $arch == arm64 ]]; then
    qemu=$(command -v qemu-aarch64-static) || fail "no qemu-aarch64-static to run the arm64 package's kelpak"
    run=("$qemu" "$root/usr/bin/kelpak")
  fi
  info=$(file -b "$root/usr/bin/kelpak")
  [[ $info == *"$([[ $arch == amd64 ]] && echo x86-64 || echo aarch64)"* ]] || fail "$deb: /usr/bin/kelpak is $info"
  said=$("${run[@]}" --version) || fail "$deb: kelpak --version failed"
  [[ $(head -1 <<<"$said") == "kelpak $version" ]] || fail "$deb: kelpak --version says $(head -1 <<<"$said")"
  grep -q "MIT licence" <<<"$said" || fail "$deb: kelpak --version does not name the licence"
  echo "$deb: $(stat -c %s "$out/$deb") bytes, kelpak --version $([[ $arch == arm64 ]] && echo "through qemu-user ")says kelpak $version"

  # lintian: no error. Each override in the package carries the reason for
  # it on the line before it.
  command -v lintian >/dev/null || fail "lintian is missing (scripts/deps.sh installs it)"
  report=$(lintian --tag-display-limit 0 "$out/$deb" 2>&1) || true
  if grep -q '^[EW]: ' <<<"$report"; then echo "$report" >&2; fail "lintian reports errors or warnings on $deb"; fi
  overrides=$root/usr/share/lintian/overrides/kelpak
  [[ -f $overrides ]] || fail "$deb has no lintian overrides"
  previous=
  while IFS= read -r line; do
    if [[ -n $line && $line != \#* ]]; then
      [[ $previous == \#* ]] || fail "$deb: the lintian override '$line' has no reason above it"
    fi
    previous=$line
  done < "$overrides"
done

if [[ $(id -u) != 0 ]]; then
  echo "note: not root, the package is not installed"
  echo "1 passed, 0 failed"; exit 0
fi
dpkg -s kelpak >/dev/null 2>&1 && fail "a kelpak package is installed already"
DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$out/kelpak_${version}_amd64.deb" >/dev/null || fail "apt-get install"
installed=1
[[ $(command -v kelpak) == /usr/bin/kelpak ]] || fail "kelpak is not /usr/bin/kelpak"
[[ $(kelpak --version | head -1) == "kelpak $version" ]] || fail "the installed kelpak's version"
page=$(LC_ALL=C.UTF-8 MANWIDTH=80 man kelpak 2>/dev/null) || fail "man kelpak"
grep -qE "kelpak +- make, list, test and extract" <<<"$page" || fail "man kelpak shows no NAME line"
page=$(LC_ALL=C.UTF-8 MANWIDTH=80 man kelsfx 2>/dev/null) || fail "man kelsfx"
grep -q "^SWITCHES" <<<"$page" || fail "man kelsfx shows no SWITCHES"
mkdir -p "$tmp/app/sub" "$tmp/out"; echo one > "$tmp/app/a.txt"; echo two > "$tmp/app/sub/b.txt"
(cd "$tmp" && kelpak a --sfx=linux --no-progress setup.run app/ >/dev/null) || fail "the installed kelpak makes no installer"
(cd "$tmp/out" && ../setup.run --yes --quiet >/dev/null) || fail "the installer does not run"
diff -r "$tmp/app" "$tmp/out" || fail "the installer extracted something else"
(cd "$tmp" && kelpak a --sfx --no-progress setup.exe app/ >/dev/null 2>&1) || fail "no Windows installer from the package"
DEBIAN_FRONTEND=noninteractive apt-get remove -y -q kelpak >/dev/null || fail "apt-get remove"
installed=
[[ ! -e /usr/bin/kelpak && ! -e /usr/share/man/man1/kelpak.1.gz ]] || fail "apt-get remove left files"
echo "1 passed, 0 failed"

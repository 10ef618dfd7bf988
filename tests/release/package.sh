#!/usr/bin/env bash
# package.sh SOURCE VERSION: scripts/release.sh makes the release files,
# building everything twice and comparing the bytes; then the files are
# checked: the sums, each archive's layout and programs, and the .deb is
# installed with apt-get, used (man kelpak, kelpak --version, an installer
# made and run) and removed again.  The .deb part needs root (apt-get).
set -euo pipefail
src=$1 version=$2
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
  KEL_NO_DEPS=1 "$src/scripts/release.sh" -o "$out" || fail "scripts/release.sh"
fi

names=("kelpak-$version-linux-x86_64.tar.gz" "kelpak-$version-linux-aarch64.tar.gz" "kelpak_${version}_amd64.deb"
       "kelpak-$version-windows-x86_64.zip")
for f in "${names[@]}" SHA256SUMS; do [[ -f $out/$f ]] || fail "no $f"; done
(cd "$out" && sha256sum --quiet -c SHA256SUMS) || fail "the sums do not match"
[[ $(wc -l < "$out/SHA256SUMS") == 4 ]] || fail "SHA256SUMS should name the four files"

# The Windows archive: kelpak.exe for 64-bit Windows and the modules beside it.
w=kelpak-$version-windows-x86_64
mkdir -p "$tmp/windows" && (cd "$tmp/windows" && unzip -q "$out/$w.zip") || fail "$w.zip does not unpack"
for f in kelpak.exe modules/kelsfx.exe modules/kelsfx-x86_64 modules/kelsfx-aarch64 kelpak.md README.md; do
  [[ -f $tmp/windows/$w/$f ]] || fail "$w.zip lacks $f"
done
info=$(file -b "$tmp/windows/$w/kelpak.exe")
[[ $info == *"PE32+"*"x86-64"* ]] || fail "$w/kelpak.exe: $info"

for arch in x86_64 aarch64; do
  t=kelpak-$version-linux-$arch
  listing=$(tar -tvzf "$out/$t.tar.gz")
  for f in bin/kelpak share/kelpak/modules/kelsfx-x86_64 share/kelpak/modules/kelsfx-aarch64 share/kelpak/modules/kelsfx.exe \
           share/man/man1/kelpak.1 share/man/man1/kelsfx.1 share/bash-completion/completions/kelpak share/doc/kelpak/README.md; do
    grep -q " $t/$f\$" <<<"$listing" || fail "$t.tar.gz lacks $f"
  done
  grep -qv ' 0/0 ' <<<"$listing" && fail "$t.tar.gz has files not owned by root"
  mkdir -p "$tmp/$arch" && tar -xzf "$out/$t.tar.gz" -C "$tmp/$arch"
  info=$(file -b "$tmp/$arch/$t/bin/kelpak")
  want=$([[ $arch == x86_64 ]] && echo x86-64 || echo aarch64)
  [[ $info == *"$want"*"statically linked"*"stripped"* && $info != *"not stripped"* ]] || fail "$t/bin/kelpak: $info"
done
"$tmp/x86_64/kelpak-$version-linux-x86_64/bin/kelpak" --version | head -1 | grep -qx "kelpak $version" || fail "the archive's kelpak"

fields=$(dpkg-deb -f "$out/kelpak_${version}_amd64.deb" Package Version Architecture)
[[ $fields == $'Package: kelpak\nVersion: '"$version"$'\nArchitecture: amd64' ]] || fail "the package's fields: $fields"
contents=$(dpkg-deb -c "$out/kelpak_${version}_amd64.deb")
for f in usr/bin/kelpak usr/share/man/man1/kelpak.1.gz usr/share/man/man1/kelsfx.1.gz usr/share/kelpak/modules/kelsfx.exe \
         usr/share/bash-completion/completions/kelpak; do
  grep -q " \./$f\$" <<<"$contents" || fail "the package has no /$f"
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

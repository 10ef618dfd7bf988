#!/usr/bin/env bash
# Prints the Sizes section's table of README.md: the programs as the build
# makes them (ls -l build/bin), kelpak as the release files hold it
# (stripped), and the release files, with the commit and the day, so that
# the README's figures say when they were taken.
#
#   scripts/sizes.sh [BUILD [RELEASE]]   (default: build/ and release/)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build} release=${2:-$top/release}
commas() { local n=$1; while [[ $n =~ ^([0-9]+)([0-9]{3}) ]]; do n=${BASH_REMATCH[1]},${BASH_REMATCH[2]}${n#"${BASH_REMATCH[0]}"}; done; echo "$n"; }
bytes() { [[ -e $1 ]] && commas "$(stat -c %s "$1")" || echo "-"; }
version=$(sed -n 's/^project(kelpak VERSION \([0-9.]*\) .*/\1/p' "$top/CMakeLists.txt")
stripped() {  # the size of kelpak stripped, as a release file holds it
  local tmp; tmp=$(mktemp)
  "$1" -o "$tmp" "$2" 2>/dev/null && bytes "$tmp" || echo "-"
  rm -f "$tmp"
}
echo "| file | bytes |"
echo "| --- | ---: |"
echo "| \`kelpak\` (x86-64, as built; stripped in the release files) | $(bytes "$build/bin/kelpak") ($(stripped strip "$build/bin/kelpak")) |"
echo "| \`kelpak-aarch64\` (as built; stripped) | $(bytes "$build/bin/kelpak-aarch64") ($(stripped aarch64-linux-gnu-strip "$build/bin/kelpak-aarch64")) |"
echo "| \`kelpak.exe\` | $(bytes "$build/bin/kelpak.exe") |"
echo "| \`kelsfx\`, the Linux module (x86-64) | $(bytes "$build/bin/kelsfx") |"
echo "| \`kelsfx-aarch64\` | $(bytes "$build/bin/kelsfx-aarch64") |"
echo "| \`kelsfx.exe\`, the Windows module | $(bytes "$build/kelsfx.exe") |"
for f in "kelpak-$version-linux-x86_64.tar.gz" "kelpak-$version-linux-aarch64.tar.gz" "kelpak_${version}_amd64.deb" \
         "kelpak_${version}_arm64.deb" "kelpak-$version-windows-x86_64.zip"; do
  echo "| \`$f\` | $(bytes "$release/$f") |"
done
echo
echo "Made by \`scripts/sizes.sh\` at commit $(git -C "$top" log -1 --format=%h) on $(date -u +%Y-%m-%d), from \`build/\` and the release files \`scripts/release.sh\` made of it."

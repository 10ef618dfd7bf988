#!/usr/bin/env bash
# install.sh BUILD VERSION: cmake --install into an empty prefix lays out
# what a user and a publisher need, and each piece works from there:
#   bin/kelpak                     says its version, makes an installer
#   lib/kelpak/modules/          the modules, the same bytes as the build's
#   share/man/man1/kelpak.1, kelsfx.1   rendered by man -l at 80 columns
#                                  without a warning, with their sections,
#                                  each naming the other
#   share/doc/kelpak/              README.md and every file it links, at the
#                                  place it links it; LICENSE, NOTICES.md and
#                                  the licence texts NOTICES.md links
#   share/bash-completion/completions/kelpak   offers the commands, every
#                                  switch kelpak --help lists, values, files
#   share/zsh/vendor-completions/_kelpak, share/doc/kelpak/
set -euo pipefail
build=$1 version=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
p=$tmp/prefix
cmake --install "$build" --prefix "$p" >/dev/null

expected=(bin/kelpak lib/kelpak/modules/kelsfx-x86_64 lib/kelpak/modules/kelsfx-aarch64
  lib/kelpak/modules/kelsfx.exe share/man/man1/kelpak.1 share/man/man1/kelsfx.1
  share/bash-completion/completions/kelpak share/zsh/vendor-completions/_kelpak
  share/doc/kelpak/README.md share/doc/kelpak/docs/kelpak.md share/doc/kelpak/docs/kelsfx.md
  share/doc/kelpak/LICENSE share/doc/kelpak/NOTICES.md share/doc/kelpak/changelog)
for f in "${expected[@]}"; do
  if [[ $f == lib/kelpak/modules/kelsfx.exe && ! -e $build/kelsfx.exe ]]; then continue; fi
  [[ -f $p/$f ]] || fail "not installed: $f"
done
[[ -x $p/bin/kelpak && -x $p/lib/kelpak/modules/kelsfx-x86_64 ]] || fail "the programs are not executable"
cmp -s "$p/lib/kelpak/modules/kelsfx-$(uname -m)" "$build/bin/kelsfx" || fail "the installed module differs from the build's"

# The installed program.
[[ $("$p/bin/kelpak" --version | head -1) == "kelpak $version" ]] || fail "kelpak --version"
"$p/bin/kelpak" --version | grep -q "MIT licence" || fail "kelpak --version does not name the licence"
mkdir -p "$tmp/app"; echo hello > "$tmp/app/a.txt"
(cd "$tmp" && "$p/bin/kelpak" a --sfx=linux --no-progress setup.run app/ >/dev/null) || fail "the installed kelpak makes no installer"
[[ $("$tmp/setup.run" --version) == "kelsfx $version, the self-extracting module of Kelpak" ]] || fail "the installer's --version"
mkdir "$tmp/out"; (cd "$tmp/out" && ../setup.run -y -q >/dev/null) || fail "the installer does not run"
cmp -s "$tmp/app/a.txt" "$tmp/out/a.txt" || fail "the installer extracted something else"

# The manual pages: rendered at 80 columns without a single warning of
# troff's (no line it cannot adjust or break, no table wider than the page,
# no error), the sections there, each naming the other in SEE ALSO, the
# text of the Markdown (a switch and a sentence of each) in them.
for page in kelpak kelsfx; do
  text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$p/share/man/man1/$page.1" 2>"$tmp/err") || fail "man -l $page.1"
  if [[ -s $tmp/err ]]; then cat "$tmp/err" >&2; fail "man -l $page.1 at 80 columns warns"; fi
  grep -q "^NAME" <<<"$text" || fail "$page.1 has no NAME"
  grep -q "$page $version" <<<"$text" || fail "$page.1 does not name version $version"
  other=$([[ $page == kelpak ]] && echo kelsfx || echo kelpak)
  sed -n '/^SEE ALSO/,$p' <<<"$text" | grep -q "$other(1)" || fail "$page.1 does not name $other(1) under SEE ALSO"
  grep -q 'docs/[a-z]*\.md' <<<"$text" && fail "$page.1 sends the reader to a Markdown file: $(grep -o 'docs/[a-z]*\.md' <<<"$text" | head -1)"
done

# The documentation: every relative link of the installed Markdown files
# (README.md's links to the manuals and the benchmarks, NOTICES.md's to the
# licence texts) leads to a file installed at that place.
doc=$p/share/doc/kelpak
while IFS= read -r md; do
  for target in $(grep -o '\]([^)#]*)' "$md" | sed 's/^](//; s/)$//' | grep -v '^[a-z]*:'); do
    [[ -e $(dirname "$md")/$target ]] || fail "${md#"$doc"/} links $target, which is not installed"
  done
done < <(find "$doc" -name '*.md')
grep -q 'MIT' "$doc/LICENSE" || fail "LICENSE is not the MIT licence"
for f in musl glibc gcc-runtime mingw-w64 LGPL-2.1 GPL-3; do
  [[ -s $doc/licenses/$f.txt ]] || fail "no licenses/$f.txt"
done
text=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$p/share/man/man1/kelpak.1" 2>/dev/null)
for want in "^SYNOPSIS" "^SWITCHES" "^EXIT STATUS" "^ *-m0 .. -m5" "^ *kelpak a --sfx=linux setup.run MyApp/"; do
  grep -q -- "$want" <<<"$text" || fail "kelpak.1 lacks $want"
done
text=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$p/share/man/man1/kelsfx.1" 2>/dev/null)
for want in "^SWITCHES" "--noexec" "KELSFX_ARCHIVE" "^ *cat kelsfx archive.kel > setup.run"; do
  grep -q -- "$want" <<<"$text" || fail "kelsfx.1 lacks $want"
done

# The bash completion: what it offers after each line typed so far.
complete_line() {  # the words typed, the last one being completed
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _kelpak; printf "%s\n" "${COMPREPLY[@]}"' \
    _ "$p/share/bash-completion/completions/kelpak" "$@"
}
cd "$tmp"
offered() { local words=("$@"); complete_line "${words[@]}" | sort | tr '\n' ' '; }
[[ $(offered kelpak "") == "a l t x " ]] || fail "commands: $(offered kelpak "")"
[[ $(offered kelpak --v) == "--version " ]] || fail "--version before a command: $(offered kelpak --v)"
[[ $(offered kelpak a --sfx=linux-) == "linux-aarch64 linux-x86_64 " ]] || fail "--sfx= values: $(offered kelpak a --sfx=linux-)"
[[ $(offered kelpak x --overwrite=a) == "always ask " ]] || fail "--overwrite= values: $(offered kelpak x --overwrite=a)"
[[ $(offered kelpak x --overwrite = n) == "never " ]] || fail "--overwrite = n, as bash splits it: $(offered kelpak x --overwrite = n)"
[[ $(offered kelpak l set) == "setup.run " ]] || fail "file names: $(offered kelpak l set)"
[[ $(offered kelpak x -o ap) == "app " ]] || fail "-o offers folders: $(offered kelpak x -o ap)"
# Every switch kelpak --help names is offered after its command ("a" for
# the switches of a, "x" for those of t and x).
help=$("$p/bin/kelpak" --help)
all=" $(offered kelpak a -) $(offered kelpak x -) $(offered kelpak t -) $(offered kelpak -) "
for s in $(grep -oE '(^|[ ,])--?[a-z][a-z0-9-]*=?' <<<"$help" | tr -d ' ,' | sort -u); do
  [[ $s == -m ]] && s=-m0
  [[ $all == *" $s "* || $all == *" $s= "* ]] || fail "the completion does not offer $s"
done
echo "1 passed, 0 failed"

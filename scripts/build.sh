#!/usr/bin/env bash
# Builds everything (kelpak, the Linux modules kelsfx and kelsfx-aarch64,
# kelsfx.exe when mingw-w64 is there) and runs the main job: turns sample/
# into a self-extracting program and extracts it again into a fresh folder,
# comparing every file; the same for the other architecture's module through
# qemu-user.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
scripts/deps.sh
build=${KEL_BUILD:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)"

demo="$build/demo"
rm -rf "$demo"; mkdir -p "$demo/out"
"$build/bin/kelpak" a --sfx=linux -s "$demo/setup.run" sample
chmod +x "$demo/setup.run"
# The module asks for the destination: an empty answer keeps the shown
# folder (the current one) and presses Extract.
(cd "$demo/out" && printf '\n' | ../setup.run)
diff -r sample "$demo/out/sample"
echo "main job: $(stat -c %s "$demo/setup.run") bytes in setup.run, sample/ extracted to $demo/out and identical"

# The same for the module of the other architecture, run through qemu-user.
for arch in x86_64 aarch64; do
  [[ -e "$build/bin/kelsfx-$arch" ]] && command -v "qemu-$arch-static" >/dev/null || continue
  mkdir -p "$demo/out-$arch"
  "$build/bin/kelpak" a --sfx="linux-$arch" -s "$demo/setup-$arch.run" sample >/dev/null
  (cd "$demo/out-$arch" && printf '\n' | "qemu-$arch-static" ../"setup-$arch.run" >/dev/null)
  diff -r sample "$demo/out-$arch/sample"
  echo "$arch: $(stat -c %s "$demo/setup-$arch.run") bytes in setup-$arch.run, extracted through qemu-$arch-static and identical"
done

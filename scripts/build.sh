#!/usr/bin/env bash
# Builds everything (kelpak, kelsfx, kelsfx.exe when mingw-w64 is there)
# and runs the main job: turns sample/ into a self-extracting program and
# extracts it again into a fresh folder, comparing every file.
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

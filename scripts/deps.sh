#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian 12 machine.
# Needs root for apt-get; does nothing when everything is present.
set -euo pipefail
need=()
have() { command -v "$1" >/dev/null 2>&1; }
pkg_ok() { dpkg -s "$1" >/dev/null 2>&1; }
have cmake || need+=(cmake)
have g++ || need+=(g++)
have ninja || need+=(ninja-build)
pkg_ok libgtest-dev || need+=(libgtest-dev)
pkg_ok libgmock-dev || need+=(libgmock-dev)
have clang++ || need+=(clang)
pkg_ok libclang-rt-14-dev || need+=(libclang-rt-14-dev)
have i686-w64-mingw32-g++ || need+=(g++-mingw-w64-i686 binutils-mingw-w64-i686)
if [[ ${KEL_NO_WINE:-0} != 1 ]]; then
  have xvfb-run || need+=(xvfb)
  have xdotool || need+=(xdotool)
  have import || need+=(imagemagick)
  if ! pkg_ok wine32:i386; then need+=(wine wine32:i386); fi
fi
if ((${#need[@]})); then
  if [[ $(id -u) != 0 ]]; then
    echo "missing packages: ${need[*]} (run as root to install them)" >&2; exit 1
  fi
  if printf '%s\n' "${need[@]}" | grep -q ':i386'; then
    dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${need[@]}"
fi

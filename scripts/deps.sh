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
# kelpak.exe: the 64-bit compiler with the posix thread model (std::thread).
have x86_64-w64-mingw32-g++-posix || need+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64)
pkg_ok zstd || need+=(zstd)
have zip || need+=(zip)
# The manual pages are rendered by the tests (man -l), the release tests
# look at the programs with file(1).
have man || need+=(man-db)
have groff || need+=(groff-base)
have file || need+=(file)
# The release test checks both .deb files with lintian.
have lintian || need+=(lintian)
# The Linux modules are static programs over musl, one for this machine and
# one for the other architecture (x86-64 and aarch64): GCC for each, musl for
# each (the other one's through multiarch), and qemu-user to run the other
# one in the tests.
arch=$(dpkg --print-architecture)
case $arch in
  amd64) other=arm64 other_gnu=aarch64 other_pkg=aarch64 ;;
  arm64) other=amd64 other_gnu=x86_64 other_pkg=x86-64 ;;
  *) other= ;;
esac
pkg_ok musl-dev:"$arch" || need+=(musl-dev)
if [[ -n $other ]]; then
  have "$other_gnu"-linux-gnu-g++ || need+=(g++-"$other_pkg"-linux-gnu)
  have qemu-"$other_gnu"-static || need+=(qemu-user-static)
  if ! pkg_ok musl-dev:"$other"; then
    need+=(musl-dev:"$other")
    add_arch=$other
  fi
fi
if [[ ${KEL_NO_WINE:-0} != 1 ]]; then
  # The Wine tests drive the shipped 32-bit module (wine32, below; through
  # qemu-user where the kernel cannot start 32-bit programs: tests/wine/w32)
  # and the 64-bit build of the same sources under wine64.
  have x86_64-w64-mingw32-g++ || need+=(g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64)
  have xvfb-run || need+=(xvfb)
  have xdotool || need+=(xdotool)
  have import || need+=(imagemagick)
  pkg_ok wine64 || need+=(wine wine64)
  have qemu-i386-static || need+=(qemu-user-static)
  have osslsigncode || need+=(osslsigncode)
  have openssl || need+=(openssl)
  have wrestool || need+=(icoutils)
fi
# The faithful route's virtual machine (tests/wine/vm), when asked.
if [[ ${KEL_VM:-0} == 1 ]]; then
  have mmdebstrap || need+=(mmdebstrap)
  have qemu-system-x86_64 || need+=(qemu-system-x86)
  have mke2fs || need+=(e2fsprogs)
fi
if ((${#need[@]})); then
  if [[ $(id -u) != 0 ]]; then
    echo "missing packages: ${need[*]} (run as root to install them)" >&2; exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  if [[ -n ${add_arch:-} ]] && ! dpkg --print-foreign-architectures | grep -qx "$add_arch"; then
    dpkg --add-architecture "$add_arch"
  fi
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${need[@]}"
fi
# wine32 (the 32-bit loader runs natively or under qemu-user): try once,
# never fail on it.
if [[ ${KEL_NO_WINE:-0} != 1 && $(id -u) == 0 ]] && ! pkg_ok wine32:i386 && [[ ! -e /var/tmp/kel-no-wine32 ]]; then
  touch /var/tmp/kel-no-wine32
  if dpkg --add-architecture i386 && DEBIAN_FRONTEND=noninteractive apt-get update -q >/dev/null &&
     DEBIAN_FRONTEND=noninteractive timeout 600 apt-get install -y -q --no-install-recommends wine32:i386 >/dev/null 2>&1; then
    rm -f /var/tmp/kel-no-wine32
  else
    echo "note: wine32 not installed; only the 64-bit build runs under Wine" >&2
  fi
fi

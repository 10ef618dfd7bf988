#!/bin/sh
# build-vm.sh DIR: the virtual machine of the faithful Windows-module route
# into DIR: an ext4 image (vm.img, 6 GB sparse, about 3.6 GB used) of a
# Debian 12 system with the unmodified 32-bit Wine, its kernel (which runs
# 32-bit programs) and initrd, and a Wine prefix made inside it.  Everything
# comes from Debian packages through this machine's mirror.  Costs about
# 7 minutes and 2.2 GB of downloads on two cores; needs root and the
# packages mmdebstrap, qemu-system-x86 and e2fsprogs.
set -e
here=$(cd "$(dirname "$0")" && pwd)
dir=${1:?usage: build-vm.sh DIR}
mkdir -p "$dir"
cd "$dir"
mirror=$(grep -h '^URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '{print $2}' | grep -v security | head -n 1)
[ -n "$mirror" ] || mirror=$(awk '$1 == "deb" && $3 == "bookworm" {print $2; exit}' /etc/apt/sources.list)
if [ ! -f vm.img ]; then
  mmdebstrap --variant=apt --architectures=amd64,i386 --mode=root \
    --include=linux-image-amd64,wine,wine32:i386,wine64,xvfb,xauth,xdotool,imagemagick,kmod,udev,procps,mount \
    --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-exclude=/usr/share/man/*' \
    --dpkgopt='path-exclude=/usr/share/locale/*' \
    bookworm rootfs "$mirror"
  install -m 755 "$here/vm-init" rootfs/vm-init
  cp rootfs/boot/vmlinuz-* vmlinuz
  cp rootfs/boot/initrd.img-* initrd.img
  mke2fs -q -t ext4 -d rootfs -L root vm.img.part 6G
  rm -rf rootfs
  mv vm.img.part vm.img
fi
# The prefix is made once, into the image itself.
KEL_VM_PERSIST=1 "$here/run-vm.sh" "$dir" "$dir" \
  '/usr/lib/wine/wine64 wineboot -i; wineserver -w; test -d /root/.wine/drive_c/windows/syswow64'

#!/bin/sh
# smoke.sh VMDIR CASEDIR KELPAK MODULE: the shipped 32-bit module on the
# faithful route (ctest wine-vm, label long).  One boot of the machine runs
# a Silent installer made by kelpak, then starts an installer without a
# script and screenshots its start dialog before pressing Esc.  Exit 77
# (skipped) when the machine has not been built (build-vm.sh).
vm=$1 case=$2 kelpak=$3 module=$4
[ -f "$vm/vm.img" ] || { echo "wine-vm skipped: no machine in $vm (tests/wine/vm/build-vm.sh $vm)"; exit 77; }
command -v qemu-system-x86_64 >/dev/null || { echo "wine-vm skipped: qemu-system-x86 missing"; exit 77; }
set -e
rm -rf "$case"; mkdir -p "$case/app/lib"
printf 'Read me\r\n' > "$case/app/readme.txt"
head -c 300000 /dev/urandom > "$case/app/lib/data.bin"
printf 'Silent\nPath=.\\out\n' > "$case/script.txt"
cd "$case"
"$kelpak" a --no-progress -z script.txt --sfx="$module" silent.exe app >/dev/null
"$kelpak" a --no-progress --sfx="$module" start.exe app >/dev/null
start=$(date +%s)
"$(dirname "$0")/run-vm.sh" "$vm" "$case" '
xvfb-run -a -s "-screen 0 1024x768x24" sh -c "
  wine silent.exe; echo silent=\$?
  wine start.exe &
  n=0; until w=\$(xdotool search --onlyvisible --name \"Kelpak self-extracting archive\" 2>/dev/null); do
    n=\$((n + 1)); [ \$n -lt 600 ] || { echo no start dialog; exit 1; }; sleep 0.2; done
  sleep 1; import -window root start-dialog.png
  xdotool windowfocus \$w key Escape; wait; echo start=\$?"' | tee vm.log
echo "wine-vm: $(($(date +%s) - start)) s in the machine"
grep -q '^silent=0$' vm.log
grep -q '^start=0$' vm.log
diff -r app out/app
test -s start-dialog.png
echo "wine-vm: the Silent installer extracted the tree; start-dialog.png taken"

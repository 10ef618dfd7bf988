#!/bin/sh
# run-vm.sh VMDIR SHARE 'COMMANDS': boots the machine of build-vm.sh once
# (qemu-system-x86_64 without KVM; the image is used with -snapshot, left
# unchanged, unless KEL_VM_PERSIST=1), mounts the host folder SHARE at the
# same path inside over virtio-9p, runs the shell COMMANDS there as root
# and powers off.  Their output and exit status are passed back; 125 when
# the machine did not finish the job.
vm=$(cd "$1" && pwd)
share=$(cd "$2" && pwd)
job=$(mktemp -d /tmp/kel-vm-job.XXXXXX)
echo "$share" > "$job/workdir"
printf '%s\n' "$3" > "$job/cmd.sh"
snapshot=-snapshot
[ -n "$KEL_VM_PERSIST" ] && snapshot=
timeout "${KEL_VM_TIMEOUT:-900}" qemu-system-x86_64 -machine q35 -accel tcg,thread=multi -smp "${KEL_VM_CPUS:-2}" \
  -m "${KEL_VM_MEMORY:-3072}" -kernel "$vm/vmlinuz" -initrd "$vm/initrd.img" \
  -append "root=/dev/vda rw console=ttyS0 init=/vm-init quiet panic=-1" \
  $snapshot -drive file="$vm/vm.img",if=virtio,format=raw \
  -virtfs local,path="$job",mount_tag=job,security_model=passthrough,id=job \
  -virtfs local,path="$share",mount_tag=work,security_model=passthrough,id=work \
  -nographic -no-reboot -serial file:"$job/console.log" -monitor none >/dev/null 2>&1
cat "$job/out" 2>/dev/null
cat "$job/err" >&2 2>/dev/null
if [ -f "$job/rc" ]; then
  rc=$(cat "$job/rc")
  rm -rf "$job"
  exit "$rc"
fi
echo "run-vm: the machine did not finish the job; its console is in $job/console.log" >&2
exit 125

// old_kernel PROGRAM [ARGS...]: runs PROGRAM as an old kernel would, every
// system call that Linux 3.2 did not have (aarch64: Linux 3.7, the first
// with that architecture) failing with ENOSYS.  A seccomp filter does it;
// it stays in force for what PROGRAM starts in turn.
//
// On x86-64 and aarch64 the system call numbers were given out in order, so
// "newer than the kernel" is "at least the first number it did not have":
//   x86-64:  311 process_vm_writev came with 3.2; 312 kcmp came with 3.5
//   aarch64: 272 kcmp (3.5) was there when 3.7 added the architecture;
//            273 finit_module came with 3.8
// New flags of old calls (O_TMPFILE, AT_EMPTY_PATH, ...) are not caught
// here: docs/linux-module.md lists what the module asks for.
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <unistd.h>

#if defined(__x86_64__)
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
constexpr unsigned kFirstNewCall = 312;
#elif defined(__aarch64__)
constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
constexpr unsigned kFirstNewCall = 273;
#else
#error "old_kernel knows the system calls of x86-64 and aarch64 only"
#endif

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: old_kernel PROGRAM [ARGS...]\n");
    return 125;
  }
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),  // another ABI: none of ours
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, kFirstNewCall, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {sizeof filter / sizeof filter[0], filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    perror("old_kernel: seccomp");
    return 125;
  }
  execv(argv[1], argv + 1);
  perror("old_kernel: exec");
  return 127;
}

// The process entry of the Windows module, and the few memory routines the
// compiler may call on its own (struct copies, zeroed records).  The module
// starts here directly, without a C runtime: nothing of the runtime's
// start-up (command line, environment, static constructors) is needed.
#include <cstddef>
#include "sfx/platform/platform.h"
#include "sfx/platform/win32/win32_layer.h"

Win32Layer Win;

// The linker's name for where the image is mapped: the module's handle.
extern "C" IMAGE_DOS_HEADER __ImageBase;

// GCC recognises byte loops as these very functions; keep it from turning
// their bodies into calls to themselves.
#define KEL_PLAIN_LOOPS __attribute__((optimize("no-tree-loop-distribute-patterns")))

extern "C" {

KEL_PLAIN_LOOPS void* memset(void* target, int value, size_t count) {
  auto* p = static_cast<unsigned char*>(target);
  while (count--) *p++ = static_cast<unsigned char>(value);
  return target;
}

KEL_PLAIN_LOOPS void* memcpy(void* target, const void* source, size_t count) {
  auto* p = static_cast<unsigned char*>(target);
  auto* q = static_cast<const unsigned char*>(source);
  while (count--) *p++ = *q++;
  return target;
}

KEL_PLAIN_LOOPS void* memmove(void* target, const void* source, size_t count) {
  auto* p = static_cast<unsigned char*>(target);
  auto* q = static_cast<const unsigned char*>(source);
  if (p < q) {
    while (count--) *p++ = *q++;
  } else {
    while (count--) p[count] = q[count];
  }
  return target;
}

KEL_PLAIN_LOOPS int memcmp(const void* a, const void* b, size_t count) {
  auto* p = static_cast<const unsigned char*>(a);
  auto* q = static_cast<const unsigned char*>(b);
  for (; count; --count, ++p, ++q)
    if (*p != *q) return *p < *q ? -1 : 1;
  return 0;
}

KEL_PLAIN_LOOPS size_t strlen(const char* text) {
  size_t length = 0;
  while (text[length]) ++length;
  return length;
}

// The linker's default entry for a GUI program.  The stack is realigned
// because the system enters here with only 4-byte alignment on 32-bit.
__attribute__((force_align_arg_pointer, noreturn)) void WinMainCRTStartup() {
  Win.Instance = reinterpret_cast<HINSTANCE>(&__ImageBase);
  DWORD length = GetCurrentDirectoryW(kWideSize, Win.Folder);
  if (length >= DWORD(kWideSize)) Win.Folder[0] = 0;
  SfxMain();
  ExitProcess(0);
}

}  // extern "C"

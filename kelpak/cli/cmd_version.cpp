// kelpak --version: the program's version and that of each module built
// into it, read from the module's own bytes as kelpak l reads it, then the
// licence.
#include <cstdio>
#include <string>

#include "kelpak/cli/commands.h"
#include "kelpak/cli/embedded_modules.h"
#include "kelpak/cli/module_kind.h"

namespace kelpak {

int RunVersion() {
  printf("kelpak %s\n", KEL_VERSION);
  struct Built {
    const char* name;
    EmbeddedModule module;
  } const built[] = {{"kelsfx (x86_64)", EmbeddedLinuxModule("x86_64")},
                     {"kelsfx (aarch64)", EmbeddedLinuxModule("aarch64")},
                     {"kelsfx.exe", EmbeddedWindowsModule()}};
  for (const Built& b : built) {
    if (b.module.size == 0) continue;
    const std::string version = ModuleVersion(b.module.data, b.module.size);
    printf("built-in module %s: %s, version %s\n", b.name, DescribeModule(b.module.data, b.module.size).c_str(),
           version.empty() ? "unknown" : version.c_str());
  }
  // The licence, and where the notices of the libraries built in are: an
  // installation's share/doc/kelpak/, the Windows archive's own folder.
  printf("Copyright 2026 The Kelpak developers. MIT licence (LICENSE): free to use, copy,\n"
         "change and pass on. Installers made with kelpak put no licence terms on the files\n"
         "they hold. Third-party code built in: NOTICES.md beside LICENSE.\n");
  fflush(stdout);
  return ferror(stdout) ? 2 : 0;
}

}  // namespace kelpak

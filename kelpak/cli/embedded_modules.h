// Modules built into kelpak at build time, when the build had them.  The
// build generates the definitions; a size of 0 means none.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kelpak {

struct EmbeddedModule {
  const uint8_t* data;
  size_t size;
};
// arch: "x86_64" or "aarch64".
EmbeddedModule EmbeddedLinuxModule(const char* arch);
EmbeddedModule EmbeddedWindowsModule();

}  // namespace kelpak

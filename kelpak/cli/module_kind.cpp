#include "kelpak/cli/module_kind.h"

#include <cstdio>
#include <cstring>

namespace kelpak {

namespace {

uint16_t Get16(const uint8_t* p, bool bigEndian) {
  return bigEndian ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[0] | p[1] << 8);
}

// ELF e_machine numbers and how they are shown.
struct Machine {
  uint16_t elf;
  const char* arch;  // as --sfx=linux-ARCH names it, "" when there is no such module
  const char* shown;
};
constexpr Machine kMachines[] = {{62, "x86_64", "x86-64"}, {183, "aarch64", "aarch64"}, {3, "", "x86"},
                                 {40, "", "arm"},          {243, "", "riscv"}};

}  // namespace

std::string LinuxModuleKind(const std::string& arch) {
  for (const Machine& m : kMachines)
    if (!arch.empty() && arch == m.arch) return std::string("Linux ") + m.shown;
  return "Linux " + arch;
}

std::string ModuleVersion(const uint8_t* data, size_t size) {
  static const char kMarker[] = "kelsfx-version:";
  const size_t markerLength = sizeof kMarker - 1;
  const uint8_t* end = data + size;
  for (const uint8_t* p = data; size >= markerLength && p <= end - markerLength; ++p) {
    p = static_cast<const uint8_t*>(memchr(p, 'k', size_t(end - markerLength + 1 - p)));
    if (p == nullptr) break;
    if (memcmp(p, kMarker, markerLength) != 0) continue;
    // Digits and dots up to the zero that ends the text.
    std::string version;
    const uint8_t* v = p + markerLength;
    for (; v < end && version.size() < 32 && ((*v >= '0' && *v <= '9') || *v == '.'); ++v) version += char(*v);
    if (v < end && *v == 0 && !version.empty() && version.front() != '.' && version.back() != '.') return version;
  }
  return "";
}

std::string DescribeModule(const uint8_t* data, size_t size) {
  if (size >= 20 && memcmp(data, "\x7F" "ELF", 4) == 0) {
    // e_ident[EI_DATA] says the byte order of e_machine, at offset 18.
    const uint16_t machine = Get16(data + 18, data[5] == 2);
    for (const Machine& m : kMachines)
      if (m.elf == machine) return std::string("Linux ") + m.shown;
    return "Linux (ELF machine " + std::to_string(machine) + ")";
  }
  if (size >= 0x40 && data[0] == 'M' && data[1] == 'Z') {
    // e_lfanew at 0x3C leads to "PE\0\0" and the COFF header's machine.
    const uint32_t pe = uint32_t(data[0x3C] | data[0x3D] << 8 | data[0x3E] << 16) | uint32_t(data[0x3F]) << 24;
    if (pe <= size - 6 && memcmp(data + pe, "PE\0\0", 4) == 0) {
      const uint16_t machine = Get16(data + pe + 4, false);
      if (machine == 0x14C) return "Windows x86";
      if (machine == 0x8664) return "Windows x64";
      if (machine == 0xAA64) return "Windows ARM64";
      char text[40];
      snprintf(text, sizeof text, "Windows (machine 0x%04X)", machine);
      return text;
    }
  }
  return "unknown";
}

}  // namespace kelpak

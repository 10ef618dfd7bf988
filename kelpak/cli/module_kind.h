// What machine a self-extractor module is for, read from the program
// header at its start (the ELF or PE header).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace kelpak {

// "Linux x86-64", "Linux aarch64", "Windows x86", "Windows x64", ...; for
// other machines the number the header gives; "unknown" when the bytes are
// neither an ELF nor a PE program.
std::string DescribeModule(const uint8_t* data, size_t size);

// The version a module carries after its marker "kelsfx-version:" (the
// front end's --version text): "X.Y.Z"; "" when the bytes hold no such
// marker (a module older than the marker, or another program).
std::string ModuleVersion(const uint8_t* data, size_t size);

// How DescribeModule shows the Linux architecture that --sfx=linux-ARCH
// names ("x86_64" is "Linux x86-64").
std::string LinuxModuleKind(const std::string& arch);

}  // namespace kelpak

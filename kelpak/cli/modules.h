// The self-extractor modules that --sfx puts before an archive: found
// beside the kelpak program (where the build and an installation put
// them), else the copies embedded in kelpak when it was built.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kelpak {

// Largest module after which the extractor still finds the archive: the
// marker (7 bytes) and the main header kind 9 bytes after its start must
// lie within the 0x1FFF0 bytes after the file's first 7.
constexpr size_t kMaxModuleSize = 0x1FFF0 + 7 - 10;  // 131053

struct Module {
  std::vector<uint8_t> bytes;
  std::string origin;  // where it came from, for messages
  bool linux = false;  // the native module: the result gets execute permission
  std::string error;   // when none was found or it cannot serve
};

// The Linux architectures with a module, as --sfx=linux-ARCH names them.
inline const char* const kLinuxArchitectures[] = {"x86_64", "aarch64"};

// The architecture kelpak itself runs on ("x86_64" or "aarch64"): the one
// --sfx=linux picks; "" on any other.
const char* OwnLinuxArchitecture();

// which: "windows", "linux" (the module for the machine kelpak runs on),
// "linux-x86_64", "linux-aarch64", or the path of a module file.  A Linux
// module beside kelpak is kelsfx-ARCH, or kelsfx for kelpak's own
// architecture; it must be a program for the architecture asked for.
Module FindModule(const std::string& which);

}  // namespace kelpak

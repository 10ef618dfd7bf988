// The rule that says where a signed installer's archive ends, shared by the
// Windows module (reading its own file) and kelpak (reading an installer):
// the certificate entry names a table only when it is not empty, starts on
// 8 bytes after the program's sections, and lies wholly within the file.
#include <gtest/gtest.h>

#include <cstdint>

#include "lib/format/certificates.h"

namespace {

TEST(CertificateRule, WhereTheArchiveEnds) {
  const uint64_t sections = 0xC400, file = 0x20000;
  struct Case {
    const char* what;
    uint32_t offset, size;
    uint64_t expected;
  } cases[] = {
      {"no entry", 0, 0, file},
      {"a table at the end of the file", 0x1FF00, 0x100, 0x1FF00},
      {"a table followed by bytes", 0x1F000, 0x100, 0x1F000},
      {"a table right after the sections", 0xC400, 0x13C00, 0xC400},
      {"an empty size", 0x1FF00, 0, file},
      {"one byte past the end", 0x1FF00, 0x101, file},
      {"starting at the end", 0x20000, 8, file},
      {"starting past the end", 0x30000, 8, file},
      {"offset and size wrapping 32 bits", 0x1FF00, 0xFFFFFF00u, file},
      {"not on 8 bytes", 0x1FF04, 0xFC, file},
      {"inside the sections", 0xC3F8, 0x13C08, file},
      {"at the start of the file", 0, 0x20000, file},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ArchiveReadEnd(c.offset, c.size, sections, file), c.expected);
  }
  // Files beyond 4 GB: the 32-bit offset still names a table within them.
  EXPECT_EQ(ArchiveReadEnd(0xFFFFFFF0u, 0x10, sections, 0x100000000ull), 0xFFFFFFF0u);
  EXPECT_EQ(ArchiveReadEnd(0xFFFFFFF0u, 0x20, sections, 0x100000000ull), 0x100000000ull);
}

}  // namespace

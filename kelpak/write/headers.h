// The header bytes of every block the archiver writes, each with its check:
// the one place where a header is laid out field by field.  The archive
// builder and the writer of archives for tests (writer.h) both take their
// headers from here; the fields stand where lib/format/format.h puts them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/format/format.h"
#include "lib/format/header.h"
#include "lib/format/seal.h"

namespace kelpak {

// The check of a header: the low 16 bits of the complemented CRC-32 of its
// bytes from offset 2 up to checkedSize, written at offset 0.
void SetHeaderCheck(uint8_t* header, size_t checkedSize);

// The main header (13 bytes); headerSize spans an embedded comment block
// when the walk over the entries is to begin after it.
std::vector<uint8_t> MainHeaderBytes(uint16_t flags, uint16_t headerSize);

struct FileHeaderFields {
  uint16_t flags = BLOCK_WITH_DATA;
  uint32_t packedSize = 0;
  uint32_t unpackedSize = 0;
  uint8_t hostSystem = 0;
  uint32_t dataCrc = 0;
  uint32_t dosDateTime = 0;
  uint8_t unpackVersion = 20;
  uint8_t method = '0';
  uint32_t attributes = 0;
  // The nameSize field when it must differ from the name's length (damaged
  // archives made for tests); unset: the name's length.
  std::optional<uint16_t> nameSize;
};
// A file header followed by its name; the check covers both.  The name
// must leave the header below 64 KiB.
std::vector<uint8_t> FileHeaderBytes(const FileHeaderFields& fields, const std::string& name);

struct CommentHeaderFields {
  uint16_t flags = 0;
  uint16_t unpackedSize = 0;  // of the text
  uint8_t unpackVersion = 20;
  uint8_t method = '0';       // '0': data is the text itself
  uint16_t textCrc = 0;       // low 16 bits of the text's CRC-32
};
// A comment block: its header, whose check covers the 13 fixed bytes, then
// data (the text or its packed form).  data must leave the block below
// 64 KiB.
std::vector<uint8_t> CommentBlockBytes(const CommentHeaderFields& fields, const std::vector<uint8_t>& data);

// The header of a block of any other kind (a sub-block): kind, flags and
// size, the 4-byte data size when flags has BLOCK_WITH_DATA, then extra.
std::vector<uint8_t> BlockHeaderBytes(uint8_t kind, uint16_t flags, uint32_t dataSize,
                                      const std::vector<uint8_t>& extra);

// The seal block of a volume (lib/format/seal.h lays it out), check
// included.  A volume's seal is written first with facts of zero, where it
// stands, and rewritten with the volume's length and sum once every volume
// is written: the sum leaves the seal's own bytes out.
std::vector<uint8_t> SealBlockBytes(const SealFacts& facts);

}  // namespace kelpak

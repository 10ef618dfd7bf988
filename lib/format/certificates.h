// Where the archive of a signed Windows installer ends.  A signing tool
// appends the certificate table after the archive and names it in the PE
// header's data directory (entry 4, a file offset and a size); the module
// reads its own file only up to the table, and kelpak reads an installer the
// same way, by this one rule.
//
// The entry names the certificate table when
//   - its size is not 0 and its offset is a multiple of 8 (the table is
//     aligned so; a signing tool pads the file with zeros to get there),
//   - it starts no earlier than the end of the program's sections (the
//     archive comes after them, the table after the archive), and
//   - it lies wholly within the file.
// The archive is then read up to the table's offset.  Any other entry names
// no table: nothing the loader or a signature check would take, and the file
// is read to its end.  A table that passes the rule but starts inside the
// archive cuts the archive short, for the module and kelpak alike: its file
// was changed after it was signed, and both report the archive as damaged.
#pragma once
#include <cstdint>

// The offset where reading the file's archive stops: the table's offset,
// or fileSize when the entry names no table.  sectionsEnd is the largest
// end (raw pointer plus raw size) of the program's sections.
inline uint64_t ArchiveReadEnd(uint32_t tableOffset, uint32_t tableSize, uint64_t sectionsEnd, uint64_t fileSize) {
  if (tableSize == 0 || tableOffset == 0 || tableOffset % 8 != 0) return fileSize;
  if (tableOffset < sectionsEnd) return fileSize;
  if (uint64_t(tableOffset) + tableSize > fileSize) return fileSize;
  return tableOffset;
}

/*
 * Builds test archives and damaged copies of them. Text makes repeatable filler data, and Pack
 * turns one entry's data into stored or method 2.0 bytes, encrypted if a password is given.
 * BuildArchive writes entries in order through one shared encoder so that solid entries continue
 * it. AddSplitEntry cuts one packed entry across several volumes with the continuation flags.
 * MakeSmallInstaller records the block positions that DamagedCopies uses to flip bits in a sealed
 * installer or truncate it.
 */
#include "tests/e2e/archives.h"

#include <cstdio>
#include <cstdlib>

#include "lib/format/format.h"
#include "kelpak/encode/encoder20.h"

namespace e2e {

ByteVector Text(size_t size, uint32_t seed) {
  ByteVector out;
  // Each seed starts the generator at its own value, so the same seed always gives the same text.
  uint32_t x = seed * 2654435761u + 1;
  while (out.size() < size) {
    x = x * 1103515245u + 12345u;
    char line[64];
    // The line number is the output size so far, so the numbers rise through the text; the value
    // is taken from the high bits and kept below 1000.
    int n = snprintf(line, sizeof line, "line %u of the text, value %u\n", unsigned(out.size()), unsigned(x >> 16) % 1000);
    out.insert(out.end(), line, line + n);
  }
  // The last line is usually cut off partway, so the result is exactly size bytes long; size 0
  // gives an empty vector.
  out.resize(size);
  return out;
}

Packed Pack(const ByteVector& data, bool packed, const std::string& password) {
  Packed p;
  p.unpackedSize = uint32_t(data.size());
  p.crc = Crc32Of(data);
  if (packed) {
    EncoderOptions options;
    // An encrypted entry is aligned to 16 so that its packed bytes fill whole cipher blocks.
    options.alignment = password.empty() ? 1 : 16;
    p.bytes = Compress20(data.data(), data.size(), options);
    p.method = '3';
  } else {
    p.bytes = data;
  }
  // Encryption wraps the packed bytes only, so crc and unpackedSize still describe the plain data.
  if (!password.empty()) p.bytes = EncryptPacked(password, p.bytes);
  return p;
}

ArchiveWriter BuildArchive(const std::vector<Item>& items, const ArchiveOptions& options) {
  ArchiveWriter w;
  MainOptions main;
  main.solid = options.solid;
  main.sealed = options.sealed;
  std::optional<CommentBlock> comment;
  if (options.comment) {
    if (options.packedComment) {
      comment = CommentBlock::Packed(*options.comment, [](const ByteVector& text) {
        return Compress20(text.data(), text.size(), EncoderOptions{});
      });
    } else {
      comment = CommentBlock::Stored(*options.comment);
    }
  }
  w.BeginArchive(main, comment ? &*comment : nullptr);

  // One encoder for the whole archive, so that solid entries continue it.
  ByteVector current;
  EncoderOptions encoderOptions;
  // The sink appends to current, which is cleared before each packed entry, so current holds only
  // that entry's bytes when AddPacked reads it.
  Encoder20 encoder(encoderOptions, [&](const uint8_t* data, size_t size) { current.insert(current.end(), data, data + size); });
  bool anyPacked = false;
  for (const Item& item : items) {
    FileEntry e;
    e.name = item.name;
    e.dosDateTime = item.time;
    e.attributes = item.attributes;
    e.unpackVersion = item.unpackVersion;
    e.hostSystem = item.hostSystem;
    if (item.directory) {
      w.AddDirectory(e);
      continue;
    }
    if (!item.packed) {
      w.AddStored(e, item.data, item.password);
      continue;
    }
    if (!item.password.empty()) {
      // Encrypted packed data must fill whole cipher blocks: a separate
      // encoder aligns it (such an entry cannot continue a solid chain).
      Packed p = Pack(item.data, true, item.password);
      e.method = p.method;
      e.flags = FILE_ENCRYPTED;
      e.unpackedSize = p.unpackedSize;
      e.dataCrc = p.crc;
      w.AddFileBlock(e, p.bytes);
      continue;
    }
    // The first packed entry starts a fresh chain even in a solid archive, because only entries
    // packed here set anyPacked.
    bool solid = options.solid && anyPacked;
    current.clear();
    encoder.BeginEntry(solid);
    encoder.Write(item.data.data(), item.data.size());
    encoder.EndEntry();
    anyPacked = true;
    e.method = '3';
    if (solid) e.flags |= FILE_SOLID;
    w.AddPacked(e, current, uint32_t(item.data.size()), Crc32Of(item.data));
  }
  if (options.sealed) w.Seal();
  return w;
}

void AddSplitEntry(const std::vector<ArchiveWriter*>& volumes, const FileEntry& entry, const Packed& packed,
                   const std::vector<size_t>& cuts, std::optional<uint32_t> partCrc) {
  // Splitting across n volumes needs exactly n-1 cuts.
  if (cuts.size() + 1 != volumes.size()) abort();
  size_t start = 0;
  for (size_t i = 0; i < volumes.size(); i++) {
    // With 3 volumes, cuts {100, 250} and 400 packed bytes, the parts are [0,100), [100,250) and
    // [250,400).
    size_t end = i < cuts.size() ? cuts[i] : packed.bytes.size();
    ByteVector part(packed.bytes.begin() + long(start), packed.bytes.begin() + long(end));
    FileEntry e = entry;
    e.method = packed.method;
    e.unpackedSize = packed.unpackedSize;
    // The first part carries only FILE_TO_NEXT, middle parts carry both flags, and the last part
    // carries only FILE_FROM_PREVIOUS.
    e.flags = uint16_t(entry.flags & ~(FILE_FROM_PREVIOUS | FILE_TO_NEXT));
    if (i > 0) e.flags |= FILE_FROM_PREVIOUS;
    bool last = i + 1 == volumes.size();
    if (!last) e.flags |= FILE_TO_NEXT;
    // Only the last part carries the CRC of the whole unpacked data.
    e.dataCrc = last ? packed.crc : partCrc.value_or(Crc32Of(part));
    volumes[i]->AddFileBlock(e, part);
    start = end;
  }
}


SmallInstaller MakeSmallInstaller(const Item& setupProgram, const std::string& setupLine) {
  const ByteVector program = Text(20000, 4);
  Item packed = File("bin\\omega", std::string(program.begin(), program.end()), true);
  std::vector<Item> items = {setupProgram, File("readme.txt", "Omega\n"), packed, File("data.bin", std::string(3000, 'd')),
                             File("last.txt", "the last entry\n")};
  ArchiveOptions options;
  options.comment = "Title=Omega\r\n" + setupLine + "\r\n";
  options.sealed = true;
  SmallInstaller s{BuildArchive(items, options), {}, {}};
  for (const BlockInfo& b : s.w.blocks()) {
    // Blocks are collected in archive order, so with the Setup program first, files[2] is the
    // packed bin\omega entry.
    if (b.kind == KIND_FILE) s.files.push_back(b);
    if (b.kind == KIND_COMMENT) s.comment = b;
  }
  return s;
}

std::vector<Damage> DamagedCopies(const SmallInstaller& s) {
  const ByteVector& clean = s.w.bytes();
  std::vector<Damage> cases;
  auto flip = [&](const std::string& what, size_t at, uint8_t bit) {
    ByteVector b = clean;
    b[at] ^= bit;
    cases.push_back({what + " (byte " + std::to_string(at) + ")", b});
  };
  const BlockInfo& header = s.files[2];
  for (size_t i = 0; i < header.headerSize; i++)
    flip("file header byte " + std::to_string(i), header.start + i, uint8_t(1u << (i % 8)));
  flip("comment text", s.comment.start + s.comment.headerSize + 3, 0x20);
  flip("last entry's data", s.files.back().dataStart() + 2, 0x01);
  auto cut = [&](const std::string& what, size_t size) {
    cases.push_back({what + " (" + std::to_string(size) + " bytes)", ByteVector(clean.begin(), clean.begin() + long(size))});
  };
  // Each cut ends the copy just before that entry's block, so the earlier entries are still whole.
  for (const BlockInfo& b : s.files) cut("cut before an entry", b.start);
  cut("cut inside the comment", s.comment.start + s.comment.headerSize / 2);
  return cases;
}

}  // namespace e2e

/*
 * Reads, rebuilds and rewrites the resource tree of a PE image, and builds or edits the resources
 * an installer carries: icons, version information and the manifest's execution level.
 * ReadResources walks the three-level tree (type, name, language) into a flat list of Resource
 * values holding copies of their data. The caller may change that list, for instance with
 * ReplaceIcons, and WriteResources then lays it out with BuildSection, puts it in place of the old
 * resource section in a copy of the image, moves the relocation section after it, fixes sizes and
 * directory entries and recomputes the checksum. Version resources are built from nested
 * VersionNode records and read back by VersionString.
 */
#include "kelpak/pe/pe_resources.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>

namespace kelpak {

namespace {

// Little-endian accessors with no bounds checks of their own; callers check the range first.
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void Put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void Append16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void Append32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
// Rounds v up to a multiple of a: AlignUp(1000, 512) = 1024; an a of 0 leaves v unchanged.
uint32_t AlignUp(uint32_t v, uint32_t a) { return a ? (v + a - 1) / a * a : v; }

// The largest alignments of sections in the file and in memory that the
// rewrite takes (programs use 512 bytes to 64 KiB, and pages up to 2 MiB).
constexpr uint32_t kMaxFileAlignment = 0x10000, kMaxSectionAlignment = 0x200000;

// Section table entry fields (40 bytes each).
namespace Section {
constexpr uint32_t name = 0, virtualSize = 8, virtualAddress = 12, rawSize = 16, rawPointer = 20, flags = 36;
}
// Optional header fields, the same offsets in PE32 and PE32+.
namespace Optional {
constexpr uint32_t initializedData = 8, sectionAlignment = 32, fileAlignment = 36, sizeOfImage = 56, checksum = 64;
}
// The section flag whose sections are counted into the optional header's initialized-data size.
constexpr uint32_t kInitializedData = 0x40;

struct Image {
  PeHeaders h;
  const std::vector<uint8_t>* bytes;
  // Reads a 32-bit field of section index's table entry; ReadPeHeaders already checked that the
  // whole table lies in bytes.
  uint32_t SectionField(uint32_t index, uint32_t field) const {
    return Get32(bytes->data() + h.sectionOffset + index * 40 + field);
  }
  // Sections lie in memory in the order of the table, none overlapping
  // the next, as the system's loader requires: an RVA then names one place
  // in the file, before and after the resources are rewritten.
  bool SectionsApart() const {
    uint64_t end = 0;
    for (uint32_t i = 0; i < h.sectionCount; ++i) {
      uint32_t va = SectionField(i, Section::virtualAddress);
      uint32_t extent = std::max(SectionField(i, Section::virtualSize), SectionField(i, Section::rawSize));
      // A section with neither virtual nor raw size takes no room and is skipped, so it never
      // counts as overlapping.
      if (extent == 0) continue;
      // The extent is the larger of virtual and raw size: a section at 0x1000 with extent 0x1000
      // ends at 0x2000, so a next one at 0x1800 fails here.
      if (va < end) return false;
      end = uint64_t(va) + extent;
    }
    return true;
  }
  // The file offset of an RVA range, or -1 when no section holds it.
  int64_t FileOffset(uint32_t rva, uint32_t size) const {
    for (uint32_t i = 0; i < h.sectionCount; ++i) {
      uint32_t va = SectionField(i, Section::virtualAddress), raw = SectionField(i, Section::rawSize);
      // The range must fit in the section's raw size, not its virtual size, so data lying only in
      // memory past the raw bytes gives -1; the first section that holds it within the file wins.
      if (rva >= va && uint64_t(rva) + size <= uint64_t(va) + raw) {
        uint64_t at = uint64_t(SectionField(i, Section::rawPointer)) + (rva - va);
        if (at + size <= bytes->size()) return int64_t(at);
      }
    }
    return -1;
  }
};

// Sets the message only when the caller passed a place for it, and always returns false, so that a
// failing bool function can end in one statement.
bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

// ------------------------------------------------------------ reading
struct Reader {
  const std::vector<uint8_t>& bytes;
  Image image;
  uint32_t base;      // file offset of the resource directory
  uint32_t size;      // its size as the data directory names it
  uint32_t rva;
  std::vector<Resource>* out;
  std::string* error;
  // Tables may name the same table or data more than once: what one visit
  // reads is bounded, so that a small hostile tree cannot make billions of
  // entries or copies.
  uint32_t entries = 0;
  uint64_t copied = 0;

  // An entry's name field is an ID in its low 16 bits unless the high bit is set; then the low 31
  // bits give the offset, from the directory's start, of a UTF-16 text prefixed by its length in
  // units.
  bool Key(uint32_t field, ResourceKey* key) {
    if (!(field & 0x80000000u)) {
      key->id = uint16_t(field);
      return true;
    }
    uint32_t at = field & 0x7FFFFFFFu;
    if (uint64_t(at) + 2 > size) return Fail(error, "a resource name lies outside the resource section");
    uint16_t length = Get16(&bytes[base + at]);
    // Example: a name of length 5 at offset 0x100 needs 0x100 + 2 + 10 = 0x10C bytes of directory;
    // the sum is taken in 64 bits so that it cannot wrap.
    if (uint64_t(at) + 2 + 2ull * length > size) return Fail(error, "a resource name lies outside the resource section");
    for (uint16_t i = 0; i < length; ++i) key->name.push_back(char16_t(Get16(&bytes[base + at + 2 + 2 * i])));
    return true;
  }

  // A table is a 16-byte header whose last two 16-bit fields count its named and numbered entries,
  // followed by 8-byte entries. partial carries the keys of the levels above, and each entry works
  // on its own copy of it.
  bool Table(uint32_t at, int level, Resource partial) {
    if (uint64_t(at) + 16 > size) return Fail(error, "a resource table lies outside the resource section");
    uint32_t count = uint32_t(Get16(&bytes[base + at + 12])) + Get16(&bytes[base + at + 14]);
    if (uint64_t(at) + 16 + 8ull * count > size) return Fail(error, "a resource table lies outside the resource section");
    for (uint32_t i = 0; i < count; ++i) {
      // entries counts across the whole walk, so a table that is named from many places counts
      // each time it is visited.
      if (++entries > kMaxResourceEntries)
        return Fail(error, "the resource tree has more than " + std::to_string(kMaxResourceEntries) + " entries");
      const uint8_t* entry = &bytes[base + at + 16 + 8 * i];
      uint32_t nameField = Get32(entry), target = Get32(entry + 4);
      Resource r = partial;
      if (level == 0 && !Key(nameField, &r.type)) return false;
      if (level == 1 && !Key(nameField, &r.name)) return false;
      // At the third level the name field is the language, of which only the low 16 bits are kept.
      if (level == 2) r.language = uint16_t(nameField);
      bool sub = target & 0x80000000u;
      // Levels 0 and 1 must name tables (high bit set) and level 2 must name data entries, so the
      // recursion never goes deeper than three levels, even when a table names itself.
      if (sub != (level < 2)) return Fail(error, "the resource tree is not three levels deep");
      if (sub) {
        if (!Table(target & 0x7FFFFFFFu, level + 1, r)) return false;
        continue;
      }
      // A data entry is 16 bytes: the data's RVA, its size, its code page and a reserved word; the
      // RVA is mapped through the sections, not through base.
      if (uint64_t(target) + 16 > size) return Fail(error, "a resource entry lies outside the resource section");
      const uint8_t* data = &bytes[base + target];
      uint32_t dataRva = Get32(data), dataSize = Get32(data + 4);
      r.codePage = Get32(data + 8);
      int64_t from = image.FileOffset(dataRva, dataSize);
      if (from < 0) return Fail(error, "a resource's data lies outside the file");
      // copied adds up every copy, so the same data named twice counts twice against
      // kMaxResourceBytes.
      copied += dataSize;
      if (copied > kMaxResourceBytes)
        return Fail(error, "the resources hold more than " + std::to_string(kMaxResourceBytes >> 20) + " MiB");
      // FileOffset already checked that from + dataSize lies within bytes.
      r.data.assign(bytes.begin() + from, bytes.begin() + from + dataSize);
      out->push_back(std::move(r));
    }
    return true;
  }
};

// ------------------------------------------------------------ writing
// Named keys come first in a table, ordered by their text; numbered keys
// follow in ascending order, as the system's lookup expects.
bool KeyLess(const ResourceKey& a, const ResourceKey& b) {
  // A key with an empty name counts as numbered. Example: a named key "A" sorts before every
  // numbered key, and ID 3 before ID 24.
  if (a.name.empty() != b.name.empty()) return !a.name.empty();
  if (!a.name.empty()) return a.name < b.name;
  return a.id < b.id;
}
// Wraps KeyLess as a comparator type for std::map, so that iterating the maps below visits keys in
// the order the tables must hold them.
struct KeyOrder {
  bool operator()(const ResourceKey& a, const ResourceKey& b) const { return KeyLess(a, b); }
};

using LanguageMap = std::map<uint16_t, const Resource*>;
using NameMap = std::map<ResourceKey, LanguageMap, KeyOrder>;
using TypeMap = std::map<ResourceKey, NameMap, KeyOrder>;

// Writes the section: every table (types, then per type its names, then per
// name its languages), the data entries, the name texts, then the data, each
// piece aligned to 8 bytes.
std::vector<uint8_t> BuildSection(const std::vector<Resource>& resources, uint32_t sectionRva) {
  TypeMap tree;
  // When two resources share type, name and language, the later one in the list takes the slot in
  // the tree.
  for (const Resource& r : resources) tree[r.type][r.name][r.language] = &r;

  // A table takes its 16-byte header plus 8 bytes per entry: a type table with 3 types takes 40
  // bytes.
  auto tableSize = [](size_t entries) { return uint32_t(16 + 8 * entries); };
  uint32_t tablesSize = tableSize(tree.size());
  for (auto& [type, names] : tree) {
    tablesSize += tableSize(names.size());
    for (auto& [name, languages] : names) tablesSize += tableSize(languages.size());
  }
  // The section is laid out as all tables first, then the 16-byte data entries, then the name
  // texts, then the data, so the tables' total size fixes where everything else starts.
  uint32_t entriesAt = tablesSize;
  uint32_t stringsAt = entriesAt + 16 * uint32_t(resources.size());
  std::vector<uint8_t> strings;
  std::map<std::u16string, uint32_t> stringOffset;
  // Returns an ID unchanged, or the high bit plus the offset of the key's text; each distinct text
  // is written once, as its length and then its UTF-16 units, the first time it is asked for, and
  // later calls reuse its offset.
  auto keyField = [&](const ResourceKey& key) -> uint32_t {
    if (key.name.empty()) return key.id;
    auto it = stringOffset.find(key.name);
    if (it == stringOffset.end()) {
      it = stringOffset.emplace(key.name, stringsAt + uint32_t(strings.size())).first;
      Append16(strings, uint32_t(key.name.size()));
      for (char16_t c : key.name) Append16(strings, c);
    }
    return 0x80000000u | it->second;
  };
  // Texts first, so that the data offset is known.
  for (auto& [type, names] : tree) {
    keyField(type);
    for (auto& [name, languages] : names) keyField(name);
  }
  // Example: texts starting at 200 and taking 14 bytes put the data at AlignUp(214, 8) = 216.
  uint32_t dataAt = AlignUp(stringsAt + uint32_t(strings.size()), 8);
  uint32_t total = dataAt;
  // Each resource's data is padded to 8 bytes, in the same steps that advance nextData below.
  for (const Resource& r : resources) total = AlignUp(total + uint32_t(r.data.size()), 8);

  // The buffer starts zeroed, so padding and the reserved fields of headers and data entries stay
  // zero.
  std::vector<uint8_t> out(total, 0);
  std::copy(strings.begin(), strings.end(), out.begin() + stringsAt);
  uint32_t nextTable = 0, nextEntry = entriesAt, nextData = dataAt;
  // Only the two counts are written; the other header fields stay zero.
  auto writeHeader = [&](uint32_t at, size_t named, size_t numbered) {
    Put16(&out[at + 12], uint32_t(named));
    Put16(&out[at + 14], uint32_t(numbered));
  };
  // Named keys are those with text, and the maps' order puts them first, matching the header's
  // counts.
  auto counts = [](const auto& map) {
    size_t named = 0;
    for (auto& kv : map) named += !kv.first.name.empty();
    return std::pair<size_t, size_t>{named, map.size() - named};
  };
  // Tables are handed out in the same order in which the sizing loop counted them, so the last one
  // ends exactly at entriesAt; the type table is at offset 0.
  uint32_t typeTable = nextTable;
  nextTable += tableSize(tree.size());
  auto [typesNamed, typesNumbered] = counts(tree);
  writeHeader(typeTable, typesNamed, typesNumbered);
  uint32_t typeSlot = typeTable + 16;
  for (auto& [type, names] : tree) {
    uint32_t nameTable = nextTable;
    nextTable += tableSize(names.size());
    Put32(&out[typeSlot], keyField(type));
    // The high bit marks the target as a table offset, as Table expects when the section is read
    // back.
    Put32(&out[typeSlot + 4], 0x80000000u | nameTable);
    typeSlot += 8;
    auto [named, numbered] = counts(names);
    writeHeader(nameTable, named, numbered);
    uint32_t nameSlot = nameTable + 16;
    for (auto& [name, languages] : names) {
      uint32_t languageTable = nextTable;
      nextTable += tableSize(languages.size());
      Put32(&out[nameSlot], keyField(name));
      Put32(&out[nameSlot + 4], 0x80000000u | languageTable);
      nameSlot += 8;
      // Language tables hold only numbered entries.
      writeHeader(languageTable, 0, languages.size());
      uint32_t languageSlot = languageTable + 16;
      for (auto& [language, r] : languages) {
        Put32(&out[languageSlot], language);
        // Without the high bit the target is a data entry, which ends the tree at this level.
        Put32(&out[languageSlot + 4], nextEntry);
        languageSlot += 8;
        // Data entries hold an RVA, so the section must be placed at sectionRva: with sectionRva
        // 0x5000, data at offset 0x120 is given as 0x5120.
        Put32(&out[nextEntry], sectionRva + nextData);
        Put32(&out[nextEntry + 4], uint32_t(r->data.size()));
        Put32(&out[nextEntry + 8], r->codePage);
        nextEntry += 16;
        std::copy(r->data.begin(), r->data.end(), out.begin() + nextData);
        nextData = AlignUp(nextData + uint32_t(r->data.size()), 8);
      }
    }
  }
  return out;
}

// ------------------------------------------------------------ version information
std::u16string Utf16(const std::string& utf8) {
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    uint8_t c = uint8_t(utf8[i]);
    uint32_t cp = c;
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    // Keeps the lead byte's payload bits: 0x1F after a two-byte lead, 0x0F after a three-byte
    // lead, 0x07 after a four-byte lead.
    if (extra) cp = c & (0x3F >> extra);
    ++i;
    for (int k = 0; k < extra && i < utf8.size(); ++k, ++i) cp = cp << 6 | (uint8_t(utf8[i]) & 0x3F);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(char16_t(0xD800 + (cp >> 10)));
      out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(char16_t(cp));
    }
  }
  return out;
}

std::string Utf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = text[i];
    // A high surrogate is joined with whatever unit follows it into one code point; every other
    // unit is encoded alone.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size()) cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
    // Encodes in 1 to 4 bytes by range: U+00E9 gives C3 A9.
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | cp >> 6);
      out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | cp >> 12);
      out += char(0x80 | (cp >> 6 & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | cp >> 18);
      out += char(0x80 | (cp >> 12 & 0x3F));
      out += char(0x80 | (cp >> 6 & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// Pads to a 4-byte boundary counted from the node's start; nodes are placed at 4-aligned offsets
// inside their parents and the root starts at 0, so this is also alignment in the whole resource.
void Pad4(std::vector<uint8_t>& out) {
  while (out.size() % 4) out.push_back(0);
}

// One node of the version tree: wLength, wValueLength, wType, the key
// (UTF-16, terminated), padding, the value, padding, the children.
// wValueLength counts UTF-16 units for a text value, bytes for a binary one.
std::vector<uint8_t> VersionNode(const std::string& key, const std::vector<uint8_t>& value, bool text,
                                 const std::vector<std::vector<uint8_t>>& children) {
  // Six zero bytes hold the place of the three header words, which are filled in once the node's
  // size is known.
  std::vector<uint8_t> out(6, 0);
  for (char16_t c : Utf16(key)) Append16(out, c);
  Append16(out, 0);
  Pad4(out);
  out.insert(out.end(), value.begin(), value.end());
  for (const auto& child : children) {
    Pad4(out);
    out.insert(out.end(), child.begin(), child.end());
  }
  // wLength covers the key, the value, the children and the padding between them, but no padding
  // after the last child.
  Put16(&out[0], uint32_t(out.size()));
  // A text value's terminator counts too: "1.0" is 8 bytes, so 4 units.
  Put16(&out[2], text ? uint32_t(value.size() / 2) : uint32_t(value.size()));
  Put16(&out[4], text ? 1 : 0);
  return out;
}

// Text values end in a zero unit, which wValueLength then includes.
std::vector<uint8_t> TextValue(const std::string& utf8) {
  std::vector<uint8_t> out;
  for (char16_t c : Utf16(utf8)) Append16(out, c);
  Append16(out, 0);
  return out;
}

}  // namespace

// ------------------------------------------------------------ public

bool ReadResources(const std::vector<uint8_t>& image, std::vector<Resource>* out, std::string* error) {
  PeHeaders h;
  if (!ReadPeHeaders(image.data(), image.size(), &h)) return Fail(error, "not a Windows program");
  Image im{h, &image};
  if (!im.SectionsApart()) return Fail(error, "the program's sections overlap in memory");
  PeDirectory dir = ReadDirectory(image.data(), h, kDirectoryResources);
  // An entry with a zero address or size stands for no resources.
  if (!dir.address || !dir.size) return Fail(error, "the program has no resources");
  int64_t base = im.FileOffset(dir.address, dir.size);
  if (base < 0) return Fail(error, "the resource directory lies outside the file");
  // On failure out may keep the resources read before the error.
  out->clear();
  Reader reader{image, im, uint32_t(base), dir.size, dir.address, out, error};
  // The walk starts at the root table, offset 0 from base, at level 0 with no keys yet.
  return reader.Table(0, 0, Resource{});
}

bool WriteResources(std::vector<uint8_t>& image, const std::vector<Resource>& resources, std::string* error) {
  PeHeaders h;
  if (!ReadPeHeaders(image.data(), image.size(), &h)) return Fail(error, "not a Windows program");
  Image im{h, &image};
  if (!im.SectionsApart()) return Fail(error, "the program's sections overlap in memory");
  PeDirectory dir = ReadDirectory(image.data(), h, kDirectoryResources);
  // index stays sectionCount unless a section starts exactly where the resource directory points.
  uint32_t index = h.sectionCount;
  for (uint32_t i = 0; i < h.sectionCount; ++i)
    if (im.SectionField(i, Section::virtualAddress) == dir.address) index = i;
  if (index == h.sectionCount) return Fail(error, "the resources are not a section of their own");
  // Sections after the resources move; only the relocations may be there,
  // since nothing addresses their contents.
  for (uint32_t i = index + 1; i < h.sectionCount; ++i) {
    const uint8_t* name = &image[h.sectionOffset + i * 40];
    // Comparing 7 bytes takes in the zero after ".reloc", so a section named ".relocx" does not
    // match.
    if (std::memcmp(name, ".reloc\0", 7) != 0)
      return Fail(error, "a section other than the relocations follows the resources");
  }
  const uint8_t* opt = &image[h.optionalOffset];
  // Both alignments come from fields at the same offsets in PE32 and PE32+.
  const uint32_t fileAlign = Get32(opt + Optional::fileAlignment), sectionAlign = Get32(opt + Optional::sectionAlignment);
  const uint32_t va = im.SectionField(index, Section::virtualAddress);
  const uint32_t oldRawPointer = im.SectionField(index, Section::rawPointer);
  const uint32_t oldRaw = im.SectionField(index, Section::rawSize);
  const uint32_t oldVirtual = im.SectionField(index, Section::virtualSize);
  // What the rewrite relies on, which a damaged or hostile header may not
  // give: alignments that are powers of two of sizes programs use, and the
  // old section within the file.
  auto powerOfTwo = [](uint32_t v) { return v != 0 && (v & (v - 1)) == 0; };
  if (!powerOfTwo(fileAlign) || fileAlign > kMaxFileAlignment || !powerOfTwo(sectionAlign) ||
      sectionAlign > kMaxSectionAlignment)
    return Fail(error, "the program's section alignment is not one a program has");
  // The old section must lie within the file and after the section table, so that the bytes copied
  // from before it hold all the headers.
  if (uint64_t(oldRawPointer) + oldRaw > image.size() || oldRawPointer < h.sectionOffset + 40ull * h.sectionCount)
    return Fail(error, "the resource section lies outside the file");

  // The new section is built for the old section's RVA, so the resources start at the same address
  // as before.
  std::vector<uint8_t> section = BuildSection(resources, va);
  const uint32_t newVirtual = uint32_t(section.size());
  // Example: 0x1234 bytes with a file alignment of 0x200 take 0x1400 bytes in the file.
  const uint32_t newRaw = AlignUp(newVirtual, fileAlign);
  section.resize(newRaw, 0);
  const int64_t rawShift = int64_t(newRaw) - int64_t(oldRaw);
  // Example: an old virtual size of 0x3000 and a new one of 0x1234 with 0x1000 alignment give
  // 0x2000 - 0x3000 = -0x1000.
  const int64_t vaShift = int64_t(AlignUp(newVirtual, sectionAlign)) - int64_t(AlignUp(oldVirtual, sectionAlign));

  // The new file is everything before the old section, the new section, then everything after the
  // old section's raw end, relocations and appended data included.
  std::vector<uint8_t> out(image.begin(), image.begin() + oldRawPointer);
  out.insert(out.end(), section.begin(), section.end());
  uint64_t tailFrom = uint64_t(oldRawPointer) + oldRaw;
  if (tailFrom < image.size()) out.insert(out.end(), image.begin() + int64_t(tailFrom), image.end());

  uint8_t* table = &out[h.sectionOffset];
  // The resource section keeps its RVA and raw pointer; only its sizes change.
  Put32(table + index * 40 + Section::virtualSize, newVirtual);
  Put32(table + index * 40 + Section::rawSize, newRaw);
  for (uint32_t i = index + 1; i < h.sectionCount; ++i) {
    uint8_t* s = table + i * 40;
    uint32_t oldVa = Get32(s + Section::virtualAddress);
    // The old end is taken before the section's RVA is moved, so that directory entries are
    // matched against where the section used to be.
    uint32_t oldEnd = oldVa + AlignUp(Get32(s + Section::virtualSize), sectionAlign);
    // Data directories that point into a moved section move with it (the
    // certificate table holds a file offset and is not among them).
    for (uint32_t d = 0; d < h.directoryCount; ++d) {
      if (d == kDirectoryCertificates) continue;
      uint8_t* entry = &out[h.directoryOffset + d * 8];
      uint32_t at = Get32(entry);
      // Example: with a shift of -0x1000, a relocation directory at 0x9000 in a section that moved
      // from 0x9000 now points to 0x8000.
      if (at >= oldVa && at < oldEnd) Put32(entry, uint32_t(at + vaShift));
    }
    Put32(s + Section::virtualAddress, uint32_t(oldVa + vaShift));
    // A raw pointer of 0 means the section has no bytes in the file, and it stays 0.
    if (Get32(s + Section::rawPointer)) Put32(s + Section::rawPointer, uint32_t(Get32(s + Section::rawPointer) + rawShift));
  }
  // The resource directory entry points at the section's start, with the built size before file
  // alignment.
  uint8_t* dirEntry = &out[h.directoryOffset + kDirectoryResources * 8];
  Put32(dirEntry, va);
  Put32(dirEntry + 4, newVirtual);
  uint32_t imageEnd = 0, initialized = 0;
  for (uint32_t i = 0; i < h.sectionCount; ++i) {
    const uint8_t* s = table + i * 40;
    // SizeOfImage becomes the largest end of any section, each rounded up to the section
    // alignment.
    imageEnd = std::max(imageEnd, Get32(s + Section::virtualAddress) + AlignUp(Get32(s + Section::virtualSize), sectionAlign));
    // The initialized-data size is summed again from the raw sizes of the flagged sections, since
    // the resource section's raw size changed.
    if (Get32(s + Section::flags) & kInitializedData) initialized += Get32(s + Section::rawSize);
  }
  uint8_t* o = &out[h.optionalOffset];
  Put32(o + Optional::sizeOfImage, imageEnd);
  Put32(o + Optional::initializedData, initialized);
  // The moved sections keep their distance when the header's sizes are
  // the loader's; a header that packed them closer is not rewritten.
  if (!Image{h, &out}.SectionsApart()) return Fail(error, "the program's sections would overlap in memory");
  // The checksum is computed last, after every other byte is final, with its own field read as
  // zero.
  uint32_t sumAt = h.optionalOffset + Optional::checksum;
  Put32(&out[sumAt], PeChecksum(out.data(), out.size(), sumAt));
  // image is replaced only here, so every failure above leaves it as it was.
  image.swap(out);
  return true;
}

uint32_t PeChecksumOffset(const uint8_t* data, size_t size) {
  PeHeaders h;
  // 0 when the buffer does not hold PE headers.
  if (!ReadPeHeaders(data, size, &h)) return 0;
  return h.optionalOffset + Optional::checksum;
}

// Adds the file as little-endian 16-bit words, folding each carry back into the low 16 bits,
// treats the four checksum bytes as zero and adds the file's length at the end; a lone last byte
// is the low byte of a word.
uint32_t PeChecksum(const uint8_t* data, size_t size, uint32_t checksumOffset) {
  uint64_t sum = 0;
  for (size_t i = 0; i < size; i += 2) {
    uint32_t word = data[i] | (i + 1 < size ? data[i + 1] << 8 : 0);
    if (i >= checksumOffset && i < size_t(checksumOffset) + 4) word = 0;
    sum += word;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return uint32_t(sum) + uint32_t(size);
}

bool ParseIcoFile(const std::vector<uint8_t>& file, std::vector<IconImage>* images, std::string* error) {
  if (file.size() > kMaxIconFileSize)
    return Fail(error, "the icon file is larger than " + std::to_string(kMaxIconFileSize >> 20) + " MiB");
  // The header must hold a reserved 0 and type 1 before the count.
  if (file.size() < 6 || Get16(&file[0]) != 0 || Get16(&file[2]) != 1) return Fail(error, "not an icon file (.ico)");
  uint16_t count = Get16(&file[4]);
  if (count == 0) return Fail(error, "the icon file holds no image");
  if (count > kMaxIconImages)
    return Fail(error, "the icon file lists " + std::to_string(count) + " images; at most " +
                           std::to_string(kMaxIconImages) + " are taken");
  // The directory is a 6-byte header and 16 bytes per image: 3 images end it at 54.
  const uint64_t directoryEnd = 6 + 16ull * count;
  if (directoryEnd > file.size()) return Fail(error, "the icon file is cut short");
  // Every image lies within the file, after the directory, and no two share
  // a byte: their sizes then add up to less than the file's.  The ranges
  // are checked in one pass over them sorted by their offsets (and numbers,
  // so that the pair named is always the same).
  struct Range {
    uint64_t at, size;
    uint16_t number;  // from 1, in the directory's order
  };
  std::vector<Range> ranges;
  ranges.reserve(count);
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t* e = &file[6 + 16 * i];
    // Each directory entry gives the image's size at 8 and its offset at 12; both are widened to
    // 64 bits so that the sum below cannot wrap.
    Range r{Get32(e + 12), Get32(e + 8), uint16_t(i + 1)};
    std::string which = "image " + std::to_string(r.number) + " of the icon file";
    if (r.size == 0) return Fail(error, which + " is empty (0 bytes)");
    if (r.at + r.size > file.size()) return Fail(error, which + " lies outside it");
    if (r.at < directoryEnd) return Fail(error, which + " overlaps the file's directory of images");
    ranges.push_back(r);
  }
  std::sort(ranges.begin(), ranges.end(),
            [](const Range& a, const Range& b) { return a.at != b.at ? a.at < b.at : a.number < b.number; });
  for (size_t i = 1; i < ranges.size(); ++i)
    if (ranges[i - 1].at + ranges[i - 1].size > ranges[i].at) {
      uint16_t a = std::min(ranges[i - 1].number, ranges[i].number), b = std::max(ranges[i - 1].number, ranges[i].number);
      return Fail(error, "images " + std::to_string(a) + " and " + std::to_string(b) + " of the icon file overlap");
    }
  images->clear();
  images->reserve(count);
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t* e = &file[6 + 16 * i];
    IconImage image;
    image.width = e[0];
    image.height = e[1];
    image.colours = e[2];
    image.planes = Get16(e + 4);
    image.bitCount = Get16(e + 6);
    uint32_t size = Get32(e + 8), at = Get32(e + 12);
    // Every range was checked above to lie within the file.
    image.data.assign(file.begin() + at, file.begin() + at + size);
    images->push_back(std::move(image));
  }
  return true;
}

// Keeps the name and language of the first numbered group-icon resource, or name 100 and language
// 0x409 when there is none, and removes all numbered icon and group-icon resources. It then adds
// one icon per image with IDs from 1, and one group whose entries refer to them by those IDs.
void ReplaceIcons(std::vector<Resource>& resources, const std::vector<IconImage>& images) {
  ResourceKey groupName{100, {}};
  uint16_t language = 0x409;
  for (const Resource& r : resources)
    if (r.type.id == kResourceGroupIcon && r.type.name.empty()) {
      groupName = r.name;
      language = r.language;
      break;
    }
  resources.erase(std::remove_if(resources.begin(), resources.end(),
                                 [](const Resource& r) {
                                   return r.type.name.empty() &&
                                          (r.type.id == kResourceIcon || r.type.id == kResourceGroupIcon);
                                 }),
                  resources.end());
  Resource group;
  group.type = {kResourceGroupIcon, {}};
  group.name = groupName;
  group.language = language;
  // The group's header is a reserved 0, type 1 and the image count, as in an .ico file.
  Append16(group.data, 0);
  Append16(group.data, 1);
  Append16(group.data, uint32_t(images.size()));
  uint16_t id = 1;
  for (const IconImage& image : images) {
    group.data.push_back(image.width);
    group.data.push_back(image.height);
    group.data.push_back(image.colours);
    // A reserved byte, then planes, bit count and size as the icon file gave them.
    group.data.push_back(0);
    Append16(group.data, image.planes);
    Append16(group.data, image.bitCount);
    Append32(group.data, uint32_t(image.data.size()));
    // Where an .ico entry holds the image's offset, a group entry holds the icon's ID, making 14
    // bytes per entry.
    Append16(group.data, id);
    Resource icon;
    icon.type = {kResourceIcon, {}};
    icon.name = {id, {}};
    icon.language = language;
    icon.data = image.data;
    resources.push_back(std::move(icon));
    ++id;
  }
  resources.push_back(std::move(group));
}

// Accepts one to four dot-separated decimal parts, each at most 65535, with missing parts left 0:
// "1.2" gives 1, 2, 0, 0. "", "1..2", "1.", ".1", "1.2.3.4.5" and "70000" give false, keeping the
// parts read before the failure.
bool ParseVersionNumber(const std::string& text, uint16_t parts[4]) {
  int count = 0;
  size_t i = 0;
  for (int k = 0; k < 4; ++k) parts[k] = 0;
  while (i < text.size() && count < 4) {
    if (!std::isdigit(uint8_t(text[i]))) return false;
    uint32_t value = 0;
    while (i < text.size() && std::isdigit(uint8_t(text[i]))) {
      value = value * 10 + uint32_t(text[i++] - '0');
      // Checked after each digit, so value cannot overflow.
      if (value > 65535) return false;
    }
    parts[count++] = uint16_t(value);
    if (i < text.size()) {
      if (text[i] != '.' || i + 1 == text.size()) return false;
      ++i;
    }
  }
  return count >= 1 && i == text.size();
}

std::vector<uint8_t> BuildVersionResource(const VersionInfo& info) {
  uint16_t file[4] = {}, product[4] = {};
  // The results are not checked: text that fails leaves whatever parts were read and zeros
  // elsewhere, and the text still goes into the string table.
  ParseVersionNumber(info.fileVersion, file);
  ParseVersionNumber(info.productVersion, product);
  std::vector<uint8_t> fixed;
  Append32(fixed, 0xFEEF04BD);  // signature
  Append32(fixed, 0x00010000);  // structure version 1.0
  Append32(fixed, uint32_t(file[0]) << 16 | file[1]);
  Append32(fixed, uint32_t(file[2]) << 16 | file[3]);
  Append32(fixed, uint32_t(product[0]) << 16 | product[1]);
  Append32(fixed, uint32_t(product[2]) << 16 | product[3]);
  Append32(fixed, 0x3F);     // flags mask
  Append32(fixed, 0);        // flags
  Append32(fixed, 0x40004);  // Windows NT, 32-bit
  Append32(fixed, 1);        // an application
  Append32(fixed, 0);
  Append32(fixed, 0);  // no date
  Append32(fixed, 0);

  const std::pair<const char*, const std::string*> fields[] = {
      {"CompanyName", &info.companyName},         {"FileDescription", &info.fileDescription},
      {"FileVersion", &info.fileVersion},         {"LegalCopyright", &info.legalCopyright},
      {"OriginalFilename", &info.originalFilename}, {"ProductName", &info.productName},
      {"ProductVersion", &info.productVersion},
  };
  std::vector<std::vector<uint8_t>> strings;
  // Empty fields are left out of the string table.
  for (auto& [key, value] : fields)
    if (!value->empty()) strings.push_back(VersionNode(key, TextValue(*value), true, {}));
  // US English in the Unicode code page (1200).
  std::vector<uint8_t> table = VersionNode("040904B0", {}, true, strings);
  std::vector<uint8_t> stringInfo = VersionNode("StringFileInfo", {}, true, {table});
  std::vector<uint8_t> translation;
  Append16(translation, 0x0409);
  Append16(translation, 1200);
  std::vector<uint8_t> var = VersionNode("Translation", translation, false, {});
  std::vector<uint8_t> varInfo = VersionNode("VarFileInfo", {}, true, {var});
  // The root holds the fixed part as its binary value, with the string and translation blocks as
  // its children.
  return VersionNode("VS_VERSION_INFO", fixed, false, {stringInfo, varInfo});
}

std::string VersionString(const std::vector<uint8_t>& resource, const std::string& key) {
  // Walks the nodes depth first, bounded by each node's length.
  std::u16string wanted = Utf16(key);
  std::string found;
  // depth < 4 reaches the string nodes, which lie under the root, StringFileInfo and the language
  // table.
  auto walk = [&](auto&& self, size_t at, size_t end, int depth) -> void {
    while (at + 6 <= end && found.empty() && depth < 4) {
      uint16_t length = Get16(&resource[at]), valueLength = Get16(&resource[at + 2]), type = Get16(&resource[at + 4]);
      // A node shorter than its own header or running past its parent ends the walk at this level.
      if (length < 6 || at + length > end) return;
      size_t p = at + 6;
      std::u16string name;
      while (p + 2 <= at + length && Get16(&resource[p])) {
        name.push_back(char16_t(Get16(&resource[p])));
        p += 2;
      }
      // Skips the key's zero terminator and rounds up to 4 to reach the value.
      p = (p + 2 + 3) & ~size_t(3);
      // Text lengths count UTF-16 units, binary lengths bytes.
      size_t valueBytes = type == 1 ? 2 * size_t(valueLength) : valueLength;
      // Only a text node whose key matches, and whose value lies within the node, counts; an empty
      // value does not end the search.
      if (name == wanted && type == 1 && p + valueBytes <= at + length) {
        std::u16string text;
        // The text stops at its first zero unit.
        for (size_t i = 0; i + 1 < valueBytes && Get16(&resource[p + i]); i += 2) text.push_back(char16_t(Get16(&resource[p + i])));
        found = Utf8(text);
        return;
      }
      // Children start at the next 4-byte boundary after the value, siblings at the next one after
      // the node.
      size_t children = (p + valueBytes + 3) & ~size_t(3);
      if (children < at + length) self(self, children, at + length, depth + 1);
      at = (at + length + 3) & ~size_t(3);
    }
  };
  walk(walk, 0, resource.size(), 0);
  return found;
}

// Plain text search rather than XML parsing: the first "requestedExecutionLevel", then the first
// level=" after it, which must come before the next '>'; what lies up to the next quote is
// replaced by level. On false the manifest is left as it was.
bool SetExecutionLevel(std::vector<uint8_t>& manifest, const std::string& level) {
  std::string text(manifest.begin(), manifest.end());
  const std::string tag = "requestedExecutionLevel";
  size_t at = text.find(tag);
  if (at == std::string::npos) return false;
  size_t attribute = text.find("level=\"", at);
  size_t close = text.find('>', at);
  if (attribute == std::string::npos || attribute > close) return false;
  attribute += 7;
  size_t end = text.find('"', attribute);
  if (end == std::string::npos) return false;
  text.replace(attribute, end - attribute, level);
  manifest.assign(text.begin(), text.end());
  return true;
}

}  // namespace kelpak

// Editing the resources of the Windows module, in portable code: kelpak
// gives an installer the publisher's icon, version information and
// execution level by reading the module's resource tree, changing it, and
// writing a new resource section in place of the old one.  The sections
// after it (the relocations) move with it; the headers that name sizes and
// places and the PE checksum are fixed.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kelpak/pe/pe_image.h"

namespace kelpak {

// A resource type or name: a number, or a text (kept as UTF-16 units).
struct ResourceKey {
  uint16_t id = 0;
  std::u16string name;  // non-empty: a named key
  bool operator==(const ResourceKey& o) const { return id == o.id && name == o.name; }
};

struct Resource {
  ResourceKey type, name;
  uint16_t language = 0;
  uint32_t codePage = 0;
  std::vector<uint8_t> data;
};

constexpr uint16_t kResourceIcon = 3;
constexpr uint16_t kResourceGroupIcon = 14;
constexpr uint16_t kResourceVersion = 16;
constexpr uint16_t kResourceManifest = 24;

// Bounds on what a resource tree may name, far above any program's (the
// module has some twenty resources in some 10 KB): tables and data may be
// named more than once, so without them a small file could ask for
// billions of entries.
constexpr uint32_t kMaxResourceEntries = 16384;  // table entries, every level together
constexpr uint64_t kMaxResourceBytes = uint64_t(64) << 20;
// Reads every resource of a PE image; false with the reason in error.
bool ReadResources(const std::vector<uint8_t>& image, std::vector<Resource>* out, std::string* error);

// Replaces the image's resource section with one holding resources.  Only
// sections whose contents nothing else addresses (the relocations) may
// follow it.  false with the reason in error; image unchanged then.
bool WriteResources(std::vector<uint8_t>& image, const std::vector<Resource>& resources, std::string* error);

// The PE checksum of a whole file whose headers are in data: the 16-bit
// one's-complement sum of the file with the checksum field taken as zero,
// plus the file's length.
uint32_t PeChecksum(const uint8_t* data, size_t size, uint32_t checksumOffset);
// Offset of the checksum field of a PE image; 0 when data is not one.
uint32_t PeChecksumOffset(const uint8_t* data, size_t size);

// One image of an .ico file.
struct IconImage {
  uint8_t width = 0, height = 0, colours = 0;  // 0 means 256 for the sizes
  uint16_t planes = 0, bitCount = 0;
  std::vector<uint8_t> data;  // a BMP without its file header, or a PNG file
  bool png() const { return data.size() >= 8 && data[0] == 0x89 && data[1] == 'P' && data[2] == 'N' && data[3] == 'G'; }
};
// Bounds on an icon file, far above any real icon's (a few sizes in a few
// colour depths, some hundred KB): a larger file, or one that lists more
// images, is refused before anything is copied.  Its images may neither be
// empty nor overlap, so that together they hold fewer bytes than the file.
constexpr uint32_t kMaxIconImages = 256;
constexpr size_t kMaxIconFileSize = size_t(16) << 20;
// Reads an .ico file; false with the reason in error.
bool ParseIcoFile(const std::vector<uint8_t>& file, std::vector<IconImage>* images, std::string* error);
// Puts images in place of every icon of the module: the group keeps the
// name (and language) of the module's first icon group, the images are
// numbered from 1.
void ReplaceIcons(std::vector<Resource>& resources, const std::vector<IconImage>& images);

// Version information.  An empty field is left out of the string table,
// but the versions of the fixed part always have a value ("0.0.0.0").
struct VersionInfo {
  std::string productName, productVersion, fileVersion, companyName, fileDescription, legalCopyright,
      originalFilename;
};
// "1.2" or "1.2.3.4" as the four 16-bit parts of a binary version; false
// when the text is not one.
bool ParseVersionNumber(const std::string& text, uint16_t parts[4]);
// The version resource (VS_VERSIONINFO), UTF-8 texts turned into UTF-16,
// US English in the Unicode code page.
std::vector<uint8_t> BuildVersionResource(const VersionInfo& info);
// Reads one string back from a version resource (for tests and listings);
// "" when absent.
std::string VersionString(const std::vector<uint8_t>& resource, const std::string& key);

// The execution level of the manifest: "asInvoker", "highestAvailable" or
// "requireAdministrator".  false when the manifest has no level to set.
bool SetExecutionLevel(std::vector<uint8_t>& manifest, const std::string& level);

}  // namespace kelpak

// The publisher's resources in a Windows installer: kelpak rewrites the
// module's resource section (icon, version information, manifest level),
// moves the relocations behind it, and fixes the headers and the PE
// checksum.  The results are read back with our reader and, where icoutils
// is installed, with wrestool; the module must still end within the
// marker search's reach, so a large icon loses its largest images or is
// refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kelpak/cli/modules.h"
#include "kelpak/cli/publisher.h"
#include "kp.h"
#include "kelpak/read/archive_reader.h"
#include "kelpak/pe/pe_image.h"
#include "kelpak/pe/pe_resources.h"

namespace {

using kelpak::Resource;

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// A 32-bit BMP icon image of size x size pixels (header, colours, mask).
std::string BmpImage(int size, uint8_t shade) {
  std::string image(40, '\0');
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) image[at + i] = char(v >> (8 * i));
  };
  put32(0, 40);
  put32(4, uint32_t(size));
  put32(8, uint32_t(2 * size));  // colours and mask
  image[12] = 1;                 // planes
  image[14] = 32;                // bits per pixel
  for (int i = 0; i < size * size; ++i) image += std::string{char(shade), char(255 - shade), char(i), char(255)};
  image += std::string(size_t((size + 31) / 32 * 4 * size), '\0');
  return image;
}

struct IcoImage {
  int size;         // 256 is written as 0
  std::string data;
};

std::string IcoFile(const std::vector<IcoImage>& images) {
  std::string file = {0, 0, 1, 0, char(images.size()), 0};
  uint32_t at = uint32_t(6 + 16 * images.size());
  for (const IcoImage& i : images) {
    char entry[16] = {char(i.size & 0xFF), char(i.size & 0xFF), 0, 0, 1, 0, 32, 0};
    for (int k = 0; k < 4; ++k) entry[8 + k] = char(i.data.size() >> (8 * k));
    for (int k = 0; k < 4; ++k) entry[12 + k] = char(at >> (8 * k));
    file.append(entry, 16);
    at += uint32_t(i.data.size());
  }
  for (const IcoImage& i : images) file += i.data;
  return file;
}

std::string FakePng(size_t size) { return std::string("\x89PNG\r\n\x1a\n", 8) + std::string(size - 8, 'p'); }

// The module bytes of an installer (before its archive).
std::vector<uint8_t> ModuleOf(const std::string& installer) {
  kelpak::ArchiveListing listing = kelpak::ReadArchive(installer);
  std::string bytes = kp::ReadFile(installer);
  return Bytes(bytes.substr(0, listing.found ? size_t(listing.volumes[0].archiveStart) : 0));
}

std::vector<Resource> ResourcesOf(const std::vector<uint8_t>& image) {
  std::vector<Resource> resources;
  std::string error;
  EXPECT_TRUE(kelpak::ReadResources(image, &resources, &error)) << error;
  return resources;
}

const Resource* Find(const std::vector<Resource>& all, uint16_t type) {
  for (const Resource& r : all)
    if (r.type.name.empty() && r.type.id == type) return &r;
  return nullptr;
}

std::string Level(const std::vector<Resource>& all) {
  const Resource* m = Find(all, kelpak::kResourceManifest);
  if (!m) return "";
  std::string text(m->data.begin(), m->data.end());
  size_t at = text.find("level=\"");
  return at == std::string::npos ? "" : text.substr(at + 7, text.find('"', at + 7) - at - 7);
}

uint32_t StoredChecksum(const std::vector<uint8_t>& file) {
  uint32_t at = kelpak::PeChecksumOffset(file.data(), file.size());
  return uint32_t(file[at]) | uint32_t(file[at + 1]) << 8 | uint32_t(file[at + 2]) << 16 | uint32_t(file[at + 3]) << 24;
}

class Resources : public ::testing::Test {
 protected:
  void SetUp() override {
    kp::MakeDirs(tmp / "app");
    kp::WriteFile(tmp / "app/a.txt", "a\n");
    kp::RunResult r = kp::Kelpak({"a", "--sfx", "plain.exe", "app"}, tmp.path());
    if (r.code == 2 && r.err.find("no Windows module") != std::string::npos) GTEST_SKIP() << r.err;
    ASSERT_EQ(r.code, 0) << r.err;
    module = ModuleOf(tmp / "plain.exe");
    ASSERT_FALSE(module.empty());
  }
  kp::TempDir tmp;
  std::vector<uint8_t> module;
};

// Writing the tree back unchanged gives the same resources; the headers
// stay consistent and the checksum is right, in the module and in a whole
// installer.
TEST_F(Resources, RewrittenUnchangedReadsBackTheSame) {
  std::vector<Resource> before = ResourcesOf(module);
  ASSERT_GT(before.size(), 8u);
  std::vector<uint8_t> image = module;
  std::string error;
  ASSERT_TRUE(kelpak::WriteResources(image, before, &error)) << error;
  std::vector<Resource> after = ResourcesOf(image);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_TRUE(after[i].type == before[i].type && after[i].name == before[i].name);
    EXPECT_EQ(after[i].language, before[i].language);
    EXPECT_EQ(after[i].data, before[i].data);
  }
  uint32_t at = kelpak::PeChecksumOffset(image.data(), image.size());
  EXPECT_EQ(StoredChecksum(image), kelpak::PeChecksum(image.data(), image.size(), at));
  std::vector<uint8_t> installer = Bytes(kp::ReadFile(tmp / "plain.exe"));
  EXPECT_EQ(StoredChecksum(installer), kelpak::PeChecksum(installer.data(), installer.size(), at));
}

// The module's own version block carries the project's version, in the
// strings and in the fixed part, as kelpak --version and the module's
// --version show it.
TEST_F(Resources, ModuleCarriesTheProjectVersion) {
  const std::vector<Resource> all = ResourcesOf(module);
  const Resource* version = Find(all, kelpak::kResourceVersion);
  ASSERT_TRUE(version);
  for (const char* key : {"FileVersion", "ProductVersion"})
    EXPECT_EQ(kelpak::VersionString(version->data, key), KEL_VERSION) << key;
  int major = 0, minor = 0, patch = 0;
  ASSERT_EQ(sscanf(KEL_VERSION, "%d.%d.%d", &major, &minor, &patch), 3);
  ASSERT_GT(version->data.size(), 40u + 16u);
  const size_t fixed = 40;  // VS_FIXEDFILEINFO: dwFileVersionMS at +8, LS at +12
  EXPECT_EQ(version->data[fixed], 0xBD);
  EXPECT_EQ(version->data[fixed + 10], major);
  EXPECT_EQ(version->data[fixed + 8], minor);
  EXPECT_EQ(version->data[fixed + 14], patch);
}

// Every switch read back; the description comes from the script's Title
// when not given; the versions fill each other in.
TEST_F(Resources, VersionIconAndLevelReadBack) {
  kp::WriteFile(tmp / "app.ico", IcoFile({{256, FakePng(5000)}, {48, BmpImage(48, 10)}, {16, BmpImage(16, 200)}}));
  kp::WriteFile(tmp / "script.txt", "Title=Example Setup\nPath=Example\n");
  kp::RunResult r = kp::Kelpak({"a", "-z", "script.txt", "--sfx", "--icon", "app.ico", "--product-name", "Example",
                                "--file-version=3.4.5.6", "--company", "Example Co \xC3\xA9", "--copyright", "(c) Example",
                                "setup.exe", "app"},
                               tmp.path());
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<uint8_t> installer = Bytes(kp::ReadFile(tmp / "setup.exe"));
  std::vector<Resource> all = ResourcesOf(installer);
  const Resource* version = Find(all, kelpak::kResourceVersion);
  ASSERT_TRUE(version);
  struct {
    const char* key;
    const char* value;
  } expected[] = {{"ProductName", "Example"},        {"FileVersion", "3.4.5.6"},
                  {"ProductVersion", "3.4.5.6"},     {"CompanyName", "Example Co \xC3\xA9"},
                  {"LegalCopyright", "(c) Example"}, {"FileDescription", "Example Setup"},
                  {"OriginalFilename", "setup.exe"}};
  for (auto& e : expected) EXPECT_EQ(kelpak::VersionString(version->data, e.key), e.value) << e.key;
  // The fixed part: file version 3.4.5.6.
  ASSERT_GT(version->data.size(), 40u + 16u);
  size_t fixed = 40;  // after the header and "VS_VERSION_INFO" with its padding
  EXPECT_EQ(version->data[fixed], 0xBD);
  EXPECT_EQ(version->data[fixed + 10], 3);
  EXPECT_EQ(version->data[fixed + 8], 4);
  EXPECT_EQ(version->data[fixed + 14], 5);
  EXPECT_EQ(version->data[fixed + 12], 6);

  std::vector<kelpak::IconImage> images;
  std::string error;
  ASSERT_TRUE(kelpak::ParseIcoFile(Bytes(kp::ReadFile(tmp / "app.ico")), &images, &error));
  int icons = 0;
  for (const Resource& res : all)
    if (res.type.id == kelpak::kResourceIcon) {
      ++icons;
      EXPECT_EQ(res.data, images.at(res.name.id - 1).data);
    }
  EXPECT_EQ(icons, 3);
  const Resource* group = Find(all, kelpak::kResourceGroupIcon);
  ASSERT_TRUE(group);
  EXPECT_EQ(group->name.id, 100);
  ASSERT_EQ(group->data.size(), 6u + 3 * 14);
  EXPECT_EQ(group->data[4], 3);
  EXPECT_EQ(Level(all), "requireAdministrator");  // Path below Program Files
  EXPECT_EQ(kp::Kelpak({"t", "setup.exe"}, tmp.path()).code, 0);
  uint32_t at = kelpak::PeChecksumOffset(installer.data(), installer.size());
  EXPECT_EQ(StoredChecksum(installer), kelpak::PeChecksum(installer.data(), installer.size(), at));

  // icoutils, an independent reader, sees the same.
  if (kp::Run("/bin/sh", {"-c", "command -v wrestool"}, tmp.path()).code == 0) {
    kp::RunResult l = kp::Run("/usr/bin/wrestool", {"-l", "setup.exe"}, tmp.path());
    EXPECT_NE(l.out.find("--type=14 --name=100"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find("--type=16 --name=1"), std::string::npos) << l.out;
    kp::RunResult x = kp::Run("/usr/bin/wrestool", {"-x", "-t14", "-o", "back.ico", "setup.exe"}, tmp.path());
    EXPECT_EQ(x.code, 0) << x.err;
    std::vector<kelpak::IconImage> back;
    ASSERT_TRUE(kelpak::ParseIcoFile(Bytes(kp::ReadFile(tmp / "back.ico")), &back, &error)) << error;
    ASSERT_EQ(back.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(back[i].data, images[i].data);
  }
}

// The execution level: given, or chosen from the script as the module reads
// it: a line the module ignores (blanks around the keyword, a '=' in the
// value) asks for nothing, and "./" is below the start folder as ".\" is.
// The description is taken from a Title line the module obeys only.
TEST_F(Resources, ExecutionLevelFromTheSwitchOrTheScript) {
  struct Case {
    const char* script;  // nullptr: no script
    const char* level;   // nullptr: not given
    const char* expected;
    int title = -1;  // 1: FileDescription is the Title line's "Example Setup"; 0: it is not; -1: not checked
  } cases[] = {
      {nullptr, nullptr, "asInvoker"},
      {"Path=Example App\n", nullptr, "requireAdministrator"},
      {"path=Example\r\n", nullptr, "requireAdministrator"},
      {"Path = Program Files\\Example\r\n", nullptr, "asInvoker"},
      {"Path=Example=App\n", nullptr, "asInvoker"},
      {"Title=Example Setup\nPath=Example\n", nullptr, "requireAdministrator", 1},
      {"Title = Example Setup\nPath=.\\here\n", nullptr, "asInvoker", 0},
      {"Path=./here\n", nullptr, "asInvoker"},
      {"Path=.\\here\n", nullptr, "asInvoker"},
      {"Path=C:\\Tools\n", nullptr, "asInvoker"},
      {"Path=\\Tools\n", nullptr, "asInvoker"},
      {"Path=Example\nTempMode\n", nullptr, "asInvoker"},
      {"Path=Example\n", "asInvoker", "asInvoker"},
      {nullptr, "highestAvailable", "highestAvailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.script ? c.script : "(no script)") + " / " + (c.level ? c.level : "default"));
    std::vector<std::string> args = {"a", "--sfx"};
    if (c.script) {
      kp::WriteFile(tmp / "script.txt", c.script);
      args.insert(args.end(), {"-z", "script.txt"});
    }
    if (c.level) args.push_back(std::string("--execution-level=") + c.level);
    // The description is written with the version information.
    if (c.title >= 0) args.push_back("--product-name=Example");
    args.insert(args.end(), {"level.exe", "app"});
    kp::RemoveTree(tmp / "level.exe");
    kp::RunResult r = kp::Kelpak(args, tmp.path());
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<Resource> all = ResourcesOf(Bytes(kp::ReadFile(tmp / "level.exe")));
    EXPECT_EQ(Level(all), c.expected);
    const Resource* version = Find(all, kelpak::kResourceVersion);
    std::string description = version ? kelpak::VersionString(version->data, "FileDescription") : "";
    if (c.title >= 0) EXPECT_EQ(description == "Example Setup", c.title == 1) << description;
  }
}

// A large icon: the 256-pixel BMP image (270 KB) does not fit before the
// archive, so it is left out with a line naming it and the limit, and the
// PNG and small images stay.  An icon whose smallest image does not fit is
// refused and no installer is written.
TEST_F(Resources, ALargeIconKeepsTheImagesThatFitOrIsRefused) {
  kp::WriteFile(tmp / "large.ico", IcoFile({{16, BmpImage(16, 1)},
                                            {0, BmpImage(256, 2)},
                                            {48, BmpImage(48, 3)},
                                            {0, FakePng(20000)}}));
  kp::RunResult r = kp::Kelpak({"a", "--sfx", "--icon", "large.ico", "large.exe", "app"}, tmp.path());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("256x256 image (270376 bytes) is left out"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(std::to_string(kelpak::kMaxModuleSize) + " bytes"), std::string::npos) << r.err;
  std::vector<Resource> all = ResourcesOf(ModuleOf(tmp / "large.exe"));
  std::vector<size_t> kept;
  for (const Resource& res : all)
    if (res.type.id == kelpak::kResourceIcon) kept.push_back(res.data.size());
  EXPECT_EQ(kept, (std::vector<size_t>{BmpImage(16, 1).size(), BmpImage(48, 3).size(), 20000}));
  EXPECT_LE(ModuleOf(tmp / "large.exe").size(), kelpak::kMaxModuleSize);
  EXPECT_EQ(kp::Kelpak({"t", "large.exe"}, tmp.path()).code, 0);

  kp::WriteFile(tmp / "huge.ico", IcoFile({{0, BmpImage(256, 4)}}));
  r = kp::Kelpak({"a", "--sfx", "--icon", "huge.ico", "huge.exe", "app"}, tmp.path());
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("at most " + std::to_string(kelpak::kMaxModuleSize) + " bytes"), std::string::npos) << r.err;
  EXPECT_FALSE(kp::Exists(tmp / "huge.exe"));
}

// Damaged modules and icons: every truncation and random byte changes in
// the resource section are read or refused, never read past (run under
// AddressSanitizer in the sanitizer build); a file cut inside its headers
// or its resource tables is refused.  The seed is printed.
TEST_F(Resources, DamagedModulesAndIconsAreRefusedWithoutOverReading) {
  kelpak::PeHeaders h;
  ASSERT_TRUE(kelpak::ReadPeHeaders(module.data(), module.size(), &h));
  std::vector<Resource> good = ResourcesOf(module);
  std::string error;
  // The resource section's file range, from the section that holds it.
  kelpak::PeDirectory dir = kelpak::ReadDirectory(module.data(), h, kelpak::kDirectoryResources);
  size_t from = 0;
  for (uint32_t i = 0; i < h.sectionCount; ++i) {
    const uint8_t* sec = module.data() + h.sectionOffset + i * 40;
    uint32_t va = sec[12] | sec[13] << 8 | sec[14] << 16 | uint32_t(sec[15]) << 24;
    uint32_t raw = sec[20] | sec[21] << 8 | sec[22] << 16 | uint32_t(sec[23]) << 24;
    if (va == dir.address) from = raw;
  }
  ASSERT_GT(from, 0u);
  for (size_t cut : {size_t(0), size_t(64), size_t(h.sectionOffset), from, from + 16, from + 100}) {
    std::vector<uint8_t> shorter(module.begin(), module.begin() + long(cut));
    std::vector<Resource> out;
    EXPECT_FALSE(kelpak::ReadResources(shorter, &out, &error)) << "cut at " << cut;
  }
  const uint32_t seed = 20261213;
  SCOPED_TRACE("seed " + std::to_string(seed));
  uint32_t x = seed;
  auto next = [&] { return x = x * 1664525u + 1013904223u; };
  int refused = 0, rewritten = 0;
  for (int round = 0; round < 400; ++round) {
    std::vector<uint8_t> damaged = module;
    int changes = 1 + int(next() >> 30);
    for (int c = 0; c < changes; ++c) damaged[from + (next() >> 8) % dir.size] = uint8_t(next() >> 24);
    std::vector<Resource> out;
    if (!kelpak::ReadResources(damaged, &out, &error)) {
      ++refused;
      continue;
    }
    std::vector<uint8_t> copy = damaged;
    if (kelpak::WriteResources(copy, out, &error)) ++rewritten;
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(rewritten, 0);

  std::string ico = IcoFile({{16, BmpImage(16, 1)}, {32, BmpImage(32, 2)}});
  std::vector<kelpak::IconImage> images;
  for (size_t cut = 0; cut < 6 + 32; ++cut)
    EXPECT_FALSE(kelpak::ParseIcoFile(Bytes(ico.substr(0, cut)), &images, &error)) << "cut at " << cut;
  for (int round = 0; round < 400; ++round) {
    std::string damaged = ico;
    damaged[(next() >> 8) % 38] = char(next() >> 24);
    kelpak::ParseIcoFile(Bytes(damaged), &images, &error);
  }
  EXPECT_TRUE(kelpak::ParseIcoFile(Bytes(ico), &images, &error)) << error;
  EXPECT_EQ(images.size(), 2u);
}

// An icon file with its directory written as given: each entry's size and
// offset, whatever the images' bytes (the file is length bytes long, the
// bytes after the directory a repeating pattern).
struct RawEntry {
  uint32_t size, at;
};
std::string RawIco(uint16_t count, const std::vector<RawEntry>& entries, size_t length) {
  std::string file(std::max(length, size_t(6) + 16 * entries.size()), '\0');
  file[2] = 1;
  file[4] = char(count & 0xFF);
  file[5] = char(count >> 8);
  for (size_t i = 0; i < entries.size(); ++i) {
    char* e = &file[6 + 16 * i];
    e[0] = e[1] = 16;
    e[4] = 1;
    e[6] = 32;
    for (int k = 0; k < 4; ++k) e[8 + k] = char(entries[i].size >> (8 * k));
    for (int k = 0; k < 4; ++k) e[12 + k] = char(entries[i].at >> (8 * k));
  }
  for (size_t i = 6 + 16 * entries.size(); i < file.size(); ++i) file[i] = char(i * 7);
  return file;
}

// Hostile icon files: too many images, images that share bytes (65,535
// entries naming one 2 MB image once asked for 128 GB), empty ones, ones
// inside the directory, a file too large to be an icon.  Each is refused
// by the reader with its reason, and by kelpak a with that reason on its
// problem line, exit status 2 and no installer.  A file of the largest
// size and count that is taken still reads.
TEST_F(Resources, HostileIconFilesAreRefusedWithTheirReason) {
  const uint32_t dir256 = 6 + 16 * 256;
  std::vector<RawEntry> sameImage(65535, RawEntry{2u << 20, 6 + 16 * 65535});
  std::vector<RawEntry> sameSmall(256, RawEntry{100, dir256});
  std::vector<RawEntry> tiles(256);
  for (uint32_t i = 0; i < 256; ++i) tiles[i] = {1, dir256 + 255 - i};  // 256 one-byte images, offsets descending
  std::vector<RawEntry> tilesOverlap = tiles;
  tilesOverlap[200] = {3, dir256 + 54};  // image 201 now also covers the bytes of images 202 and 200
  struct Case {
    const char* what;
    std::string file;
    const char* reason;  // nullptr: read
  } cases[] = {
      {"65,535 entries naming one 2 MB image", RawIco(65535, sameImage, 6 + 16 * 65535 + (2u << 20)),
       "the icon file lists 65535 images; at most 256 are taken"},
      {"257 one-byte images", RawIco(257, std::vector<RawEntry>(257, RawEntry{1, 6 + 16 * 257}), 6 + 16 * 257 + 1),
       "at most 256 are taken"},
      {"256 entries naming one image", RawIco(256, sameSmall, dir256 + 100), "images 1 and 2 of the icon file overlap"},
      {"a partial overlap", RawIco(2, {{50, 38}, {50, 87}}, 200), "images 1 and 2 of the icon file overlap"},
      {"an overlap among 256 one-byte images", RawIco(256, tilesOverlap, dir256 + 256),
       "images 201 and 202 of the icon file overlap"},
      {"an empty image", RawIco(2, {{10, 38}, {0, 48}}, 60), "image 2 of the icon file is empty"},
      {"an image inside the directory", RawIco(2, {{10, 30}, {10, 48}}, 60),
       "image 1 of the icon file overlaps the file's directory of images"},
      {"an image past the end", RawIco(2, {{10, 38}, {13, 48}}, 60), "image 2 of the icon file lies outside it"},
      {"an offset near 4 GB", RawIco(1, {{16, 0xFFFFFFF8u}}, 40), "image 1 of the icon file lies outside it"},
      {"a file over 16 MiB", RawIco(1, {{16, 22}}, (16u << 20) + 1), "the icon file is larger than 16 MiB"},
      {"256 adjacent one-byte images", RawIco(256, tiles, dir256 + 256), nullptr},
      {"images with a gap and trailing bytes", RawIco(2, {{10, 40}, {5, 55}}, 70), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<kelpak::IconImage> images;
    std::string error;
    bool read = kelpak::ParseIcoFile(Bytes(c.file), &images, &error);
    if (!c.reason) {
      EXPECT_TRUE(read) << error;
      continue;
    }
    EXPECT_FALSE(read);
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    kp::WriteFile(tmp / "hostile.ico", c.file);
    kp::RunResult r = kp::Kelpak({"a", "--sfx", "--icon", "hostile.ico", "hostile.exe", "app"}, tmp.path());
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find("hostile.ico: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_FALSE(kp::Exists(tmp / "hostile.exe"));
  }
  // The 256 one-byte images go into an installer, in the file's order.
  kp::WriteFile(tmp / "tiles.ico", RawIco(256, tiles, dir256 + 256));
  kp::RunResult r = kp::Kelpak({"a", "--sfx", "--icon", "tiles.ico", "tiles.exe", "app"}, tmp.path());
  ASSERT_EQ(r.code, 0) << r.err;
  int icons = 0;
  for (const Resource& res : ResourcesOf(ModuleOf(tmp / "tiles.exe")))
    if (res.type.id == kelpak::kResourceIcon) {
      ++icons;
      ASSERT_EQ(res.data.size(), 1u);
      EXPECT_EQ(res.data[0], uint8_t((dir256 + 255 - (res.name.id - 1)) * 7)) << "image " << res.name.id;
    }
  EXPECT_EQ(icons, 256);
}

// Which images stay when the module would be too large: the fewest are
// left out, largest first (the earlier of two alike first), each named in a
// note in that order.  The result is compared, over a range of limits,
// with leaving the largest out one rewrite at a time.
TEST_F(Resources, LeftOutImagesAreTheFewestLargestFirst) {
  std::vector<kelpak::IconImage> images;
  std::vector<IcoImage> entries;
  for (int i = 0; i < 40; ++i) {
    size_t size = 200 + size_t((i * 7919) % 23) * 150;  // repeated sizes among them
    entries.push_back({16 + i, FakePng(size)});
  }
  kp::WriteFile(tmp / "many.ico", IcoFile(entries));
  std::string error;
  ASSERT_TRUE(kelpak::ParseIcoFile(Bytes(kp::ReadFile(tmp / "many.ico")), &images, &error)) << error;
  std::vector<Resource> resources = ResourcesOf(module);
  kelpak::PublisherOptions options;
  options.icon = tmp / "many.ico";
  // The reference: all images, then without the largest, one at a time.
  auto reference = [&](size_t limit, std::vector<uint8_t>* out, std::vector<size_t>* leftOut) {
    std::vector<kelpak::IconImage> kept = images;
    std::vector<size_t> index(images.size());
    for (size_t i = 0; i < index.size(); ++i) index[i] = i;
    for (;;) {
      std::vector<Resource> edited = resources;
      kelpak::ReplaceIcons(edited, kept);
      *out = module;
      std::string why;
      if (!kelpak::WriteResources(*out, edited, &why)) return false;
      if (out->size() <= limit) return true;
      if (kept.size() <= 1) return false;
      size_t largest = 0;
      for (size_t i = 1; i < kept.size(); ++i)
        if (kept[i].data.size() > kept[largest].data.size()) largest = i;
      leftOut->push_back(index[largest]);
      kept.erase(kept.begin() + long(largest));
      index.erase(index.begin() + long(largest));
    }
  };
  std::vector<uint8_t> all;
  std::vector<size_t> none;
  ASSERT_TRUE(reference(SIZE_MAX, &all, &none));
  int refusedCases = 0, partCases = 0;
  for (size_t limit = all.size() + 512; limit > module.size() / 2; limit -= 1499) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    std::vector<uint8_t> expected;
    std::vector<size_t> leftOut;
    bool fits = reference(limit, &expected, &leftOut);
    std::vector<uint8_t> result = module;
    kelpak::PublishResult r = kelpak::ApplyPublisherOptions(result, options, {}, "many.exe", limit);
    ASSERT_EQ(r.error.empty(), fits) << r.error;
    if (!fits) {
      ++refusedCases;
      EXPECT_NE(r.error.find("at most " + std::to_string(limit) + " bytes"), std::string::npos) << r.error;
      EXPECT_EQ(result, module);
      continue;
    }
    partCases += !leftOut.empty();
    EXPECT_EQ(result, expected);
    ASSERT_EQ(r.notes.size(), leftOut.size());
    for (size_t i = 0; i < leftOut.size(); ++i) {
      const kelpak::IconImage& image = images[leftOut[i]];
      std::string size = std::to_string(image.width) + "x" + std::to_string(image.height) + " image (" +
                         std::to_string(image.data.size()) + " bytes, PNG)";
      EXPECT_NE(r.notes[i].find(size), std::string::npos) << r.notes[i] << " / " << size;
    }
  }
  EXPECT_GT(partCases, 5);
  EXPECT_GT(refusedCases, 0);
}

// A PE32 image of headers and one resource section holding rsrc (at RVA
// 0x1000, file offset 0x200).
std::vector<uint8_t> ImageWithResources(const std::vector<uint8_t>& rsrc) {
  uint32_t raw = uint32_t((rsrc.size() + 0x1FF) / 0x200 * 0x200);
  std::vector<uint8_t> image(0x200 + raw, 0);
  auto put16 = [&](size_t at, uint32_t v) { image[at] = uint8_t(v), image[at + 1] = uint8_t(v >> 8); };
  auto put32 = [&](size_t at, uint32_t v) { put16(at, v), put16(at + 2, v >> 16); };
  image[0] = 'M', image[1] = 'Z';
  put32(0x3C, 0x40);
  put32(0x40, 0x00004550);
  put16(0x44, 0x14C);   // i386
  put16(0x46, 1);       // one section
  put16(0x54, 0xE0);    // optional header size
  const size_t opt = 0x58;
  put16(opt, 0x10B);
  put32(opt + 32, 0x1000);  // section alignment
  put32(opt + 36, 0x200);   // file alignment
  put32(opt + 56, 0x1000 + (raw + 0xFFF) / 0x1000 * 0x1000);
  put32(opt + 60, 0x200);   // headers
  put32(opt + 92, 16);      // data directories
  put32(opt + 96 + 2 * 8, 0x1000);
  put32(opt + 96 + 2 * 8 + 4, uint32_t(rsrc.size()));
  const size_t section = opt + 0xE0;
  std::memcpy(&image[section], ".rsrc", 5);
  put32(section + 8, uint32_t(rsrc.size()));
  put32(section + 12, 0x1000);
  put32(section + 16, raw);
  put32(section + 20, 0x200);
  put32(section + 36, 0x40000040);  // initialised data, readable
  std::copy(rsrc.begin(), rsrc.end(), image.begin() + 0x200);
  return image;
}

// A resource tree whose three tables each have count entries that all
// name the one table below (and the last one data entry): count^3
// resources from a few KB.  Refused past the bound on entries, at any
// level; a tree within it reads.
TEST(ResourceTree, TablesNamedOverAndOverAreBounded) {
  auto tree = [](uint32_t count) {
    std::vector<uint8_t> rsrc;
    auto add16 = [&](uint32_t v) { rsrc.push_back(uint8_t(v)), rsrc.push_back(uint8_t(v >> 8)); };
    auto add32 = [&](uint32_t v) { add16(v), add16(v >> 16); };
    const uint32_t table = 16 + 8 * count;
    for (uint32_t level = 0; level < 3; ++level) {
      for (int k = 0; k < 3; ++k) add32(0);
      add16(0), add16(count);
      for (uint32_t i = 0; i < count; ++i) {
        add32(level == 2 ? 0x409 : i + 1);
        add32(level < 2 ? 0x80000000u | (level + 1) * table : 3 * table);
      }
    }
    add32(0x1000 + 3 * table + 16), add32(4), add32(0), add32(0);  // the data entry
    add32(0x64636261);                                             // its 4 bytes
    return rsrc;
  };
  struct Case {
    uint32_t count;
    size_t resources;  // 0: refused
  } cases[] = {{3, 27}, {25, 15625}, {26, 0}, {2000, 0}, {65535, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    std::vector<Resource> out;
    std::string error;
    bool read = kelpak::ReadResources(ImageWithResources(tree(c.count)), &out, &error);
    if (c.resources == 0) {
      EXPECT_FALSE(read);
      EXPECT_NE(error.find("more than 16384 entries"), std::string::npos) << error;
    } else {
      ASSERT_TRUE(read) << error;
      ASSERT_EQ(out.size(), c.resources);
      EXPECT_EQ(std::string(out.back().data.begin(), out.back().data.end()), "abcd");
    }
  }
}

// The writer takes its sizes from the header: alignments that are not
// powers of two or are larger than programs use (one of 0x4C000045 once
// asked for 1.2 GB), a resource section that does not lie within the
// file, or sections that overlap in memory (an RVA of the resources would
// then name other bytes of the file once the section grows), are refused
// before anything is copied; the reader refuses the last too.
TEST(ResourceTree, TheWriterRefusesHeadersItCannotRewrite) {
  std::vector<uint8_t> rsrc(16, 0);  // an empty root table
  const std::vector<uint8_t> good = ImageWithResources(rsrc);
  const size_t opt = 0x58, section = opt + 0xE0;
  auto put32 = [](std::vector<uint8_t>& image, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) image[at + k] = uint8_t(v >> (8 * k));
  };
  struct Patch {
    size_t at;
    uint32_t value;
  };
  // A second section, after the resources in the table and before them in
  // memory, whose raw size covers them: the pattern a fuzzer found.
  const size_t second = section + 40;
  const std::vector<Patch> overlapping = {
      {0x44, 0x2014C}, {second + 8, 0}, {second + 12, 0}, {second + 16, 0xFFFF0000u}, {second + 20, 0x3F}};
  struct Case {
    const char* what;
    std::vector<Patch> patches;
    const char* reason;  // nullptr: rewritten
  } cases[] = {
      {"as made", {}, nullptr},
      {"file alignment 0x4C000045", {{opt + 36, 0x4C000045}}, "alignment"},
      {"file alignment 0x80000000", {{opt + 36, 0x80000000u}}, "alignment"},
      {"file alignment 0", {{opt + 36, 0}}, "alignment"},
      {"section alignment 0x1001", {{opt + 32, 0x1001}}, "alignment"},
      {"section alignment 1 GiB", {{opt + 32, 0x40000000}}, "alignment"},
      {"raw pointer past the file", {{section + 20, 0x7FFFFF00}}, "outside the file"},
      {"raw size past the file", {{section + 16, 0x10000}}, "outside the file"},
      {"raw pointer inside the section table", {{section + 20, 0x100}}, "outside the file"},
      {"sections overlapping in memory", overlapping, "overlap in memory"},
  };
  std::vector<Resource> resources(1);
  resources[0].type = {kelpak::kResourceManifest, {}};
  resources[0].name = {1, {}};
  resources[0].data = Bytes("<level/>");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> image = good;
    for (const Patch& p : c.patches) put32(image, p.at, p.value);
    std::vector<uint8_t> before = image;
    std::string error;
    bool written = kelpak::WriteResources(image, resources, &error);
    if (!c.reason) {
      ASSERT_TRUE(written) << error;
      std::vector<Resource> back = ResourcesOf(image);
      ASSERT_EQ(back.size(), 1u);
      EXPECT_EQ(back[0].data, resources[0].data);
    } else {
      EXPECT_FALSE(written);
      EXPECT_NE(error.find(c.reason), std::string::npos) << error;
      EXPECT_EQ(image, before);
    }
  }
  std::vector<uint8_t> image = good;
  for (const Patch& p : overlapping) put32(image, p.at, p.value);
  std::vector<Resource> out;
  std::string error;
  EXPECT_FALSE(kelpak::ReadResources(image, &out, &error));
  EXPECT_NE(error.find("overlap in memory"), std::string::npos) << error;
}

TEST_F(Resources, MistakesAreNamed) {
  kp::WriteFile(tmp / "not.ico", "not an icon");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"a", "--sfx", "--file-version", "1.x", "m.exe", "app"}, "--file-version takes a version"},
      {{"a", "--sfx", "--product-version=1.2.3.4.5", "m.exe", "app"}, "--product-version takes a version"},
      {{"a", "--sfx", "--execution-level=admin", "m.exe", "app"}, "takes asInvoker, highestAvailable or requireAdministrator"},
      {{"a", "--sfx=linux", "--icon", "not.ico", "m.run", "app"}, "need a Windows installer"},
      {{"a", "--sfx", "--icon", "not.ico", "m.exe", "app"}, "not.ico: not an icon file"},
      {{"a", "--sfx", "--icon", "missing.ico", "m.exe", "app"}, "cannot read the icon missing.ico"},
      {{"a", "--sfx", "--icon", "app", "m.exe", "app"}, "cannot read the icon app: it is a folder"},
      {{"l", "--company", "X", "plain.exe"}, "belong to the command a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    kp::RunResult r = kp::Kelpak(c.args, tmp.path());
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_FALSE(kp::Exists(tmp / "m.exe"));
}

}  // namespace

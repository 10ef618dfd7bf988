// Fuzz target: the archiver's readers of Windows program headers and icon
// files, what kelpak a --sfx and kelpak l/t meet in files a publisher hands
// it: the resource tree (read, and written back when it reads), the
// certificate table rule, the certificate entry's removal, and .ico files.
//
// Input: one byte that chooses, then the file.
//   even  a Windows program: its resources read and, when they read,
//         written back and read again; its certificate table
//   odd   an icon file, read and, when it reads, put into a resource list
// Properties checked besides the sanitizers': an icon that reads has at
// most kMaxIconImages images, none empty, together smaller than the file;
// a certificate table found starts on 8 bytes and ends within the file;
// resources written back read again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "kelpak/pe/pe_image.h"
#include "kelpak/pe/pe_resources.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

void Program(const std::vector<uint8_t>& file) {
  int64_t table = kelpak::CertificateTableStart(file.data(), file.size(), int64_t(file.size()));
  Check(table == -1 || (table > 0 && table % 8 == 0 && table < int64_t(file.size())));
  std::vector<uint8_t> cleared = file;
  if (kelpak::ClearCertificateEntry(cleared.data(), cleared.size()))
    Check(kelpak::CertificateTableStart(cleared.data(), cleared.size(), int64_t(cleared.size())) == -1);
  kelpak::PeChecksumOffset(file.data(), file.size());

  std::vector<kelpak::Resource> resources;
  std::string error;
  if (!kelpak::ReadResources(file, &resources, &error)) return;
  // Resources may share their data in the file but are copied each: the
  // rewrite is skipped when the copies grow far beyond the input.
  size_t total = 0;
  for (const kelpak::Resource& r : resources) total += r.data.size() + 64;
  if (total > (size_t(4) << 20)) return;
  std::vector<uint8_t> image = file;
  if (!kelpak::WriteResources(image, resources, &error)) return;
  std::vector<kelpak::Resource> again;
  Check(kelpak::ReadResources(image, &again, &error));
}

void Icon(const std::vector<uint8_t>& file) {
  std::vector<kelpak::IconImage> images;
  std::string error;
  if (!kelpak::ParseIcoFile(file, &images, &error)) {
    Check(!error.empty());
    return;
  }
  Check(!images.empty() && images.size() <= kelpak::kMaxIconImages);
  size_t total = 0;
  for (const kelpak::IconImage& image : images) {
    Check(!image.data.empty());
    total += image.data.size();
  }
  Check(total + 6 + 16 * images.size() <= file.size());
  std::vector<kelpak::Resource> resources;
  kelpak::ReplaceIcons(resources, images);
  Check(resources.size() == images.size() + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<uint8_t> file(data + 1, data + size);
  if (data[0] % 2 == 0) {
    Program(file);
  } else {
    Icon(file);
  }
  return 0;
}

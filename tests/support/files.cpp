/*
 * Test file helpers. TempDir makes a unique folder and removes it with everything inside when
 * destroyed. The other functions read or write whole files and build byte vectors, random ones
 * from a fixed seed.
 */
#include "tests/support/files.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace kt {

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  // Uses TMPDIR when it is set and not empty, otherwise /tmp; mkdtemp replaces the six X
  // characters in place, which is why the string's own buffer is passed.
  std::string pattern = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/kel-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    perror("mkdtemp");
    abort();
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void WriteFileBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) {
    fprintf(stderr, "cannot write %s\n", path.c_str());
    abort();
  }
}

Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty vector, because the stream iterator starts at its
  // end.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The same seed always gives the same bytes, and each byte is the low byte of one generator value,
// so test data can be reproduced.
Bytes RandomBytes(size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes bytes(count);
  for (auto& b : bytes) b = uint8_t(rng());
  return bytes;
}

}  // namespace kt

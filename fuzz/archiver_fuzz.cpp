// Fuzz target: the archiver's reading commands, l (list) and t (test), as
// the archiver runs them, over the volumes in the input.  The volumes are
// written to a private folder in memory-backed /dev/shm (setup.kel,
// setup.k00, ...), since the archiver reads files by name; the password
// file holds "secret", the password of the seeds' encrypted entries.
//
// Input: volumes, each a 3-byte little-endian length and that many bytes
// (the last takes what is left), as in the whole-run target.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kelpak/cli/commands.h"

namespace {

std::string Folder;

void Write(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) abort();
  if (size != 0 && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/dev/shm/kelfuzz.XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    char fallback[] = "/tmp/kelfuzz.XXXXXX";
    if (mkdtemp(fallback) == nullptr) abort();
    Folder = fallback;
  } else {
    Folder = pattern;
  }
  Write(Folder + "/password", reinterpret_cast<const uint8_t*>("secret\n"), 7);
  // The listing goes nowhere; problems still reach stderr.
  if (freopen("/dev/null", "w", stdout) == nullptr) abort();
  atexit([] {
    for (int i = -1; i < 12; i++) {
      char name[32];
      snprintf(name, sizeof name, i < 0 ? "/setup.kel" : "/setup.k%02d", i);
      unlink((Folder + name).c_str());
    }
    unlink((Folder + "/password").c_str());
    rmdir(Folder.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (Folder.empty()) LLVMFuzzerInitialize(nullptr, nullptr);
  size_t pos = 0;
  int index = 0;
  for (; index < 12 && (index == 0 || pos < size); index++) {
    size_t length = pos + 3 <= size ? size_t(data[pos] | data[pos + 1] << 8 | data[pos + 2] << 16) : 0;
    pos = pos + 3 <= size ? pos + 3 : size;
    if (length > size - pos) length = size - pos;
    char name[32];
    snprintf(name, sizeof name, index == 0 ? "/setup.kel" : "/setup.k%02d", index - 1);
    Write(Folder + name, data + pos, length);
    pos += length;
  }
  // A volume left from a longer input must not join this one.
  for (; index < 12; index++) {
    char name[32];
    snprintf(name, sizeof name, "/setup.k%02d", index - 1);
    unlink((Folder + name).c_str());
  }
  kelpak::Options o;
  o.archive = Folder + "/setup.kel";
  o.progress = false;
  o.passwordFile = Folder + "/password";
  o.command = kelpak::Command::List;
  kelpak::RunList(o);
  o.command = kelpak::Command::Test;
  kelpak::RunTest(o);
  return 0;
}

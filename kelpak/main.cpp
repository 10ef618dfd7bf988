// kelpak: makes, lists, tests and extracts Kel archives and self-extracting
// programs.
#include <malloc.h>

#include <cstdio>

#include "kelpak/cli.h"
#include "kelpak/commands.h"

int main(int argc, char** argv) {
  // The packing threads hand chunks and token lists of up to a few MiB to
  // each other all the time: kept in the heap instead of mapped and
  // unmapped each time, their pages are not faulted in again and again.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  kelpak::Options options;
  if (auto error = kelpak::ParseCommandLine(argc, argv, options)) {
    kelpak::Complain(*error);
    return 2;
  }
  switch (options.command) {
    case kelpak::Command::Help:
      fputs(kelpak::kUsage, stdout);
      return 0;
    case kelpak::Command::Version:
      return kelpak::RunVersion();
    case kelpak::Command::Add:
      return kelpak::RunAdd(options);
    case kelpak::Command::List:
      return kelpak::RunList(options);
    case kelpak::Command::Test:
      return kelpak::RunTest(options);
    case kelpak::Command::Extract:
      return kelpak::RunExtract(options);
    case kelpak::Command::None:
      break;
  }
  kelpak::Complain("no command given (kelpak --help)");
  return 2;
}

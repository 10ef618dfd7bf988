// kelpak: makes, lists, tests and extracts Kel archives and self-extracting
// programs.
#include <cstdio>

#include "kelpak/cli.h"
#include "kelpak/commands.h"

int main(int argc, char** argv) {
  kelpak::Options options;
  if (auto error = kelpak::ParseCommandLine(argc, argv, options)) {
    kelpak::Complain(*error);
    return 2;
  }
  switch (options.command) {
    case kelpak::Command::Help:
      fputs(kelpak::kUsage, stdout);
      return 0;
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

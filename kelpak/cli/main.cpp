// kelpak: makes, lists, tests and extracts Kel archives and self-extracting
// programs.
#include <cstdio>

#include "kelpak/sys/archsys.h"
#include "kelpak/cli/cli.h"
#include "kelpak/cli/commands.h"

// Entered from the system layer's main, with the arguments in UTF-8.
int archsys::ArchiverMain(std::vector<std::string> args) {
  archsys::TuneHeap();
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  kelpak::Options options;
  if (auto error = kelpak::ParseCommandLine(int(args.size()), argv.data(), options)) {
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

// The four commands, and --version.  Each returns the process exit status:
//   0  everything done
//   1  done, but something failed on the way (an input that could not be
//      read, an entry that failed its test, a damaged archive); each
//      failure has been named
//   2  nothing done: the command could not run (bad arguments, an archive
//      that cannot be written or read at all)
#pragma once
#include "kelpak/cli.h"

namespace kelpak {

int RunAdd(const Options& options);
int RunList(const Options& options);
int RunTest(const Options& options);
int RunExtract(const Options& options);
// "kelpak X.Y.Z" and a line for each module built into kelpak.
int RunVersion();

// One line on stderr: "kelpak: " + text.  Clears the progress bar first.
void Complain(const std::string& text);

}  // namespace kelpak

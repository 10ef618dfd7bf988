// The four commands, and --version.  Each returns the process exit status:
//   0  everything done
//   1  done, but something failed on the way (an input that could not be
//      read, an entry that failed its test, a damaged archive); each
//      failure has been named
//   2  nothing done: the command could not run (bad arguments, an archive
//      that cannot be written or read at all)
#pragma once
#include "kelpak/cli/cli.h"

namespace kelpak {

int RunAdd(const Options& options);
int RunList(const Options& options);
int RunTest(const Options& options);
int RunExtract(const Options& options);
// "kelpak X.Y.Z", a line for each module built into kelpak, and the licence.
int RunVersion();

struct ArchiveListing;
// The password for reading the encrypted entries of listing, when it has
// any (from --password-file, or asked on the terminal); false after saying
// why there is none.
bool ReadingPassword(const Options& options, const ArchiveListing& listing, std::string& password);

// One line on stderr: "kelpak: " + text.  Clears the progress bar first.
void Complain(const std::string& text);

}  // namespace kelpak

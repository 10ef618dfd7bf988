// The Linux module's entry: the standard streams made safe, the locale of
// the environment for dates and numbers, the arguments for the front end,
// then the module itself, which never returns.
#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <unistd.h>

#include "sfx/platform/platform.h"
#include "sfx/platform/posix/args.h"

namespace {

// A standard stream the caller closed would be handed to the next file
// opened: the archive would become stdin (its bytes read as the answers to
// prompts) and an extracted file stdout (the report flushed into it).  Each
// missing one is opened on /dev/null, so a prompt meets the end of input
// and the report goes nowhere.  Without /dev/null (an empty root) stdin is
// the read end of a pipe nobody writes to, and stdout and stderr a folder,
// which takes no writes.
void OpenMissingStandardStreams() {
  for (int fd = 0; fd <= 2; fd++) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened < 0 && fd == 0) {
      int ends[2];
      if (pipe(ends) == 0) {
        close(ends[1]);
        opened = ends[0];
      }
    }
    if (opened < 0) opened = open("/", O_RDONLY | O_DIRECTORY);
    // The lowest free number is taken: fd itself, as those below it are open.
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  OpenMissingStandardStreams();
  setlocale(LC_ALL, "");
  PosixArgumentCount = argc > 0 ? argc - 1 : 0;
  PosixArguments = argv;
  SfxMain();
}

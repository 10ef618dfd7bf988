// The Linux module's entry: the locale of the environment for dates and
// numbers, the arguments for the front end, then the module itself, which
// never returns.
#include <locale.h>

#include "platform/platform.h"
#include "platform/posix/args.h"

int main(int argc, char** argv) {
  setlocale(LC_ALL, "");
  PosixArgumentCount = argc > 0 ? argc - 1 : 0;
  PosixArguments = argv;
  SfxMain();
}

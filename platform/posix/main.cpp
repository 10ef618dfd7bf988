// The Linux module's entry: the locale of the environment for dates and
// numbers, then the module itself, which never returns.
#include <locale.h>

#include "platform/platform.h"

int main() {
  setlocale(LC_ALL, "");
  SfxMain();
}

// The arguments of the Linux module, stored by its main() for the
// platform operations that hand them to the front end.
#pragma once

extern int PosixArgumentCount;  // after the program's own name
extern char** PosixArguments;   // [0] is the program's own name

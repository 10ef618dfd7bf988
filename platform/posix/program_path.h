// The program's own path where /proc is not mounted (a bare chroot or
// container, an early boot environment), from the name it was started by.
#pragma once

// argv[0] when it names a file by a path ("/x/setup.run", "./setup.run"),
// made absolute against the current folder, into out; its length, or 0
// when the program was found along PATH or nothing fits.
int ProgramPathFromArguments(char* out, int size);

// The extraction driver: walks every block of every volume, decides for each
// entry whether it is extracted, passed over or decoded without being
// written, and reports everything through the message list.
#pragma once

// path is the first volume (the running module).  What the run leaves for
// the start dialog is ErrorCount and StopState; a fatal stop does not
// return.
void ExtractArchive(const char* path);

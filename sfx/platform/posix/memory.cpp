// Fixed memory blocks of the posix layer.
#include <cstdlib>

#include "sfx/platform/platform.h"

// A request for 0 bytes still yields a block, as the module relies on for
// an empty comment.
void* PlatAlloc(uint32_t size) { return std::malloc(size != 0 ? size : 1); }

void PlatFree(void* block) { std::free(block); }

// Puts the module's process-wide records back to their state at process
// start, so that each test begins like a fresh run.
#pragma once

namespace kt {

// Closes files still held in the slots, frees the buffers, puts every
// process-wide record back to its start (ResetModuleRecords), and resets the
// recording user interface.
void ResetModule();

}  // namespace kt

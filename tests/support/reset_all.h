// One call that returns every module's process-wide state to its initial values.
#pragma once

// Closes the index file set and the division files, and frees and resets what
// every module of the library and the loader holds, so that a test starts
// exactly as a fresh process would.
void reset_all_state();

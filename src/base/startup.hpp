#pragma once
// What both programs set before anything else in main.

namespace veld {

// Settles the allocator (settleProcess) and lets a write past the file-size
// limit (ulimit -f) fail like one on a full disk, so that the file is named
// and the old one kept, instead of the signal SIGXFSZ ending the program.
// The signal is handled, so a program started from this one by exec finds it
// at its default action. SIGINT, SIGTERM and SIGHUP first remove the files
// of the writes in progress (removeWritesOnEndingSignals).
void startProgram();

}  // namespace veld

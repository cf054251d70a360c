// What the helper tells its log and its clients about itself: the lines on
// their way to the log window, the error line's text, and the run's identity.
#pragma once

#include <windows.h>

#include <cstddef>
#include <deque>
#include <string>

namespace glyphwick {

// Lines that listeners handed to the log and the GUI thread has not taken
// yet. Any thread adds; the GUI thread takes them all at once.
struct PendingLogLines {
    std::deque<std::string> lines;
    std::size_t dropped = 0;  // older lines dropped because too many waited
};

// Adds a line; when more wait than the log keeps, the oldest goes. True
// when the caller must queue a drain on the GUI thread (none is queued yet).
bool AddPendingLogLine(std::string line);
// The drain the caller should have queued could not be: the next line tries again.
void PendingLogDrainFailed();
// Everything waiting, oldest first; the next line queues a new drain.
PendingLogLines TakePendingLogLines();

// "ANOTHER ERROR " and the system's text for `error`, in the ANSI code page.
std::string AnotherErrorLine(DWORD error);

// This run of the helper, unlike any other run: its process id and the
// process's start time, "PID-STARTTIME" (hexadecimal FILETIME).
const std::string& HelperRunId();

}  // namespace glyphwick

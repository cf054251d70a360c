// What a process holds: its kernel handles and its private memory.
#pragma once

#include <windows.h>

#include <cstddef>

namespace glyphwick::test {

// Handles open in the process, counted from the system's handle table
// (GetProcessHandleCount is not reliable under Wine). -1 when unknown.
long CountHandles(DWORD processId);

// Threads of the process, from a system snapshot.
long CountThreads(DWORD processId);

// Processes of this name that are running, from a system snapshot.
int CountProcesses(const wchar_t* exeName);

// Bytes of private memory committed by the process.
std::size_t PrivateBytes(HANDLE process);

}  // namespace glyphwick::test

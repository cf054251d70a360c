// Ends the running helper of this session before its files are removed or
// replaced: first as closing its log window does, so that windows get their
// own icons back; a helper that does not end in time (its window hangs) is
// ended by force, but only this user's helper run from `installDir`.
#pragma once

#include <windows.h>

#include <string>

namespace glyphwick::install {

inline constexpr DWORD kPoliteStopMs = 5000;

enum class StopResult { NotRunning, Closed, Ended, StillRunning };

StopResult StopHelper(const std::wstring& installDir, DWORD politeMs = kPoliteStopMs);

}  // namespace glyphwick::install

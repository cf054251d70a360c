// How each end of the icon pipe is opened. Both programs open it only
// through these two functions; tests pass a name of their own.
#pragma once

#include <windows.h>

#include "IconPipe.h"

namespace glyphwick {

static_assert(kPipeAccessDuplex == PIPE_ACCESS_DUPLEX && kFileFlagOverlapped == FILE_FLAG_OVERLAPPED &&
              kFileFlagFirstPipeInstance == FILE_FLAG_FIRST_PIPE_INSTANCE);

inline HANDLE CreateIconPipeInstance(const wchar_t* name, SECURITY_ATTRIBUTES* security, bool firstInstance = false)
{
    // Local by contract: remote clients are turned away.
    return CreateNamedPipeW(name,
                            IconPipeOpenMode(firstInstance),
                            PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT |
                                PIPE_REJECT_REMOTE_CLIENTS,
                            kPipeMaxInstances,
                            kPipeOutBufferBytes,
                            kPipeInBufferBytes,
                            kPipeDefaultTimeoutMs,
                            security);
}

// `overlapped` opens it for writes that can be given up on.
inline HANDLE OpenIconPipe(const wchar_t* name, bool overlapped = false)
{
    // Identification level only: whoever serves the pipe cannot act as us.
    return CreateFileW(name,
                       GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr,
                       OPEN_EXISTING,
                       SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION | (overlapped ? FILE_FLAG_OVERLAPPED : 0),
                       nullptr);
}

}  // namespace glyphwick

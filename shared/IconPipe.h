// The icon pipe: what the host and the helper must agree on.
#pragma once

#include <cstdint>

namespace glyphwick {

inline constexpr wchar_t kIconPipeName[] = L"\\\\.\\pipe\\Glyphwick_Helper";

// One payload is one pipe message of at most this many bytes; the reader
// keeps one more byte so that the text always ends in a zero.
inline constexpr std::uint32_t kMaxPayloadBytes = 64000;
inline constexpr std::uint32_t kReadAreaBytes = kMaxPayloadBytes + 1;

// Clients served at once. A client beyond them finds the pipe busy and
// waits for a free instance, as hosts do; the helper's threads and memory
// stay bounded whatever arrives.
inline constexpr std::uint32_t kPipeMaxInstances = 16;

// A host connects, writes one payload and ends within milliseconds; the
// helper lets any connection live at most this long, whatever it sends, so
// no client holds an instance for longer.
inline constexpr std::uint32_t kConnectionBoundMs = 1000;
// One client process holds at most this many instances at once for the
// whole bound; a further connection of it is served only for what it writes
// at once (kBeyondLimitBoundMs), so one program cannot keep hosts out.
inline constexpr std::uint32_t kClientConnectionLimit = kPipeMaxInstances / 2;
inline constexpr std::uint32_t kBeyondLimitBoundMs = 50;

inline constexpr std::uint32_t kPipeOutBufferBytes = 1024;
inline constexpr std::uint32_t kPipeInBufferBytes = 1024;
inline constexpr std::uint32_t kPipeDefaultTimeoutMs = 50;

// GENERIC_READ | GENERIC_WRITE, the rights the pipe's access list grants.
inline constexpr std::uint32_t kPipeAccessMask = 0xC0000000u;

// How the helper opens each instance: duplex and overlapped; its first
// instance also with FILE_FLAG_FIRST_PIPE_INSTANCE, so that the helper never
// joins a pipe of the same name that another process made first.
inline constexpr std::uint32_t kPipeAccessDuplex = 0x00000003u;
inline constexpr std::uint32_t kFileFlagOverlapped = 0x40000000u;
inline constexpr std::uint32_t kFileFlagFirstPipeInstance = 0x00080000u;

constexpr std::uint32_t IconPipeOpenMode(bool firstInstance)
{
    return kPipeAccessDuplex | kFileFlagOverlapped | (firstInstance ? kFileFlagFirstPipeInstance : 0u);
}

}  // namespace glyphwick

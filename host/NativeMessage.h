// Native messaging input of the host and the cut of the icon payload.
// Plain C++: no platform calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace glyphwick::host {

// The largest message a Chromium browser sends to a native host.
inline constexpr std::uint32_t kMaxMessageBytes = 64u * 1024u * 1024u;

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads up to `size` bytes; returns how many arrived, 0 at the end.
    virtual std::size_t Read(void* buffer, std::size_t size) = 0;
};

struct NativeMessage {
    std::int32_t declaredLength = 0;  // the prefix as read; 0 when none arrived
    bool tooLarge = false;            // the prefix exceeds kMaxMessageBytes
    std::string body;                 // the bytes that arrived, at most declaredLength
};

// Reads the 32-bit little-endian length prefix and then the body. The body
// grows only with bytes that actually arrive, so a lying prefix costs nothing.
NativeMessage ReadNativeMessage(ByteSource& input);

// The bytes after the first comma, without the message's last byte (the
// closing quote of the JSON string). None when the message has no comma.
std::optional<std::string_view> ExtractPayload(std::string_view message);

}  // namespace glyphwick::host

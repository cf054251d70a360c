#include "NativeMessage.h"

#include <algorithm>
#include <array>

namespace glyphwick::host {

namespace {

std::size_t ReadFully(ByteSource& input, unsigned char* buffer, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const std::size_t got = input.Read(buffer + done, size - done);
        if (got == 0) {
            break;
        }
        done += got;
    }
    return done;
}

}  // namespace

NativeMessage ReadNativeMessage(ByteSource& input)
{
    NativeMessage message;
    std::array<unsigned char, 4> prefix{};
    if (ReadFully(input, prefix.data(), prefix.size()) < prefix.size()) {
        return message;
    }
    const std::uint32_t raw = std::uint32_t{prefix[0]} | (std::uint32_t{prefix[1]} << 8) |
                              (std::uint32_t{prefix[2]} << 16) | (std::uint32_t{prefix[3]} << 24);
    message.declaredLength = static_cast<std::int32_t>(raw);
    if (message.declaredLength <= 0) {
        return message;
    }
    if (raw > kMaxMessageBytes) {
        message.tooLarge = true;
        return message;
    }

    constexpr std::size_t kChunk = 64 * 1024;
    std::size_t remaining = raw;
    while (remaining > 0) {
        const std::size_t want = std::min(remaining, kChunk);
        const std::size_t start = message.body.size();
        message.body.resize(start + want);
        const std::size_t got =
            ReadFully(input, reinterpret_cast<unsigned char*>(message.body.data()) + start, want);
        message.body.resize(start + got);
        if (got < want) {
            break;
        }
        remaining -= got;
    }
    return message;
}

std::optional<std::string_view> ExtractPayload(std::string_view message)
{
    const std::size_t comma = message.find(',');
    if (comma == std::string_view::npos || comma + 1 >= message.size()) {
        // No comma, or the comma is the last byte: nothing to send.
        return std::nullopt;
    }
    return message.substr(comma + 1, message.size() - comma - 2);
}

}  // namespace glyphwick::host

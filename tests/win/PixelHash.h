// A short fingerprint of an image's colour pixels, shared by the probe
// window (which reads them back from the icon it is given) and the tests
// (which compute it from the ICO they sent).
#pragma once

#include <cstddef>
#include <cstdint>

namespace glyphwick::test {

// FNV-1a, 32 bits.
inline std::uint32_t PixelHash(const std::uint8_t* bytes, std::size_t size)
{
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) {
        hash = (hash ^ bytes[i]) * 16777619u;
    }
    return hash;
}

}  // namespace glyphwick::test

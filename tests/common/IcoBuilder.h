// Builds ICO files for tests: bitmap-form images of any size and depth,
// PNG-form images, and directory entries that can be made to lie.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace glyphwick::test {

using ByteVector = std::vector<std::uint8_t>;

inline void PutWord(ByteVector& out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline void PutDword(ByteVector& out, std::uint32_t v)
{
    PutWord(out, v & 0xFFFF);
    PutWord(out, v >> 16);
}

// A bitmap-form icon image: BITMAPINFOHEADER, colour table, colour bits
// (filled with `fill`), AND mask all zero (opaque).
inline ByteVector BitmapImage(int width, int height, int bitCount, std::uint8_t fill = 0x5A)
{
    ByteVector out;
    PutDword(out, 40);
    PutDword(out, static_cast<std::uint32_t>(width));
    PutDword(out, static_cast<std::uint32_t>(height * 2));
    PutWord(out, 1);
    PutWord(out, static_cast<std::uint32_t>(bitCount));
    PutDword(out, 0);  // BI_RGB
    const std::size_t colourStride = (static_cast<std::size_t>(width) * bitCount + 31) / 32 * 4;
    const std::size_t maskStride = (static_cast<std::size_t>(width) + 31) / 32 * 4;
    PutDword(out, static_cast<std::uint32_t>((colourStride + maskStride) * height));
    PutDword(out, 0);
    PutDword(out, 0);
    PutDword(out, 0);
    PutDword(out, 0);
    if (bitCount <= 8) {
        for (int i = 0; i < (1 << bitCount); ++i) {
            PutDword(out, static_cast<std::uint32_t>(i * 0x010101));
        }
    }
    out.insert(out.end(), colourStride * height, fill);
    out.insert(out.end(), maskStride * height, 0);
    return out;
}

struct IcoEntry {
    int width;      // 256 is stored as 0
    int height;
    int colours;    // 0 = unlimited
    ByteVector image;
    // Overrides for lying directories; negative = use the real value.
    long long storedSize = -1;
    long long storedOffset = -1;
};

inline ByteVector BuildIco(const std::vector<IcoEntry>& entries, std::uint16_t type = 1, int storedCount = -1)
{
    ByteVector out;
    PutWord(out, 0);
    PutWord(out, type);
    PutWord(out, static_cast<std::uint32_t>(storedCount >= 0 ? storedCount : static_cast<int>(entries.size())));
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * entries.size());
    for (const IcoEntry& e : entries) {
        out.push_back(static_cast<std::uint8_t>(e.width & 0xFF));
        out.push_back(static_cast<std::uint8_t>(e.height & 0xFF));
        out.push_back(static_cast<std::uint8_t>(e.colours));
        out.push_back(0);
        PutWord(out, 1);
        PutWord(out, 32);
        PutDword(out, static_cast<std::uint32_t>(e.storedSize >= 0 ? e.storedSize : e.image.size()));
        PutDword(out, static_cast<std::uint32_t>(e.storedOffset >= 0 ? e.storedOffset : offset));
        offset += static_cast<std::uint32_t>(e.image.size());
    }
    for (const IcoEntry& e : entries) {
        out.insert(out.end(), e.image.begin(), e.image.end());
    }
    return out;
}

inline std::string EncodeBase64(const ByteVector& bytes)
{
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    if (i + 1 == bytes.size()) {
        const std::uint32_t v = bytes[i] << 16;
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

inline std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0)
{
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// A valid RGBA PNG of width x height, its pixels stored uncompressed.
inline ByteVector PngImage(int width, int height)
{
    const auto putBe = [](ByteVector& out, std::uint32_t v) {
        out.push_back(static_cast<std::uint8_t>(v >> 24));
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
        out.push_back(static_cast<std::uint8_t>(v));
    };
    const auto chunk = [&](ByteVector& out, const char* type, const ByteVector& data) {
        putBe(out, static_cast<std::uint32_t>(data.size()));
        ByteVector body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        out.insert(out.end(), body.begin(), body.end());
        putBe(out, Crc32(body.data(), body.size()));
    };
    ByteVector png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    ByteVector ihdr;
    putBe(ihdr, static_cast<std::uint32_t>(width));
    putBe(ihdr, static_cast<std::uint32_t>(height));
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA
    chunk(png, "IHDR", ihdr);

    // Raw scanlines (filter byte 0, then RGBA), stored uncompressed in zlib.
    ByteVector raw;
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);
        for (int x = 0; x < width; ++x) {
            raw.insert(raw.end(), {0x20, 0x80, static_cast<std::uint8_t>(x * 255 / width), 0xFF});
        }
    }
    ByteVector z = {0x78, 0x01};
    std::size_t pos = 0;
    do {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - pos);
        z.push_back(pos + n == raw.size() ? 1 : 0);
        z.push_back(static_cast<std::uint8_t>(n));
        z.push_back(static_cast<std::uint8_t>(n >> 8));
        z.push_back(static_cast<std::uint8_t>(~n));
        z.push_back(static_cast<std::uint8_t>(~n >> 8));
        z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(pos), raw.begin() + static_cast<std::ptrdiff_t>(pos + n));
        pos += n;
    } while (pos < raw.size());
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    putBe(z, (b << 16) | a);
    chunk(png, "IDAT", z);
    chunk(png, "IEND", {});
    return png;
}

}  // namespace glyphwick::test

/*
 * Turns base64 text into bytes in a single pass, using a lookup table built at compile time.
 * Characters gather in a group of four that is written out as up to three bytes, and whatever
 * remains at the end is handled as a short group.
 */
#include "Base64.h"

#include <array>

namespace glyphwick {

namespace {

// Both markers lie above 63, so neither can be mistaken for a character's six-bit value.
constexpr std::uint8_t kSkip = 0xFF;
constexpr std::uint8_t kPad = 0xFE;

constexpr std::array<std::uint8_t, 256> MakeTable()
{
    std::array<std::uint8_t, 256> table{};
    for (auto& v : table) {
        v = kSkip;
    }
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::uint8_t i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = i;
    }
    table['='] = kPad;
    return table;
}

constexpr std::array<std::uint8_t, 256> kTable = MakeTable();

}  // namespace

std::vector<std::uint8_t> DecodeBase64(std::string_view text)
{
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3 + 3);
    std::uint8_t group[4];
    int filled = 0;
    // Padding counts as zero bits, so the marker's own value never gets into the sum.
    const auto value = [&](int i) -> std::uint32_t { return group[i] == kPad ? 0 : group[i]; };
    for (const char c : text) {
        const std::uint8_t v = kTable[static_cast<unsigned char>(c)];
        if (v == kSkip) {
            continue;
        }
        group[filled++] = v;
        if (filled < 4) {
            continue;
        }
        filled = 0;
        // "TWFu" has the values 19, 22, 5 and 46, which join to 0x4D616E and give the bytes of
        // "Man".
        const std::uint32_t bits = (value(0) << 18) | (value(1) << 12) | (value(2) << 6) | value(3);
        out.push_back(static_cast<std::uint8_t>(bits >> 16));
        if (group[2] != kPad) {
            out.push_back(static_cast<std::uint8_t>(bits >> 8));
        }
        if (group[3] != kPad) {
            out.push_back(static_cast<std::uint8_t>(bits));
        }
    }
    // A short last group: two characters hold one byte, three hold two.
    if (filled >= 2) {
        // Overwrites what an earlier group left in these places. A single leftover character holds
        // only six bits and gives nothing.
        for (int i = filled; i < 4; ++i) {
            group[i] = kPad;
        }
        const std::uint32_t bits = (value(0) << 18) | (value(1) << 12) | (value(2) << 6);
        out.push_back(static_cast<std::uint8_t>(bits >> 16));
        if (filled == 3 && group[2] != kPad) {
            out.push_back(static_cast<std::uint8_t>(bits >> 8));
        }
    }
    return out;
}

}  // namespace glyphwick

// Lenient base64 decoding of icon payloads. Plain C++.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace glyphwick {

// Characters outside A-Z a-z 0-9 + / = are skipped, so line breaks, blanks
// and a stray quote do no harm. Each group of four gives its first byte, its
// second unless its third character is '=', and its third unless its fourth
// is '='. A short last group gives the whole bytes its characters hold.
std::vector<std::uint8_t> DecodeBase64(std::string_view text);

}  // namespace glyphwick

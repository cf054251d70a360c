// JSON text as both the host (its reply) and the registration (the host's
// manifest) write it. Plain C++.
#pragma once

#include <string>
#include <string_view>

namespace glyphwick {

// `text` as a JSON string, quotes included: quote and backslash escaped,
// control characters as \u00XX, every other byte as it is (UTF-8 stays UTF-8).
inline void AppendJsonString(std::string& out, std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            out += c;
        }
    }
    out += '"';
}

inline std::string JsonString(std::string_view text)
{
    std::string out;
    AppendJsonString(out, text);
    return out;
}

}  // namespace glyphwick

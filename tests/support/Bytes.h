#pragma once
// Wire bytes written as hex text in tests: Bytes("06 85 60 'A'") gives the
// bytes 0x06 0x85 0x60 0x41. A quoted character stands for its code.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

using ByteVec = std::vector<std::uint8_t>;

inline ByteVec Bytes(std::string_view text) {
    ByteVec out;
    std::size_t i = 0;
    auto hexval = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    while (i < text.size()) {
        const char c = text[i];
        if (c == ' ' || c == ',') {
            ++i;
        } else if (c == '\'' && i + 2 < text.size() && text[i + 2] == '\'') {
            out.push_back(static_cast<std::uint8_t>(text[i + 1]));
            i += 3;
        } else if (i + 1 < text.size() && hexval(c) >= 0 && hexval(text[i + 1]) >= 0) {
            out.push_back(static_cast<std::uint8_t>(hexval(c) * 16 + hexval(text[i + 1])));
            i += 2;
        } else {
            throw std::invalid_argument("bad byte text: " + std::string(text));
        }
    }
    return out;
}

inline std::string Hex(const std::uint8_t* p, std::size_t n) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        if (i)
            s += ' ';
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}
inline std::string Hex(const ByteVec& v) {
    return Hex(v.data(), v.size());
}
inline std::string Hex(std::uint8_t b) {
    return Hex(&b, 1);
}

#include "util/HexText.h"

#include <string>

std::int32_t PowerInt(std::int32_t base, std::int32_t exponent) {
    if (exponent < 0)
        return -1;
    // Unsigned multiplication wraps without undefined behaviour; the cast back
    // gives the two's-complement result.
    std::uint32_t result = 1;
    for (std::int32_t i = 0; i < exponent; ++i)
        result *= static_cast<std::uint32_t>(base);
    return static_cast<std::int32_t>(result);
}

bool IsHexText(const TShortString& s) {
    for (std::size_t i = 0; i < s.length(); ++i) {
        const std::uint8_t c = s[i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
        if (!hex)
            return false;
    }
    return true;
}

TShortString IntToHexText(std::int32_t v) {
    TShortString text;
    // A negative value has no digits: from -9999999 to -1 every digit that
    // the positions below give is a "0", which the strip takes away; below
    // -9999999 the text is empty as well.
    if (v < 0)
        return text;
    if (v == 0) {
        text.append('0');
        return text;
    }
    if (v >= 100000000) {
        // Beyond the digit positions that the decimal length gives (16 to the
        // power 8 wraps to 0): the ordinary form.
        std::uint32_t u = static_cast<std::uint32_t>(v);
        char buf[8];
        int n = 0;
        while (u != 0) {
            buf[n++] = "0123456789ABCDEF"[u % 16];
            u /= 16;
        }
        while (n > 0)
            text.append(static_cast<std::uint8_t>(buf[--n]));
        return text;
    }
    const int k = static_cast<int>(std::to_string(v).size());
    for (int i = k - 1; i >= 0; --i) {
        const std::int32_t p = PowerInt(16, i);
        const std::int32_t d = v / p;
        v -= d * p;
        // d is 0 to 15 here: v is positive and below 16 times p.
        if (d <= 9)
            text.append(static_cast<std::uint8_t>('0' + d));
        else
            text.append(static_cast<std::uint8_t>('A' + d - 10));
    }
    StripChar(text, '0', "begin");
    return text;
}

std::int32_t HexTextToInt(const TShortString& s) {
    TShortString t = s;
    StripChar(t, ' ', "all");
    if (!IsHexText(t))
        return -1;
    std::uint32_t sum = 0;
    const std::size_t n = t.length();
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t c = t[i];
        std::uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            digit = c - 'a' + 10;
        sum +=
            digit * static_cast<std::uint32_t>(PowerInt(16, static_cast<std::int32_t>(n - 1 - i)));
    }
    return static_cast<std::int32_t>(sum);
}

bool IsEmptyText(const TShortString& s) {
    return s.length() == 0;
}

void StripChar(TShortString& s, std::uint8_t c, std::string_view mode) {
    if (mode == "end" || mode == "both") {
        while (!s.empty() && s.back() == c)
            s.popBack();
    }
    if (mode == "begin" || mode == "both") {
        while (!s.empty() && s.front() == c)
            s.eraseFront();
        return;
    }
    if (mode == "all") {
        std::size_t i = 0;
        while (i < s.length()) {
            if (s[i] == c)
                s.erase(i);
            else
                ++i;
        }
    }
}

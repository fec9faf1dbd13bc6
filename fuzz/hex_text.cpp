// The hexadecimal and strip helpers against plain implementations written
// here from their descriptions.
//
// The input gives a number for IntToHexText, a base and an exponent for
// PowerInt, a character and a mode for StripChar (one of the four, or any
// other text, which must change nothing), and its rest as a short text for
// HexTextToInt, IsHexText and StripChar.

#include "FuzzInput.h"

#include "util/HexText.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

unsigned digitValue(char c) {
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0');
    if (c >= 'A' && c <= 'F')
        return static_cast<unsigned>(c - 'A' + 10);
    return static_cast<unsigned>(c - 'a' + 10);
}

// Upper-case hexadecimal without leading zeros; "0" for 0; empty when negative.
std::string refIntToHex(std::int32_t v) {
    if (v < 0)
        return "";
    if (v == 0)
        return "0";
    std::string out;
    for (auto u = static_cast<std::uint32_t>(v); u != 0; u /= 16)
        out.insert(out.begin(), "0123456789ABCDEF"[u % 16]);
    return out;
}

// Square and multiply in 32 bits; -1 for a negative exponent.
std::int32_t refPower(std::int32_t base, std::int32_t exponent) {
    if (exponent < 0)
        return -1;
    std::uint32_t result = 1, square = static_cast<std::uint32_t>(base);
    for (auto e = static_cast<std::uint32_t>(exponent); e != 0; e >>= 1) {
        if (e & 1)
            result *= square;
        square *= square;
    }
    return static_cast<std::int32_t>(result);
}

bool refIsHex(std::string_view s) {
    for (char c : s)
        if (!isHexDigit(c))
            return false;
    return true;
}

// Spaces dropped; -1 for any other non-hex byte; else the digits' value in 32
// bits, which only the last eight digits reach.
std::int32_t refHexToInt(std::string_view s) {
    std::string digits;
    for (char c : s)
        if (c != ' ')
            digits += c;
    if (!refIsHex(digits))
        return -1;
    const std::size_t from = digits.size() > 8 ? digits.size() - 8 : 0;
    std::uint32_t v = 0;
    for (std::size_t i = from; i < digits.size(); ++i)
        v = v * 16 + digitValue(digits[i]);
    return static_cast<std::int32_t>(v);
}

std::string refStrip(std::string s, char c, std::string_view mode) {
    const bool end = mode == "end" || mode == "both";
    const bool begin = mode == "begin" || mode == "both";
    if (end)
        while (!s.empty() && s.back() == c)
            s.pop_back();
    if (begin)
        while (!s.empty() && s.front() == c)
            s.erase(s.begin());
    if (mode == "all") {
        std::string kept;
        for (char x : s)
            if (x != c)
                kept += x;
        s = kept;
    }
    return s;
}

std::string text(const TShortString& s) {
    return s.str();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);

    const auto v = static_cast<std::int32_t>(in.u32());
    const TShortString hex = IntToHexText(v);
    FUZZ_CHECK(text(hex) == refIntToHex(v), "IntToHexText(%d) = \"%s\", want \"%s\"", v,
               text(hex).c_str(), refIntToHex(v).c_str());
    if (v >= 0)
        FUZZ_CHECK(HexTextToInt(hex) == v, "HexTextToInt(IntToHexText(%d)) = %d", v,
                   HexTextToInt(hex));

    // PowerInt multiplies once per unit of exponent; its callers use at most
    // 255, so larger exponents are folded to keep each run short.
    const auto base = static_cast<std::int32_t>(in.u32());
    auto exponent = static_cast<std::int32_t>(in.u32());
    if (exponent > 0xFFFF)
        exponent &= 0xFFFF;
    FUZZ_CHECK(PowerInt(base, exponent) == refPower(base, exponent),
               "PowerInt(%d, %d) = %d, want %d", base, exponent, PowerInt(base, exponent),
               refPower(base, exponent));

    const std::uint8_t c = in.byte();
    const std::uint8_t choice = in.byte();
    static const char* const modes[] = {"end", "begin", "both", "all"};
    std::string mode;
    if (choice % 5 < 4) {
        mode = modes[choice % 5];
    } else {
        const auto other = in.take(in.byte() % 8);
        mode.assign(other.begin(), other.end());
    }

    const auto rest = in.take(in.left());
    const std::string_view restView(reinterpret_cast<const char*>(rest.data()), rest.size());
    TShortString s(restView);
    const std::string_view kept = restView.substr(0, 255); // the short string's capacity
    FUZZ_CHECK(s.view() == kept, "TShortString kept %zu of %zu bytes", s.length(), rest.size());

    FUZZ_CHECK(IsHexText(s) == refIsHex(kept), "IsHexText");
    FUZZ_CHECK(IsEmptyText(s) == kept.empty(), "IsEmptyText");
    FUZZ_CHECK(HexTextToInt(s) == refHexToInt(kept), "HexTextToInt = %d, want %d", HexTextToInt(s),
               refHexToInt(kept));

    const std::string want = refStrip(std::string(kept), static_cast<char>(c), mode);
    StripChar(s, c, mode);
    FUZZ_CHECK(text(s) == want, "StripChar(%02X, \"%s\") kept %zu bytes, want %zu", c, mode.c_str(),
               s.length(), want.size());
    return 0;
}

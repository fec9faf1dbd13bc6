#pragma once
// Hexadecimal and character-strip helpers over short strings, used by the
// settings page's digit lists, the settings message's packed decimal and the
// receive path's empty-buffer test.

#include "util/ShortString.h"

#include <cstdint>
#include <string_view>

// base to the power exponent in wrapping 32-bit arithmetic; 1 for exponent 0,
// -1 for a negative exponent.
std::int32_t PowerInt(std::int32_t base, std::int32_t exponent);

// True when every byte is 0-9, A-F or a-f; true for the empty text.
bool IsHexText(const TShortString& s);

// Upper-case hexadecimal text without leading zeros; "0" for 0; the empty
// text for any negative value.
TShortString IntToHexText(std::int32_t v);

// The value of a hexadecimal text, spaces ignored, in wrapping 32-bit
// arithmetic; -1 when the text is not hexadecimal.
std::int32_t HexTextToInt(const TShortString& s);

bool IsEmptyText(const TShortString& s);

// Removes the byte c from s according to mode: "end", "begin", "both" or
// "all" (compared exactly); any other mode leaves s unchanged.
void StripChar(TShortString& s, std::uint8_t c, std::string_view mode);

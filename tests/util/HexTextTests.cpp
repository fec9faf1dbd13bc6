#include "util/HexText.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TShortString S(std::string_view s) {
    return TShortString(s);
}

TEST(PowerInt, ExamplesAndWrapAround) {
    struct Case {
        std::int32_t base, exp, want;
    } cases[] = {
        {0, 0, 1},  {5, 0, 1},        {2, -3, -1}, {16, 1, 16},          {16, 7, 268435456},
        {16, 8, 0}, {2, 31, INT_MIN}, {-2, 3, -8}, {10, 10, 1410065408},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PowerInt(c.base, c.exp), c.want) << c.base << "^" << c.exp;
}

TEST(IsHexText, Examples) {
    EXPECT_TRUE(IsHexText(S("")));
    EXPECT_TRUE(IsHexText(S("0aF")));
    EXPECT_TRUE(IsHexText(S("0123456789abcdefABCDEF")));
    EXPECT_FALSE(IsHexText(S("1 2")));
    EXPECT_FALSE(IsHexText(S("G")));
    EXPECT_FALSE(IsHexText(S("-1")));
}

TEST(IntToHexText, Examples) {
    struct Case {
        std::int32_t v;
        const char* want;
    } cases[] = {
        {0, "0"},
        {9, "9"},
        {10, "A"},
        {15, "F"},
        {16, "10"},
        {255, "FF"},
        {4096, "1000"},
        {99999999, "5F5E0FF"},
        {-1, ""},
        {-9999999, ""},
        // Beyond the decimal-length digit positions: ordinary text, or empty.
        {100000000, "5F5E100"},
        {INT_MAX, "7FFFFFFF"},
        {-10000000, ""},
        {INT_MIN, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IntToHexText(c.v).str(), c.want) << c.v;
}

TEST(HexTextToInt, Examples) {
    struct Case {
        const char* s;
        std::int32_t want;
    } cases[] = {
        {"", 0},
        {"0", 0},
        {"ff", 255},
        {"1F", 31},
        {"a", 10},
        {" 4 5", 69},
        {"   ", 0},
        {"A", 10},
        {"F", 15},
        {"f", 15},
        {"9", 9},
        {"AaFf", 0xAAFF},
        {"@", -1},
        {"g", -1},
        {"2024", 8228},
        {"x", -1},
        {"G", -1},
        {"-1", -1},
        {"80000000", INT_MIN},
        {"FFFFFFFF", -1},
        {"100000000", 0},
        {"123456789", 0x23456789},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HexTextToInt(S(c.s)), c.want) << '"' << c.s << '"';
}

TEST(IsEmptyText, OnlyLengthZero) {
    EXPECT_TRUE(IsEmptyText(S("")));
    EXPECT_FALSE(IsEmptyText(S(" ")));
}

TEST(StripChar, Modes) {
    struct Case {
        const char* s;
        const char* mode;
        const char* want;
    } cases[] = {
        {"00A00", "begin", "A00"}, {"00A00", "end", "00A"},     {"00A00", "both", "A"},
        {"00A00", "all", "A"},     {"00A00", "BEGIN", "00A00"}, {"00A00", "middle", "00A00"},
        {"0A0A0", "all", "AA"},    {"000", "end", ""},          {"000", "begin", ""},
        {"000", "both", ""},       {"000", "all", ""},
    };
    for (const auto& c : cases) {
        TShortString s = S(c.s);
        StripChar(s, '0', c.mode);
        EXPECT_EQ(s.str(), c.want) << c.s << " " << c.mode;
    }
}

TEST(ShortString, BytesPastTheCapacityAreDroppedAndSaidSo) {
    TShortString s;
    for (int i = 0; i < 255; ++i)
        ASSERT_TRUE(s.append(static_cast<std::uint8_t>(i)));
    EXPECT_FALSE(s.append(0xEE)) << "full: the byte is dropped";
    EXPECT_EQ(s.length(), 255u);
    EXPECT_EQ(s.back(), 254);

    // A block appended to a string already holding some bytes: only what fits.
    TShortString t("0123456789");
    const std::string block(300, 'x');
    t.append(block);
    EXPECT_EQ(t.length(), 255u);
    EXPECT_EQ(t.str(), "0123456789" + std::string(245, 'x'));
}

TEST(ShortString, EraseTakesOnlyWhatIsThere) {
    struct Case {
        const char* s;
        std::size_t pos, n;
        const char* want;
    } cases[] = {
        {"abcdef", 0, 1, "bcdef"},
        {"abcdef", 2, 2, "abef"},
        {"abcdef", 2, 100, "ab"},
        {"abcdef", 5, 3, "abcde"},
        {"abcdef", 6, 1, "abcdef"},
        {"abcdef", 9, 1, "abcdef"},
        {"", 0, 1, ""},
    };
    for (const auto& c : cases) {
        TShortString s(c.s);
        s.erase(c.pos, c.n);
        EXPECT_EQ(s.str(), c.want) << c.s << " " << c.pos << " " << c.n;
    }
    TShortString empty;
    empty.popBack();
    EXPECT_EQ(empty.length(), 0u) << "nothing to take from an empty text";
    TShortString one("z");
    one.popBack();
    EXPECT_TRUE(one.empty());
}

TEST(ShortString, EqualWhenTheSameBytes) {
    EXPECT_TRUE(TShortString("ab") == TShortString("ab"));
    EXPECT_FALSE(TShortString("ab") == TShortString("ac"));
    EXPECT_FALSE(TShortString("ab") == TShortString("abc"));
    EXPECT_TRUE(TShortString("") == TShortString());
}

TEST(ShortString, AppendPast255DropsTheExcess) {
    TShortString s;
    for (int i = 0; i < 300; ++i)
        s.append(static_cast<std::uint8_t>(i));
    EXPECT_EQ(s.length(), 255u);
    EXPECT_EQ(s[254], 254);
    s.eraseFront(3);
    EXPECT_EQ(s.length(), 252u);
    EXPECT_EQ(s.front(), 3);
}

} // namespace

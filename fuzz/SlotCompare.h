#pragma once
// Comparing two receiver records the way the program sees them: every field
// byte for byte, and the receive buffer by its bytes in use (what lies beyond
// its length is stale and means nothing).

#include "model/ReceiverSlot.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// The offset of the first field that differs, or -1 when the records agree.
inline int FirstDifference(const TReceiverSlot& a, const TReceiverSlot& b) {
    const auto* pa = reinterpret_cast<const std::uint8_t*>(&a);
    const auto* pb = reinterpret_cast<const std::uint8_t*>(&b);
    const std::size_t rxBegin = offsetof(TReceiverSlot, RxText);
    const std::size_t rxEnd = rxBegin + sizeof(TShortString);
    for (std::size_t i = 0; i < sizeof(TReceiverSlot); ++i) {
        if (i >= rxBegin && i < rxEnd)
            continue;
        if (pa[i] != pb[i])
            return static_cast<int>(i);
    }
    if (a.RxText.view() != b.RxText.view())
        return static_cast<int>(rxBegin);
    return -1;
}

inline bool SameBytes(const TShortString& s, const std::vector<std::uint8_t>& v) {
    return s.length() == v.size() && (v.empty() || std::memcmp(s.data(), v.data(), v.size()) == 0);
}

// A byte's time on the serial line: ten bits (start, eight data, stop) at the
// speed in force. The port layer waits it out before a speed change or a
// close and reports transmit-empty after it; the firmware update's entry wait
// judges transmit-empty by it.
#pragma once

#include <cstdint>

// Nanoseconds that `bytes` bytes take on the line at `baud`; a speed of 0 or
// less counts as 1200 baud, the speed every port opens at.
constexpr std::int64_t LineTimeNs(std::int64_t bytes, int baud) {
    return bytes * 10 * 1'000'000'000LL / (baud > 0 ? baud : 1200);
}

#include "link/LineTime.h"

#include <gtest/gtest.h>

// Ten bits a byte, in whole nanoseconds, rounded down; no speed at all is the
// 1200 baud a port opens at.
TEST(LineTime, TenBitsAByteAtTheSpeedInForce) {
    struct Case {
        std::int64_t bytes;
        int baud;
        std::int64_t ns;
    } cases[] = {
        {1, 1200, 8'333'333},      {2, 1200, 16'666'666},   {1, 115200, 86'805},
        {300, 115200, 26'041'666}, {23, 1200, 191'666'666}, {0, 1200, 0},
        {1, 0, 8'333'333},         {1, -9600, 8'333'333},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LineTimeNs(c.bytes, c.baud), c.ns) << c.bytes << " bytes at " << c.baud;
}

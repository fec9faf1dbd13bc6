// The simulator's decoded settings line names what the receiver will do with
// each byte: caller ID by the format's own bits, and no listen-in code the
// same way whichever byte says so.

#include "TovaldrinSim.h"

#include <gtest/gtest.h>

#include <string>

using namespace tovaldrin_sim;

namespace {

// Wednesday 6 March 2024, 09:05:07, the start-up defaults, with option bytes
// 1 and 2 and the listen-in code as given.
Bytes message(std::uint8_t option1, std::uint8_t option2, std::uint8_t listenIn) {
    return {0x07, 0x05, 0x09, 0x03, 0x06, 0x03,     0x24, 0xFE, option1, option2, 0x00, 0x00,
            '1',  '1',  '2',  0x01, 0x01, listenIn, 0x00, 0x01, 0x00,    0x00,    0x00};
}

// The part of the line from "caller-id-to-printer" up to " sescoa".
std::string callerId(const std::string& line) {
    const std::size_t from = line.find("caller-id-to-printer");
    const std::size_t to = line.find(" sescoa");
    return from == std::string::npos || to == std::string::npos ? line
                                                                : line.substr(from, to - from);
}

// What follows "listen-in " up to " rings".
std::string listenIn(const std::string& line) {
    const std::size_t from = line.find("listen-in ");
    const std::size_t to = line.find(" rings");
    return from == std::string::npos || to == std::string::npos
               ? line
               : line.substr(from + 10, to - from - 10);
}

} // namespace

TEST(SimDecoder, CallerIdIsNamedByWhatTheFormatMakesOfItsBits) {
    struct Case {
        std::uint8_t option1, option2;
        const char* callerId;
        const char* odd; // named at the end of the line; "" for nothing
    };
    const Case cases[] = {
        // ZARN (0x84): bit 6 to the PC, bit 5 for all events, bit 7 printer.
        {0x84, 0x00, "caller-id-to-printer off caller-id-to-pc off caller-id-all-events off", ""},
        {0x84, 0x40, "caller-id-to-printer off caller-id-to-pc on caller-id-all-events off", ""},
        {0x84, 0x60, "caller-id-to-printer off caller-id-to-pc on caller-id-all-events on", ""},
        {0x84, 0xA0, "caller-id-to-printer on caller-id-to-pc off caller-id-all-events on", ""},
        {0x84, 0x10, "caller-id-to-printer off caller-id-to-pc off caller-id-all-events off",
         "[option2 bit 4 outside Sur-Gard]"},
        // ADEMCO 685 (0x00) reads the same bits.
        {0x00, 0x40, "caller-id-to-printer off caller-id-to-pc on caller-id-all-events off", ""},
        // Sur-Gard (the second preset's 0xB5): caller ID to PC is bits 5 and 4
        // together; caller ID for all events is not sent.
        {0xB5, 0x30, "caller-id-to-printer off caller-id-to-pc on", ""},
        {0xB5, 0x00, "caller-id-to-printer off caller-id-to-pc off", ""},
        {0xB1, 0xB0, "caller-id-to-printer on caller-id-to-pc on", ""},
        {0xB5, 0x20, "caller-id-to-printer off caller-id-to-pc off",
         "[option2 has only one of bits 5 and 4]"},
        {0xB5, 0x10, "caller-id-to-printer off caller-id-to-pc off",
         "[option2 has only one of bits 5 and 4]"},
        {0xB5, 0x70, "caller-id-to-printer off caller-id-to-pc on",
         "[option2 bit 6 under Sur-Gard]"},
        {0x84, 0x01, "caller-id-to-printer off caller-id-to-pc off caller-id-all-events off",
         "[option2 bit 0]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "option1 0x" << int(c.option1)
                                        << " option2 0x" << int(c.option2));
        const std::string line = describeSettings(message(c.option1, c.option2, 0x00));
        EXPECT_EQ(callerId(line), c.callerId) << line;
        const std::string end = line.substr(line.find(" rings 1") + 8);
        EXPECT_EQ(end, *c.odd ? std::string(" ") + c.odd : std::string()) << line;
    }
}

TEST(SimDecoder, NoListenInCodeReadsTheSameFromTheByteZeroAndFromASpace) {
    const std::pair<std::uint8_t, const char*> cases[] = {
        {0x00, "(None)"}, // the start-up default
        {0x20, "(None)"}, // "(None)" written back from the page
        {'0', "0"},       {'A', "A"}, {'F', "F"}, {0x7F, "0x7F"},
    };
    for (const auto& [byte, shown] : cases)
        EXPECT_EQ(listenIn(describeSettings(message(0x84, 0x00, byte))), shown) << int(byte);
}

// The firmware update's rules without a port or a window: events in, the
// window's actions out, written as text ("mark, write AA, interval 20, on").
// The wire bytes and times are restated here from the loader's protocol.

#include "transfers/FirmwareUpdate.h"

#include "Bytes.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace {

constexpr int Slot = 3;

// An image in memory; reads can be made to fail from a position on.
struct MemImage : TFirmwareImageReader {
    ByteVec bytes;
    std::uint64_t pos = 0;
    std::uint64_t failReadsFrom = ~0ull;
    bool failSeek = false;
    bool closed = false, deleted = false;
    std::string closeError, deleteError;

    std::uint64_t Size() const override { return bytes.size(); }
    std::uint8_t ReadAt(std::uint64_t offset) override {
        if (offset >= failReadsFrom)
            throw std::runtime_error("read failed");
        return bytes.at(offset);
    }
    void Seek(std::uint64_t offset) override {
        if (failSeek)
            throw std::runtime_error("seek failed");
        pos = offset;
    }
    bool AtEnd() const override { return pos >= bytes.size(); }
    std::uint8_t ReadNext() override { return ReadAt(pos++); }
    void Close() override {
        closed = true;
        if (!closeError.empty())
            throw std::runtime_error(closeError);
    }
    void Delete() override {
        if (!deleteError.empty())
            throw std::runtime_error(deleteError);
        deleted = true;
    }
};

// n bytes, the version at offset 254, first byte 0xA5.
ByteVec image(std::size_t n, std::uint8_t version = 0x31) {
    ByteVec b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i * 7 + 1);
    b[0] = 0xA5;
    if (n > 254)
        b[254] = version;
    return b;
}

const char* messageName(TFirmwareMessage m) {
    switch (m) {
    case TFirmwareMessage::FileNotFound:
        return "not found";
    case TFirmwareMessage::ImageTooShort:
        return "too short";
    case TFirmwareMessage::NotReady:
        return "not ready";
    case TFirmwareMessage::Cancelled:
        return "cancelled";
    case TFirmwareMessage::Success:
        return "success";
    case TFirmwareMessage::Stopped:
        return "stopped";
    case TFirmwareMessage::FileError:
        return "file error";
    case TFirmwareMessage::SuccessFileError:
        return "success file error";
    }
    return "?";
}

std::string describe(const TFirmwareActions& actions) {
    using K = TFirmwareAction::Kind;
    std::string s;
    for (const TFirmwareAction& a : actions) {
        if (!s.empty())
            s += ", ";
        switch (a.What) {
        case K::Write:
            s += "write " + Hex(a.Bytes);
            break;
        case K::MarkEntry:
            s += "mark";
            break;
        case K::SetSpeed:
            s += "speed " + std::to_string(a.Value);
            break;
        case K::SetLowLatency:
            s += a.On ? "low latency" : "normal latency";
            break;
        case K::RestoreLine:
            s += "restore " + std::to_string(a.Value);
            break;
        case K::TimerInterval:
            s += "interval " + std::to_string(a.Value);
            break;
        case K::TimerOn:
            s += "on";
            break;
        case K::TimerOff:
            s += "off";
            break;
        case K::Post:
            s += "post";
            break;
        case K::EnterDownload:
            s += "download";
            break;
        case K::EndDownload:
            s += "end download";
            break;
        case K::LeaveDownload:
            s += "settings";
            break;
        case K::Progress:
            s += "bar " + std::to_string(a.Value);
            break;
        case K::Beep:
            s += "beep";
            break;
        case K::AskVersion:
            s += "ask version";
            break;
        case K::Message:
            s += std::string("message ") + messageName(a.Message);
            if (!a.Detail.empty())
                s += " (" + a.Detail + ")";
            if (a.AwaitDismiss)
                s += " await";
            break;
        case K::NewVersion:
            s += "version " + Hex(static_cast<std::uint8_t>(a.Value));
            break;
        }
    }
    return s;
}

// The update with its image; every step's actions are kept, and a posted
// step can be run as the event loop would.
struct Rig {
    TFirmwareUpdate u;
    MemImage img;
    std::string last;
    int posts = 0;

    explicit Rig(ByteVec bytes = image(300)) { img.bytes = std::move(bytes); }

    std::string feed(const TFirmwareEvent& ev) {
        const TFirmwareActions a = u.Step(ev);
        for (const auto& x : a)
            posts += x.What == TFirmwareAction::Kind::Post;
        return last = describe(a);
    }
    // Runs the posted step, if one is due.
    std::string cont() {
        if (posts == 0)
            return last = "";
        --posts;
        return feed(TFirmwareEvent::Continue());
    }
    std::string start(std::uint8_t slotVersion = 0x25) {
        return feed(TFirmwareEvent::Start(Slot, slotVersion, &img));
    }
    std::string chunk(const ByteVec& bytes, int slot = Slot) {
        return feed(TFirmwareEvent::Chunk(slot, bytes.data(), bytes.size()));
    }
    std::string echo() { return chunk(ByteVec{u.ExpectedEcho()[0]}); }
    std::string timer() { return feed(TFirmwareEvent::TimerFired()); }
    std::string txEmpty(std::int64_t ns, int slot = Slot) {
        return feed(TFirmwareEvent::TxEmpty(slot, ns));
    }
    // Start, the entry byte gone, the loader ready: the first image byte is out.
    void toFirstByte() {
        start();
        txEmpty(20'000'000);
        cont();
        chunk(Bytes("'U'"));
        cont();
    }
    // The byte out is echoed (or not) and answered; the next byte goes. An
    // echo is answered from its own step; a NAK from the posted steps after
    // the timer.
    std::string answer(bool echoed) {
        std::string s;
        if (echoed) {
            s = echo();
        } else {
            timer();
            s = cont();
        }
        if (posts > 0)
            s += " | " + cont();
        return s;
    }
    // One attempt from the image's first byte: reach bytes accepted, then a
    // NAK. What the NAK gives, and the next byte after it.
    std::string attempt(int reach) {
        for (int i = 0; i < reach; ++i)
            answer(true);
        return answer(false);
    }
};

TEST(FirmwareUpdate, ASuccessfulUpdateStepByStep) {
    Rig r(image(256, 0x31));
    EXPECT_EQ(r.start(0x25), "mark, write AA, interval 20, on");
    EXPECT_EQ(r.u.Stage(), TFirmwareStage::EntryWait);
    EXPECT_FALSE(r.u.FirmwareMode());
    EXPECT_FALSE(r.u.WaitDone());
    // A step that is not due changes nothing, in any wait.
    EXPECT_EQ(r.feed(TFirmwareEvent::Continue()), "");
    EXPECT_EQ(r.txEmpty(9'000'000), "post");
    EXPECT_TRUE(r.u.WaitDone());
    EXPECT_EQ(r.cont(), "speed 115200, interval 1000, on");
    EXPECT_FALSE(r.u.WaitDone());
    EXPECT_EQ(r.feed(TFirmwareEvent::Continue()), "");
    EXPECT_TRUE(r.u.FirmwareMode());
    EXPECT_EQ(r.u.ExpectedEcho().view(), "U");
    EXPECT_EQ(r.chunk(Bytes("'U'")), "off, post");
    EXPECT_TRUE(r.u.WaitDone());
    EXPECT_EQ(r.cont(), "low latency, download, interval 100, write A5, on");
    EXPECT_FALSE(r.u.WaitDone());
    EXPECT_EQ(r.feed(TFirmwareEvent::Continue()), "");
    // ACK and the next byte leave in one write from the step that sees the echo.
    EXPECT_EQ(r.answer(true), "off, write 06 " + Hex(r.img.bytes[1]) + ", on, bar 1");
    for (std::size_t i = 2; i < 256; ++i)
        ASSERT_EQ(r.answer(true),
                  "off, write 06 " + Hex(r.img.bytes[i]) + ", on, bar " + std::to_string(i))
            << i;
    EXPECT_EQ(r.posts, 0) << "no pass through the event loop between the image bytes";
    EXPECT_EQ(r.answer(true), "off, write 06, bar 256, end download, beep, message success await");
    EXPECT_TRUE(r.img.closed);
    EXPECT_TRUE(r.img.deleted);
    EXPECT_FALSE(r.u.FirmwareMode());
    EXPECT_EQ(r.timer(), "off") << "after the last byte nothing waits: a late timer posts no step";
    EXPECT_EQ(r.feed(TFirmwareEvent::Dismissed()), "restore 1200, version 31, settings");
    EXPECT_FALSE(r.u.Busy());
}

// Transmit-empty ends the entry wait only once the entry byte can have left
// the line (10 bits at 1200 baud: 8.33 ms), only from the updated port, and
// no other wait.
TEST(FirmwareUpdate, WhichTransmitEmptyEndsTheEntryWait) {
    struct Case {
        const char* name;
        std::int64_t ns;
        int slot;
        bool ends;
    } cases[] = {
        {"at once", 0, Slot, false},
        {"just before the line time", 8'333'332, Slot, false},
        {"at the line time", 8'333'333, Slot, true},
        {"just after the line time", 8'333'334, Slot, true},
        {"late", 15'000'000, Slot, true},
        {"another port, late", 15'000'000, Slot + 1, false},
    };
    for (const Case& c : cases) {
        Rig r;
        r.start();
        EXPECT_EQ(r.txEmpty(c.ns, c.slot), c.ends ? "post" : "") << c.name;
        EXPECT_FALSE(r.u.FirmwareMode()) << c.name;
        // The wait timer still ends an early one; it never switches twice.
        EXPECT_EQ(r.timer(), c.ends ? "off" : "off, post") << c.name;
        EXPECT_EQ(r.cont(), "speed 115200, interval 1000, on") << c.name;
        EXPECT_EQ(r.cont(), "") << c.name;
    }
    // In the ready wait and a byte's wait the event counts for nothing.
    Rig r;
    r.start();
    r.timer();
    r.cont();
    EXPECT_EQ(r.txEmpty(50'000'000), "");
    r.chunk(Bytes("'U'"));
    r.cont();
    EXPECT_EQ(r.txEmpty(50'000'000), "");
    EXPECT_EQ(r.u.Stage(), TFirmwareStage::ByteWait);
}

TEST(FirmwareUpdate, TheVersionQuestion) {
    struct Case {
        std::uint8_t slotVersion, imageVersion;
        bool asked;
    } cases[] = {
        {0x25, 0x31, false}, {0x25, 0x26, false}, {0x31, 0x31, true},
        {0x32, 0x31, true},  {0xFF, 0x00, true},  {0x00, 0xFF, false},
    };
    for (const Case& c : cases) {
        for (bool yes : {true, false}) {
            Rig r(image(300, c.imageVersion));
            const std::string first = r.start(c.slotVersion);
            EXPECT_EQ(r.u.ImageVersion(), c.imageVersion);
            if (!c.asked) {
                EXPECT_EQ(first, "mark, write AA, interval 20, on") << int(c.slotVersion);
                continue;
            }
            EXPECT_EQ(first, "beep, ask version") << int(c.slotVersion);
            EXPECT_EQ(r.feed(TFirmwareEvent::VersionAnswer(yes)),
                      yes ? "mark, write AA, interval 20, on" : "");
            EXPECT_EQ(r.u.Busy(), yes);
            EXPECT_EQ(r.img.closed, !yes);
        }
    }
}

TEST(FirmwareUpdate, NothingIsSentForAnImageThatCannotBeUsed) {
    Rig none;
    EXPECT_EQ(none.feed(TFirmwareEvent::Start(Slot, 0, nullptr)), "beep, message not found");
    Rig shortImage(image(254));
    EXPECT_EQ(shortImage.start(), "beep, message too short");
    EXPECT_TRUE(shortImage.img.closed);
    Rig shortAndStuck(image(10));
    shortAndStuck.img.closeError = "no close";
    EXPECT_EQ(shortAndStuck.start(), "beep, message too short (no close)");
    Rig unreadable;
    unreadable.img.failReadsFrom = 254;
    EXPECT_EQ(unreadable.start(),
              "off, restore 1200, settings, beep, message stopped (read failed)");
    Rig stuck(image(300, 0x20));
    stuck.img.closeError = "no close";
    stuck.start(0x25);
    EXPECT_EQ(stuck.feed(TFirmwareEvent::VersionAnswer(false)),
              "off, restore 1200, settings, beep, message stopped (no close)");
    for (Rig* r : {&none, &shortImage, &shortAndStuck, &unreadable, &stuck})
        EXPECT_FALSE(r->u.Busy());
}

TEST(FirmwareUpdate, AReceiverWithoutItsLoaderIsNotReady) {
    Rig r;
    r.start();
    r.txEmpty(9'000'000);
    r.cont();
    EXPECT_EQ(r.chunk(Bytes("'u' 55 00"), Slot + 1), "") << "another port's U";
    EXPECT_EQ(r.chunk(Bytes("'u' 00")), "") << "not the ready byte";
    EXPECT_EQ(r.timer(), "off, post");
    EXPECT_TRUE(r.u.ExpectedEcho().empty());
    EXPECT_EQ(r.chunk(Bytes("'U'")), "") << "too late";
    EXPECT_EQ(r.cont(), "message not ready await") << "no beep before it";
    EXPECT_TRUE(r.u.FirmwareMode()) << "until the message is dismissed";
    EXPECT_EQ(r.feed(TFirmwareEvent::Dismissed()), "restore 1200");
    EXPECT_FALSE(r.u.FirmwareMode());
    EXPECT_TRUE(r.img.closed);
    EXPECT_FALSE(r.img.deleted);
    EXPECT_FALSE(r.u.Busy());
}

TEST(FirmwareUpdate, TheReadyByteInsideALongerChunk) {
    Rig r;
    r.start();
    r.txEmpty(9'000'000);
    r.cont();
    EXPECT_EQ(r.chunk(Bytes("00 FF 'U' 13")), "off, post");
    EXPECT_EQ(r.cont(), "low latency, download, interval 100, write A5, on");
}

// Each byte's echo: from the updated port, holding the byte, before the timer.
TEST(FirmwareUpdate, WhatCountsAsAByteEcho) {
    struct Case {
        const char* name;
        bool fromOtherPort;
        ByteVec before, after; // around the byte in its chunk
        bool afterTimer;
        bool acked;
    } cases[] = {
        {"the byte alone", false, {}, {}, false, true},
        {"inside a longer chunk", false, {0x00}, {0xFF, 0x06}, false, true},
        {"from another port", true, {}, {}, false, false},
        {"after the timer fired", false, {}, {}, true, false},
    };
    for (const Case& c : cases) {
        Rig r;
        r.toFirstByte();
        for (int i = 0; i < 10; ++i)
            r.answer(true);
        const std::uint8_t b = r.img.bytes[10];
        ASSERT_EQ(r.u.ExpectedEcho().view(), std::string(1, static_cast<char>(b)));
        ByteVec chunk = c.before;
        chunk.push_back(b);
        chunk.insert(chunk.end(), c.after.begin(), c.after.end());
        if (c.afterTimer) {
            EXPECT_EQ(r.timer(), "off, post") << c.name;
        }
        const std::string got = r.chunk(chunk, c.fromOtherPort ? Slot + 1 : Slot);
        if (c.acked) {
            EXPECT_EQ(got, "off, write 06 " + Hex(r.img.bytes[11]) + ", on, bar 11") << c.name;
            EXPECT_EQ(r.cont(), "") << c.name;
            continue;
        }
        EXPECT_EQ(got, "") << c.name;
        if (c.fromOtherPort)
            r.timer();
        EXPECT_EQ(r.cont(), "write 15, bar 0, post") << c.name;
        EXPECT_EQ(r.cont(), "write " + Hex(r.img.bytes[0]) + ", on") << c.name;
    }
}

// A NAK starts the image again; five in a row cancel, an accepted byte
// between them starts the count again.
TEST(FirmwareUpdate, NakRestartsAndTheFifthInARowCancels) {
    Rig r;
    r.toFirstByte();
    for (int i = 0; i < 3; ++i)
        r.answer(true);
    EXPECT_EQ(r.answer(false), "write 15, bar 0, post | write A5, on") << "restart at offset 0";
    EXPECT_EQ(r.u.FailureCount(), 1);
    for (int n = 2; n <= 4; ++n)
        EXPECT_EQ(r.answer(false), "write 15, bar 0, post | write A5, on") << n;
    EXPECT_EQ(r.u.FailureCount(), 4);
    EXPECT_EQ(r.answer(true), "off, write 06 " + Hex(r.img.bytes[1]) + ", on, bar 1");
    EXPECT_EQ(r.u.FailureCount(), 0) << "an accepted byte starts the count again";
    for (int n = 1; n <= 4; ++n)
        r.answer(false);
    EXPECT_EQ(r.answer(false), "write 15, bar 0, beep, message cancelled await");
    EXPECT_EQ(r.u.FailureCount(), 5);
    EXPECT_EQ(r.cont(), "") << "nothing more is sent";
    EXPECT_EQ(r.feed(TFirmwareEvent::Dismissed()), "restore 1200, settings");
    EXPECT_TRUE(r.img.closed);
    EXPECT_FALSE(r.img.deleted);
    EXPECT_FALSE(r.u.FirmwareMode());
    EXPECT_FALSE(r.u.Busy());
}

TEST(FirmwareUpdate, FiveNaksOnTheFirstByteCancel) {
    Rig r;
    r.toFirstByte();
    for (int n = 1; n <= 4; ++n)
        EXPECT_EQ(r.answer(false), "write 15, bar 0, post | write A5, on") << n;
    EXPECT_EQ(r.answer(false), "write 15, bar 0, beep, message cancelled await");
}

// Restarts that get no further than the furthest attempt before them: the
// sixteenth in a row cancels. An attempt's reach is the number of bytes
// accepted before its NAK; only a reach beyond every earlier one starts the
// count again. An accepted byte starts the count of NAKs in a row again, but
// not this one.
TEST(FirmwareUpdate, SixteenRestartsInARowThatGetNoFurtherCancel) {
    constexpr int NoFurther = 16; // restated
    auto repeat = [](std::initializer_list<int> reaches, int times) {
        std::vector<int> v;
        for (int i = 0; i < times; ++i)
            v.insert(v.end(), reaches);
        return v;
    };
    auto join = [](std::initializer_list<std::vector<int>> parts) {
        std::vector<int> v;
        for (const auto& p : parts)
            v.insert(v.end(), p.begin(), p.end());
        return v;
    };
    std::vector<int> rising;
    for (int reach = 1; reach <= 40; ++reach)
        rising.push_back(reach);
    const struct {
        const char* name;
        std::vector<int> reaches; // of each attempt, in order
        bool cancelled;           // by the last NAK, none before
        int count;                // restarts in a row that got no further, at the end
    } cases[] = {
        {"the first attempt's reach is progress", {1}, false, 0},
        {"15 restarts no further", join({{1}, repeat({1}, NoFurther - 1)}), false, NoFurther - 1},
        {"16 restarts no further", join({{1}, repeat({1}, NoFurther)}), true, NoFurther},
        {"one byte further starts the count again",
         join({{1}, repeat({1}, NoFurther - 1), {2}, repeat({2}, NoFurther - 1)}), false,
         NoFurther - 1},
        {"and 16 no further than that cancel",
         join({{1}, repeat({1}, NoFurther - 1), {2}, repeat({2}, NoFurther)}), true, NoFurther},
        {"further than the last attempt is not further than the furthest",
         join({{5}, repeat({3, 4}, NoFurther / 2)}), true, NoFurther},
        {"back at the furthest is no progress", join({{5, 2}, repeat({5}, NoFurther - 1)}), true,
         NoFurther},
        {"NAKs at the first byte get no further than the start", {0, 0, 0, 0}, false, 4},
        {"each restart one further, beyond 16 restarts", rising, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.toFirstByte();
        for (std::size_t i = 0; i < c.reaches.size(); ++i) {
            const std::string got = r.attempt(c.reaches[i]);
            if (c.cancelled && i + 1 == c.reaches.size()) {
                EXPECT_EQ(got, "write 15, bar 0, beep, message cancelled await");
            } else {
                ASSERT_EQ(got, "write 15, bar 0, post | write A5, on") << "attempt " << i + 1;
            }
        }
        EXPECT_EQ(r.u.NoProgressCount(), c.count);
        EXPECT_LT(r.u.FailureCount(), 5) << "the NAKs in a row did not cancel it";
        if (c.cancelled) {
            EXPECT_EQ(r.cont(), "") << "nothing more is sent";
            EXPECT_EQ(r.feed(TFirmwareEvent::Dismissed()), "restore 1200, settings");
            EXPECT_TRUE(r.img.closed);
            EXPECT_FALSE(r.img.deleted);
            EXPECT_FALSE(r.u.Busy());
            continue;
        }
        // Not cancelled: the image goes through whole from here.
        std::string s;
        for (std::size_t i = 0; i < r.img.bytes.size(); ++i)
            s = r.answer(true);
        EXPECT_EQ(s, "off, write 06, bar 300, end download, beep, message success await");
    }
}

// A cancel request (the window is asked to end a second time) stops the
// update at once by the cancel path: nothing more is sent, not even a NAK;
// a late echo, timer, transmit-empty or posted step does nothing; the
// message's dismissal puts the line back. With nothing sent yet it ends as
// the answer No does; with a closing message up it changes nothing.
TEST(FirmwareUpdate, ACancelRequestStopsTheUpdateAtOnceInEveryStage) {
    const std::string cancelled = "off, beep, message cancelled await";
    const std::string back = "restore 1200, settings";
    const struct {
        const char* name;
        std::function<void(Rig&)> to;
        std::string onCancel, onDismiss;
        bool firmwareMode; // until the dismissal
    } cases[] = {
        {"no update", [](Rig&) {}, "", "", false},
        {"the version question up", [](Rig& r) { EXPECT_EQ(r.start(0x31), "beep, ask version"); },
         "", "", false},
        {"the entry wait", [](Rig& r) { r.start(); }, cancelled, back, false},
        {"the ready wait",
         [](Rig& r) {
             r.start();
             r.txEmpty(9'000'000);
             r.cont();
         },
         cancelled, back, true},
        {"a byte awaiting its echo",
         [](Rig& r) {
             r.toFirstByte();
             for (int i = 0; i < 10; ++i)
                 r.answer(true);
         },
         cancelled, back, true},
        {"a byte's timer fired, its NAK due",
         [](Rig& r) {
             r.toFirstByte();
             EXPECT_EQ(r.timer(), "off, post");
         },
         cancelled, back, true},
        {"after a NAK, the first byte due",
         [](Rig& r) {
             r.toFirstByte();
             r.timer();
             EXPECT_EQ(r.cont(), "write 15, bar 0, post");
         },
         cancelled, back, true},
        {"the cancel message up",
         [](Rig& r) {
             r.toFirstByte();
             for (int i = 0; i < 5; ++i)
                 r.answer(false);
         },
         "", back, true},
        {"the success message up",
         [](Rig& r) {
             r.toFirstByte();
             for (int i = 0; i < 300; ++i)
                 r.answer(true);
         },
         "", "restore 1200, version 31, settings", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        c.to(r);
        const bool started = r.u.Busy();
        const bool asked = r.u.Stage() == TFirmwareStage::VersionQuestion;
        EXPECT_EQ(r.feed(TFirmwareEvent::CancelRequest()), c.onCancel);
        EXPECT_EQ(r.u.FirmwareMode(), c.firmwareMode);
        if (asked) {
            EXPECT_TRUE(r.img.closed) << "as the answer No";
            EXPECT_EQ(r.feed(TFirmwareEvent::VersionAnswer(true)), "") << "the question is void";
        }
        // Whatever comes late: the loader's ready byte and the image's bytes,
        // the timer, the entry byte's transmit-empty, a posted step.
        ByteVec late = Bytes("'U'");
        late.insert(late.end(), r.img.bytes.begin(), r.img.bytes.begin() + 20);
        EXPECT_EQ(r.chunk(late), "");
        EXPECT_EQ(r.timer(), "off");
        EXPECT_EQ(r.txEmpty(20'000'000), "");
        EXPECT_EQ(r.feed(TFirmwareEvent::Continue()), "");
        EXPECT_EQ(r.feed(TFirmwareEvent::CancelRequest()), "") << "a second request";
        EXPECT_EQ(r.feed(TFirmwareEvent::Dismissed()), c.onDismiss);
        EXPECT_FALSE(r.u.Busy());
        EXPECT_FALSE(r.u.FirmwareMode());
        EXPECT_EQ(r.img.closed, started);
        if (c.onDismiss != "restore 1200, version 31, settings") {
            EXPECT_FALSE(r.img.deleted) << "the image stays on the disk";
        }
    }
}

TEST(FirmwareUpdate, TheVersionByteIsSentAgainAfterARestart) {
    Rig r(image(300, 0x31));
    r.toFirstByte();
    for (int i = 0; i < 260; ++i)
        r.answer(true);
    r.answer(false);
    std::string sent;
    for (int i = 0; i < 255; ++i)
        sent = r.answer(true);
    EXPECT_EQ(r.u.Progress(), 255);
    EXPECT_EQ(sent, "off, write 06 " + Hex(r.img.bytes[255]) + ", on, bar 255");
    EXPECT_EQ(r.img.bytes[254], 0x31);
}

TEST(FirmwareUpdate, ErrorsEndTheUpdateInTheSafeState) {
    {
        Rig r;
        r.toFirstByte();
        r.answer(true);
        r.img.failReadsFrom = 2;
        // The byte's ACK goes; the stop follows in a step of its own, which
        // a failed write of the ACK would leave to the port's failure.
        EXPECT_EQ(r.echo(), "off, write 06, bar 2, post");
        EXPECT_FALSE(r.img.closed);
        EXPECT_EQ(r.cont(), "off, restore 1200, settings, beep, message stopped (read failed)");
        EXPECT_TRUE(r.img.closed);
        EXPECT_FALSE(r.u.Busy());
    }
    {
        // The image cannot go back to its first byte after a NAK, and the
        // NAK's write fails as well: the window drops the rest of that
        // step, and the port's failure still ends the update.
        Rig r;
        r.toFirstByte();
        r.timer();
        r.img.failSeek = true;
        EXPECT_EQ(r.cont(), "write 15, post");
        EXPECT_EQ(r.feed(TFirmwareEvent::Failed("port gone")),
                  "off, restore 1200, settings, beep, message stopped (port gone)");
        EXPECT_TRUE(r.img.closed);
        EXPECT_FALSE(r.u.Busy());
        EXPECT_EQ(r.feed(TFirmwareEvent::Continue()), "") << "the stop is over";
    }
    {
        Rig r;
        r.toFirstByte();
        EXPECT_EQ(r.feed(TFirmwareEvent::Failed("port gone")),
                  "off, restore 1200, settings, beep, message stopped (port gone)");
        EXPECT_TRUE(r.u.ExpectedEcho().empty());
        EXPECT_FALSE(r.u.FirmwareMode());
        EXPECT_EQ(r.echo(), "") << "a late echo does nothing";
        EXPECT_EQ(r.timer(), "off") << "nor a late timer";
        EXPECT_EQ(r.feed(TFirmwareEvent::Continue()), "");
    }
    {
        // The port fails while a step is posted; that step, run after the
        // next update has started, must not end the new entry wait early.
        Rig r;
        r.toFirstByte();
        EXPECT_EQ(r.timer(), "off, post");
        r.feed(TFirmwareEvent::Failed("port gone"));
        EXPECT_EQ(r.start(), "mark, write AA, interval 20, on");
        EXPECT_EQ(r.feed(TFirmwareEvent::Continue()), "") << "the old step is void";
        EXPECT_EQ(r.u.Stage(), TFirmwareStage::EntryWait);
        EXPECT_FALSE(r.u.FirmwareMode());
    }
    {
        // The receiver has the whole image: a file that cannot be deleted is
        // told after the success.
        Rig r(image(255));
        r.img.deleteError = "no delete";
        r.toFirstByte();
        std::string s;
        for (int i = 0; i < 255; ++i)
            s = r.answer(true);
        EXPECT_EQ(s, "off, write 06, bar 255, end download, beep, message success await");
        EXPECT_EQ(r.feed(TFirmwareEvent::Dismissed()),
                  "restore 1200, version 31, settings, message success file error (no delete)");
    }
    {
        Rig r;
        r.start();
        r.timer();
        r.cont();
        r.timer();
        r.img.closeError = "no close";
        r.cont();
        EXPECT_EQ(r.feed(TFirmwareEvent::Dismissed()),
                  "restore 1200, message file error (no close)");
    }
}

TEST(FirmwareUpdate, ASecondStartWhileBusyIsIgnored) {
    Rig r;
    r.toFirstByte();
    MemImage other;
    other.bytes = image(300);
    EXPECT_EQ(r.feed(TFirmwareEvent::Start(Slot + 1, 0, &other)), "");
    EXPECT_EQ(r.u.Slot(), Slot);
}

} // namespace

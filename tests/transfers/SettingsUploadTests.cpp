// The upload's rules without a port or a window: events in, the window's
// actions out, written as text. The releases come from the receive path's
// sending branch, fed the acknowledgements a receiver would send.

#include "transfers/SettingsUpload.h"

#include "link/ReceivePath.h"
#include "model/ReceiverSlot.h"

#include "Bytes.h"
#include "FixedClock.h"

#include <gtest/gtest.h>

#include <deque>
#include <set>
#include <string>

namespace {

constexpr std::size_t MessageLength = 23; // the settings message

std::string describe(const TUploadActions& actions) {
    using K = TUploadAction::Kind;
    std::string s;
    for (const TUploadAction& a : actions) {
        if (!s.empty())
            s += ", ";
        switch (a.What) {
        case K::EnterSaving:
            s += "saving";
            break;
        case K::LowLatency:
            s += std::string(a.On ? "low latency " : "normal latency ") + std::to_string(a.Slot);
            break;
        case K::Write:
            s += "write " + std::to_string(a.Slot) + ":" + Hex(a.Byte);
            break;
        case K::NextSlot:
            s += "next";
            break;
        case K::ProgressMaximum:
            s += "max " + std::to_string(a.Value);
            break;
        case K::ProgressStep:
            s += "step";
            break;
        case K::TimerOn:
            s += "on";
            break;
        case K::TimerOff:
            s += "off";
            break;
        case K::PostCheck:
            s += "post";
            break;
        case K::Beep:
            s += "beep";
            break;
        case K::LimitMessage:
            s += "limit message";
            break;
        case K::FileNote:
            s += "file note";
            break;
        case K::Close:
            s += "close";
            break;
        }
    }
    return s;
}

struct Rig {
    TSlotTable live{};
    TSettingsUpload u;
    TShortString noEcho;
    std::set<int> unwritable; // slots whose port fails every write

    explicit Rig(std::initializer_list<int> found) {
        for (int n = 1; n <= SlotCount; ++n) {
            SetSlotDefaults(live[n], false, true);
            live[n].SlotNumber = static_cast<std::uint8_t>(n);
        }
        for (int n : found)
            live[n].Found = 1;
    }
    // ev, and the events the window's executor queues after it (the next
    // slot, a failed write): each step's actions as text, " | " between steps.
    std::string feed(const TUploadEvent& ev) {
        std::deque<TUploadEvent> queue{ev};
        std::string s;
        while (!queue.empty()) {
            TUploadActions actions = u.Step(live, queue.front());
            queue.pop_front();
            for (std::size_t i = 0; i < actions.size(); ++i) {
                const TUploadAction& a = actions[i];
                if (a.What == TUploadAction::Kind::Write && unwritable.count(a.Slot)) {
                    queue.push_back(TUploadEvent::WriteFailed(a.Slot));
                    actions.resize(i + 1);
                    break;
                }
                if (a.What == TUploadAction::Kind::NextSlot)
                    queue.push_back(TUploadEvent::NextSlot());
            }
            s += (s.empty() ? "" : " | ") + describe(actions);
        }
        return s;
    }
    std::string start(bool fileWritten = true) { return feed(TUploadEvent::Start(fileWritten)); }
    // A chunk from slot n's receiver: what the receive path releases, written
    // (or its write failed) and told to the upload.
    std::string ack(int n, const ByteVec& chunk = {0x06}, bool writeFails = false) {
        const TRxResult r =
            HandleChunk(live[n], chunk.data(), chunk.size(), TEchoWatch{false, 0, &noEcho});
        if (r.Action != TRxAction::SendByte && r.Action != TRxAction::SendLastByte)
            return "nothing released";
        if (writeFails)
            return feed(TUploadEvent::WriteFailed(n));
        return "byte " + Hex(r.Byte) + (r.Action == TRxAction::SendLastByte ? " last" : "") +
               (r.Action == TRxAction::SendLastByte ? ": " + feed(TUploadEvent::Sent(n, true))
                                                    : feed(TUploadEvent::Sent(n, false)));
    }
    // Acknowledges slot n's whole message; the last answer.
    std::string ackAll(int n) {
        std::string last;
        for (std::size_t i = 0; i < MessageLength; ++i)
            last = ack(n);
        return last;
    }
    std::string check() { return feed(TUploadEvent::Check()); }
};

TEST(SettingsUpload, OnlyFoundSlotsGetSettingsWriteInSlotOrder) {
    struct Case {
        std::initializer_list<int> found;
        const char* actions;
        int pending;
    } cases[] = {
        // One slot per step; each port asks for low latency before its
        // SettingsWrite.
        {{1}, "saving, low latency 1, write 1:F7, next | max 1, on, post", 1},
        {{5, 2, 16},
         "saving, low latency 2, write 2:F7, next | low latency 5, write 5:F7, next | "
         "low latency 16, write 16:F7, next | max 3, on, post",
         3},
        {{48}, "saving, low latency 48, write 48:F7, next | max 1, on, post", 1},
    };
    for (const Case& c : cases) {
        Rig r(c.found);
        EXPECT_EQ(r.start(), c.actions);
        EXPECT_EQ(r.u.PendingCount(), c.pending);
        for (int n = 1; n <= SlotCount; ++n) {
            const bool found = r.live[n].Found != 0;
            EXPECT_EQ(r.live[n].Sending != 0, found) << n;
            EXPECT_EQ(r.live[n].RxText.length(), found ? MessageLength : 0u) << n;
        }
        EXPECT_TRUE(r.u.Uploading());
        EXPECT_EQ(r.check(), "") << "messages are pending";
    }
}

// A message of 23 bytes needs 23 acknowledgements (the first answers
// SettingsWrite); the 23rd byte's write completes it, and nothing is waited for after.
TEST(SettingsUpload, TheLastByteCompletesTheMessage) {
    Rig r({3});
    r.start();
    const TShortString message = r.live[3].RxText;
    for (std::size_t i = 0; i + 1 < MessageLength; ++i)
        ASSERT_EQ(r.ack(3), "byte " + Hex(message.data() + i, 1)) << i;
    EXPECT_EQ(r.u.PendingCount(), 1);
    EXPECT_EQ(r.ack(3),
              "byte " + Hex(message.data() + 22, 1) + " last: normal latency 3, step, post")
        << "the port gives low latency back after the message's last byte";
    EXPECT_EQ(r.u.PendingCount(), 0);
    EXPECT_EQ(r.live[3].Sending, 0);
    EXPECT_EQ(r.ack(3), "nothing released") << "a later 0x06 has no effect";
    EXPECT_EQ(r.check(), "close");
    EXPECT_TRUE(r.u.Finished());
    EXPECT_EQ(r.check(), "") << "closed once";
}

TEST(SettingsUpload, WhatAChunkReleases) {
    struct Case {
        const char* name;
        ByteVec chunk;
        bool releases;
    } cases[] = {
        {"one 0x06", {0x06}, true},
        {"two 0x06", {0x06, 0x06}, true},
        {"0x06 among others", {0x41, 0x06, 0x42}, true},
        {"no 0x06", {0x15, 0x41}, false},
    };
    for (const Case& c : cases) {
        Rig r({1});
        r.start();
        EXPECT_EQ(r.ack(1, c.chunk) != "nothing released", c.releases) << c.name;
        EXPECT_EQ(r.live[1].RxText.length(), MessageLength - (c.releases ? 1 : 0)) << c.name;
    }
}

TEST(SettingsUpload, AnUnwrittenFileIsToldBeforeTheWindowCloses) {
    Rig r({1, 2});
    r.start(false);
    EXPECT_NE(r.ackAll(1).find("last: normal latency 1, step, post"), std::string::npos);
    EXPECT_EQ(r.check(), "") << "COM2's message is pending";
    EXPECT_NE(r.ackAll(2).find("last: normal latency 2, step, post"), std::string::npos);
    EXPECT_EQ(r.check(), "off, beep, file note") << "every message is complete: the limit stops";
    EXPECT_EQ(r.check(), "");
    EXPECT_EQ(r.feed(TUploadEvent::TimerFired()), "off") << "a late limit shows nothing";
    EXPECT_FALSE(r.u.LimitShown());
    EXPECT_EQ(r.feed(TUploadEvent::FileNoteDismissed()), "close");
}

// The ten seconds: the message, and while it is up no completion ends the
// upload; its dismissal abandons what is incomplete.
TEST(SettingsUpload, TheTimeLimit) {
    Rig r({1, 2});
    r.start();
    r.ackAll(1);
    EXPECT_EQ(r.check(), "");
    EXPECT_EQ(r.feed(TUploadEvent::TimerFired()), "off, beep, limit message");
    EXPECT_TRUE(r.u.LimitShown());
    EXPECT_NE(r.ackAll(2).find("last: normal latency 2, step, post"), std::string::npos)
        << "messages go on meanwhile";
    EXPECT_EQ(r.u.PendingCount(), 0);
    EXPECT_EQ(r.check(), "") << "only the dismissal ends the upload";
    EXPECT_EQ(r.feed(TUploadEvent::LimitDismissed()), "close");

    Rig silent({1, 2});
    silent.start();
    for (int i = 0; i < 5; ++i)
        silent.ack(2);
    silent.feed(TUploadEvent::TimerFired());
    EXPECT_EQ(silent.u.PendingCount(), 2);
    EXPECT_EQ(silent.feed(TUploadEvent::LimitDismissed()),
              "normal latency 1, normal latency 2, close")
        << "two messages abandoned, their ports given back";
    EXPECT_EQ(silent.u.PendingCount(), 0);
    // A message completing afterwards takes the count below zero and
    // changes nothing else.
    for (std::size_t i = 5; i < MessageLength; ++i)
        silent.ack(2);
    EXPECT_EQ(silent.u.PendingCount(), -1);
    EXPECT_EQ(silent.check(), "");
}

TEST(SettingsUpload, AFailedWriteEndsThatMessageOnly) {
    for (bool firstByte : {true, false}) {
        Rig r({1, 2});
        if (firstByte) {
            // The rest of the failed write's list is void; the next slot is
            // started all the same.
            r.unwritable = {1};
            EXPECT_EQ(r.start(), "saving, low latency 1, write 1:F7 | normal latency 1, "
                                 "low latency 2, write 2:F7, next | max 2, on, post");
            r.unwritable.clear();
        } else {
            r.start();
            r.ack(1);
            EXPECT_EQ(r.ack(1, {0x06}, true), "normal latency 1");
        }
        EXPECT_EQ(r.live[1].Sending, 0);
        EXPECT_EQ(r.ack(1), "nothing released") << firstByte;
        r.ackAll(2);
        EXPECT_EQ(r.u.PendingCount(), 1) << "the failed message still counts";
        EXPECT_EQ(r.check(), "");
        r.feed(TUploadEvent::TimerFired());
        EXPECT_EQ(r.feed(TUploadEvent::LimitDismissed()), "close");
    }
}

// Slot numbers at and past the table's ends: only 1 to 48 name a message.
TEST(SettingsUpload, AFailedWriteAtTheTableEdges) {
    struct Case {
        int slot;
        const char* actions;
    } cases[] = {
        {48, "normal latency 48"}, {1, "normal latency 1"}, {0, ""}, {49, ""}, {-1, ""},
    };
    for (const Case& c : cases) {
        Rig r({1, 48});
        r.start();
        EXPECT_EQ(r.feed(TUploadEvent::WriteFailed(c.slot)), c.actions) << c.slot;
        EXPECT_EQ(r.live[1].Sending == 0, c.slot == 1) << c.slot;
        EXPECT_EQ(r.live[48].Sending == 0, c.slot == 48) << c.slot;
    }
}

// Dismissing the limit gives back every abandoned port, the last slot's too;
// the timer has already stopped by firing, so it is not stopped again.
TEST(SettingsUpload, TheLimitDismissedWithEveryMessageAbandoned) {
    struct Case {
        bool fileWritten;
        const char* dismissed;
    } cases[] = {
        {true, "normal latency 1, normal latency 48, close"},
        {false, "normal latency 1, normal latency 48, beep, file note"},
    };
    for (const Case& c : cases) {
        Rig r({1, 48});
        r.start(c.fileWritten);
        EXPECT_EQ(r.feed(TUploadEvent::TimerFired()), "off, beep, limit message");
        EXPECT_EQ(r.feed(TUploadEvent::LimitDismissed()), c.dismissed) << c.fileWritten;
        EXPECT_TRUE(r.u.Finished());
    }
}

// Each message is built in the step that writes its SettingsWrite: its date
// and time are read after the earlier ports' writes, however long those took.
TEST(SettingsUpload, EachMessageIsStampedJustBeforeItsOwnSettingsWrite) {
    CountingClock clock;
    Rig r({2, 5});
    EXPECT_EQ(describe(r.u.Step(r.live, TUploadEvent::Start(true))),
              "saving, low latency 2, write 2:F7, next");
    EXPECT_EQ(clock.Readings(), 2) << "the date and the time of slot 2's message";
    EXPECT_EQ(r.live[2].RxText[0], 0x02) << "second 2";
    EXPECT_TRUE(r.live[5].RxText.empty()) << "slot 5's message waits for its turn";
    EXPECT_EQ(r.live[5].Sending, 0);
    EXPECT_EQ(describe(r.u.Step(r.live, TUploadEvent::NextSlot())),
              "low latency 5, write 5:F7, next");
    EXPECT_EQ(r.live[5].RxText[0], 0x04) << "second 4: read after slot 2's SettingsWrite";
    EXPECT_EQ(r.live[5].Sending, 1);
    EXPECT_EQ(describe(r.u.Step(r.live, TUploadEvent::NextSlot())), "max 2, on, post");
    EXPECT_EQ(clock.Readings(), 4);
    EXPECT_EQ(describe(r.u.Step(r.live, TUploadEvent::NextSlot())), "") << "the slots are started";
    EXPECT_EQ(r.u.PendingCount(), 2);
}

TEST(SettingsUpload, ASecondStartChangesNothing) {
    Rig r({1});
    r.start();
    r.ack(1);
    EXPECT_EQ(r.start(), "");
    EXPECT_EQ(r.u.PendingCount(), 1);
    EXPECT_EQ(r.live[1].RxText.length(), MessageLength - 1);
}

} // namespace

// The firmware update end to end: the image on drive C:, the window's real
// ports on pseudo-terminals and a simulated receiver's loader, which records
// every byte, the line speed it came at and how each echo was answered.

#include "OpenFiles.h"
#include "Operator.h"
#include "WindowDriver.h"

#include <QComboBox>
#include <QEventLoop>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

// Failure messages show a text as text.
static void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace fs = std::filesystem;
using tovaldrin_sim::LoaderFault;
using tovaldrin_sim::ReceiverConfig;
using tovaldrin_sim::SimReceiver;
using Wire = tovaldrin_sim::Bytes;

namespace {

constexpr std::uint8_t ReportedVersion = 0x25; // 0.2.5, the simulated receiver's default

const QString WarningText = "******* WARNING *** WARNING *** WARNING *******\r\n"
                            "\r\n"
                            "Firmware update is a delicate process. \r\n"
                            "Perform it only from a stable operating system.\r\n"
                            "\r\n"
                            "Stopping the process during the update for \r\n"
                            "any reasons may cause serious problems.\r\n"
                            "\r\n"
                            "Copy the file TOVALDRIN.BIN in the root directory\r\n"
                            "of your c: drive and click <Yes> to continue the update";
const QString VersionQuestion = " WARNING : Older or Same version, Continue [Y/N] ?";
const QString Success = " ****** SUCCESS ******";
const QString NotFound = ">>>>> File Not Found <<<<<";
const QString NotReady = ">>>>> Tovaldrin Not Ready <<<<<";
const QString Cancelled = ">>>>> The Update is Cancelled <<<<<";

// Runs the window's event loop until pred holds, testing it every
// millisecond. (A wait that sleeps between its passes would hold back the
// echoes and stretch every byte of the download.)

QMessageBox* nextDialog(int timeoutMs = 30000) {
    WaitUntil([] { return OpenDialog() != nullptr; }, timeoutMs);
    return OpenDialog();
}

fs::path driveC() {
    return ScratchDataHome() / "WinTovaldrin" / "drive_c";
}

// n bytes holding every value, 0x00 and 0xFF included, with the version at
// offset 254. The first byte, 0xA5, occurs nowhere else, so an echo that
// comes late is never taken for the first byte's.
Wire makeImage(std::size_t n, std::uint8_t version) {
    Wire image(n);
    for (std::size_t i = 0; i < n; ++i)
        image[i] = static_cast<std::uint8_t>(i);
    for (std::uint8_t& b : image) {
        if (b == 0xA5)
            b = 0x5A;
    }
    image[0] = 0xA5;
    if (n > 254)
        image[254] = version;
    return image;
}

fs::path writeImage(const Wire& image, const std::string& name = "TOVALDRIN.BIN") {
    fs::create_directories(driveC());
    const fs::path path = driveC() / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    return path;
}

void removeImages() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(driveC(), ec)) {
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove(entry.path(), ec);
    }
}

// What the PC sends: the parameter request, the loader entry, then each
// image byte followed by ACK, an attempt that fails at byte k by NAK there.
Wire expectedWire(const Wire& image, const std::vector<std::size_t>& nakAt, bool completes) {
    Wire w{0xF6, 0xAA};
    for (std::size_t k : nakAt) {
        for (std::size_t i = 0; i < k; ++i)
            w.insert(w.end(), {image[i], 0x06});
        w.insert(w.end(), {image[k], 0x15});
    }
    if (completes) {
        for (std::uint8_t b : image)
            w.insert(w.end(), {b, 0x06});
    }
    return w;
}

// The request and the loader entry at 1200 baud, the rest at 115200.
std::vector<int> expectedSpeeds(std::size_t wireBytes) {
    std::vector<int> speeds(wireBytes, 115200);
    speeds[0] = speeds[1] = 1200;
    return speeds;
}

ReceiverConfig withBody(std::uint8_t receiverNo, std::uint8_t version) {
    ReceiverConfig c;
    c.body[4] = receiverNo;
    c.body[10] = version;
    return c;
}

ReceiverConfig loaderFault(LoaderFault fault, std::size_t at, int repeat) {
    ReceiverConfig c;
    c.loaderFault = fault;
    c.loaderFaultAt = at;
    c.loaderFaultRepeat = repeat;
    return c;
}

void choosePort(TWinTovaldrinForm& w, const QString& com) {
    ChoosePort(w, com);
}

// The selector's choice made within one event, as no hand could: it lands
// inside the update's 20 ms wait for the loader-entry byte.
void choosePortAtOnce(TWinTovaldrinForm& w, const QString& com) {
    const int index = w.ComBox->findText(com);
    w.ComBox->setCurrentIndex(index);
    emit w.ComBox->activated(index);
}

// Starts the update as its button would and answers the warning.
void startUpdate(TWinTovaldrinForm& w, TAnswer answer = TAnswer::Yes) {
    w.Guard([&] { w.UpdateClick(); });
    ExpectDialog(WarningText, answer);
}

bool commandsShown(TWinTovaldrinForm& w) {
    return !w.SetupBox->isHidden() && !w.ComBox->isHidden() && !w.ExitSaveButton->isHidden() &&
           !w.NoSaveExit->isHidden();
}

bool downloadShown(TWinTovaldrinForm& w) {
    return !w.DownLoadFirmwateLabel->isHidden() && !w.DownLoadFirmwateProgress->isHidden() &&
           w.SetupBox->isHidden() && w.ComBox->isHidden() && w.ExitSaveButton->isHidden() &&
           w.NoSaveExit->isHidden();
}

// The progress bar's positions during an update, and whether the download
// state held at every byte accepted.
struct ProgressWatch {
    std::vector<int> positions;
    bool downloadStateAtEachStep = true;
    QObject context;

    explicit ProgressWatch(TWinTovaldrinForm& w) {
        w.DownLoadFirmwateProgress->setValue(7); // left over from an earlier transfer
        QObject::connect(w.DownLoadFirmwateProgress, &QProgressBar::valueChanged, &context,
                         [this, &w](int value) {
                             positions.push_back(value);
                             if (value > 0 && !downloadShown(w))
                                 downloadStateAtEachStep = false;
                         });
    }
};

// The positions: 0 at the start, one more for each byte accepted, 0 again
// at each NAK after accepted bytes.
std::vector<int> expectedPositions(const std::vector<std::size_t>& nakAt, std::size_t size,
                                   bool completes) {
    std::vector<int> p{0};
    for (std::size_t k : nakAt) {
        for (std::size_t i = 1; i <= k; ++i)
            p.push_back(static_cast<int>(i));
        if (k > 0)
            p.push_back(0);
    }
    if (completes) {
        for (std::size_t i = 1; i <= size; ++i)
            p.push_back(static_cast<int>(i));
    }
    return p;
}

// What every way out of the update leaves.
void expectOutOfTheUpdate(TWinTovaldrinForm& w, const SimReceiver& receiver,
                          const fs::path& image) {
    EXPECT_FALSE(w.FirmwareMode());
    EXPECT_EQ(receiver.lineSpeed(), 1200);
    EXPECT_FALSE(HeldOpen(image)) << image;
    EXPECT_TRUE(commandsShown(w));
    EXPECT_TRUE(w.DownLoadFirmwateLabel->isHidden());
    EXPECT_TRUE(w.DownLoadFirmwateProgress->isHidden());
    EXPECT_FALSE(w.WaitFirmWareUpDateTime->Enabled());
}

// Waits for the success message, checks what holds while it is up, lets the
// receiver take the last ACK and dismisses it.
void expectSuccess(TWinTovaldrinForm& w, const SimReceiver& receiver, const fs::path& image,
                   std::size_t wireBytes, const Wire& imageBytes) {
    QMessageBox* box = nextDialog();
    ASSERT_NE(box, nullptr) << "no success message";
    ASSERT_EQ(box->text(), Success);
    EXPECT_FALSE(fs::exists(image)) << "the image is deleted";
    EXPECT_FALSE(HeldOpen(image));
    EXPECT_FALSE(w.FirmwareMode());
    EXPECT_TRUE(w.DownLoadFirmwateProgress->isHidden());
    // The last ACK is written when the message shows; the receiver reads it,
    // and takes the image, in its own time.
    ASSERT_TRUE(WaitUntil([&] { return receiver.received().size() >= wireBytes; }, 10000));
    ASSERT_TRUE(WaitUntil([&] { return receiver.loader().accepted.size() >= imageBytes.size(); }));
    EXPECT_EQ(receiver.lineSpeed(), 115200) << "1200 baud only once the message is dismissed";
    AnswerDialog(box, TAnswer::Yes);
    expectOutOfTheUpdate(w, receiver, image);
}

// Nothing of the update reached the receiver, and the image is on the disk, closed.
void expectNothingSent(TWinTovaldrinForm& w, const SimReceiver& receiver, const fs::path& image) {
    QTest::qWait(200);
    EXPECT_EQ(OpenDialog(), nullptr);
    EXPECT_EQ(receiver.received(), Wire{0xF6});
    EXPECT_EQ(receiver.loader().entries, 0);
    EXPECT_EQ(w.LiveSlots[1].FirmwareVersion, ReportedVersion);
    expectOutOfTheUpdate(w, receiver, image);
}

struct Firmware : ::testing::Test, WindowFixture {
    void SetUp() override { removeImages(); }
    TWinTovaldrinForm& openOn(ReceiverConfig config = {}) {
        add(1, config);
        TWinTovaldrinForm& w = open();
        EXPECT_TRUE(waitFound(1));
        return w;
    }
};

TEST_F(Firmware, ASuccessfulUpdate) {
    TWinTovaldrinForm& w = openOn();
    const Wire image = makeImage(300, 0x31); // 0.3.1
    const fs::path file = writeImage(image);
    w.ReceiverNumber->setCurrentIndex(0xB); // an edit not yet stored in the slot
    const int beeps = w.BeepCount;
    ProgressWatch progress(w);
    // The low-latency requests on COM1, in order.
    struct LatencyWatch {
        std::vector<bool> requests;
        LatencyWatch() {
            TComPort::LowLatencyWatch = [this](int com, bool on) {
                if (com == 1)
                    requests.push_back(on);
            };
        }
        ~LatencyWatch() { TComPort::LowLatencyWatch = nullptr; }
    } latency;

    startUpdate(w);
    const Wire wire = expectedWire(image, {}, true);
    expectSuccess(w, sim(1), file, wire.size(), image);
    EXPECT_EQ(latency.requests, (std::vector<bool>{true, false}))
        << "low latency for the image's echoes, given back with the line";
    EXPECT_EQ(progress.positions, expectedPositions({}, image.size(), true));
    EXPECT_TRUE(progress.downloadStateAtEachStep);
    EXPECT_EQ(w.BeepCount, beeps + 2) << "one before the warning, one before the success";

    EXPECT_TRUE(sim(1).loaderReceived(image));
    EXPECT_EQ(sim(1).received(), wire);
    EXPECT_EQ(sim(1).receivedSpeeds(), expectedSpeeds(wire.size()));
    const tovaldrin_sim::LoaderRecord loader = sim(1).loader();
    EXPECT_EQ(loader.entrySpeed, 1200);
    EXPECT_FALSE(loader.entryCutShort) << "115200 baud only after the 0xAA was out";
    EXPECT_EQ(loader.naks, 0);
    EXPECT_EQ(loader.strays, 0);

    EXPECT_EQ(w.LiveSlots[1].FirmwareVersion, 0x31);
    EXPECT_EQ(w.FirmwareVersionLabel->text(), " FirmWare Version 0.3.1 ");
    EXPECT_EQ(w.ReceiverNumber->currentText(), "1") << "the page is redrawn from the slot";
    EXPECT_EQ(w.UndoSlots[1].FirmwareVersion, ReportedVersion);

    // Undo goes back to what the receiver reported when it was found.
    w.UndoButton->click();
    EXPECT_EQ(w.LiveSlots[1].FirmwareVersion, ReportedVersion);
    EXPECT_EQ(w.FirmwareVersionLabel->text(), " FirmWare Version 0.2.5 ");
}

// The download state hides the loading and the no-receiver texts, which
// the settings frame only covered: an update started within the first five
// seconds, and one on a receiver taken up after them.
void expectNoCoveredTextDuringTheDownload(WindowFixture& f, bool lateReceiver) {
    ReceiverConfig config;
    if (lateReceiver) {
        config.chunks = {1};
        config.chunkGap = std::chrono::milliseconds(700);
    }
    f.add(1, config);
    TWinTovaldrinForm& w = f.open();
    if (lateReceiver)
        w.NoTvFoundTimer->SetInterval(300);
    ASSERT_TRUE(f.waitFound(1));
    QLabel* covered = lateReceiver ? w.NoReceiverFound : w.LoadingLabel;
    ASSERT_FALSE(covered->isHidden()) << "under the frame before the update";
    if (!lateReceiver) {
        ASSERT_TRUE(w.NoTvFoundTimer->Enabled()) << "within the five seconds";
    }
    const Wire image = makeImage(300, 0x31);
    const fs::path file = writeImage(image);
    startUpdate(w);
    ASSERT_TRUE(WaitUntil([&] { return downloadShown(w); }, 5000));
    EXPECT_TRUE(w.LoadingLabel->isHidden());
    EXPECT_TRUE(w.NoReceiverFound->isHidden());
    EXPECT_TRUE(w.SavingLabel->isHidden());
    expectSuccess(w, f.sim(1), file, 2 + 2 * 300, image);
}

TEST_F(Firmware, TheDownloadHidesTheLoadingTextOfTheFirstFiveSeconds) {
    expectNoCoveredTextDuringTheDownload(*this, false);
}

TEST_F(Firmware, TheDownloadHidesTheNoReceiverTextLeftUnderTheFrame) {
    expectNoCoveredTextDuringTheDownload(*this, true);
}

TEST_F(Firmware, AnImageThatIsALinkIsSentAndOnlyTheLinkIsDeleted) {
    TWinTovaldrinForm& w = openOn();
    const Wire image = makeImage(300, 0x31);
    const fs::path images = ScratchDataHome() / "images";
    fs::create_directories(images);
    const fs::path real = images / "firmware-0.3.1.bin";
    std::ofstream(real, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    const fs::path link = driveC() / "TOVALDRIN.BIN";
    fs::create_symlink(real, link);

    startUpdate(w);
    const Wire wire = expectedWire(image, {}, true);
    QMessageBox* box = nextDialog();
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->text(), Success);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "the link is removed";
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(real))) << "the image it led to stays";
    EXPECT_EQ(fs::file_size(real), image.size());
    ASSERT_TRUE(WaitUntil([&] { return sim(1).received().size() >= wire.size(); }, 10000));
    AnswerDialog(box, TAnswer::Yes);
    QTest::qWait(100);
    EXPECT_EQ(OpenDialog(), nullptr) << "no message after the success";
    expectOutOfTheUpdate(w, sim(1), real);
    EXPECT_TRUE(sim(1).loaderReceived(image));
    EXPECT_EQ(sim(1).received(), wire);
    EXPECT_EQ(w.LiveSlots[1].FirmwareVersion, 0x31);
    fs::remove_all(images);
}

TEST_F(Firmware, TheWarningStopsTheUpdateOnlyOnNo) {
    const struct {
        TAnswer answer;
        bool goesOn;
    } cases[] = {{TAnswer::No, false}, {TAnswer::Escape, false}, {TAnswer::Closed, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        WindowFixture f;
        f.add(1);
        TWinTovaldrinForm& w = f.open();
        ASSERT_TRUE(f.waitFound(1));
        const Wire image = makeImage(300, 0x31);
        const fs::path file = writeImage(image);
        const int beeps = w.BeepCount;
        w.Guard([&] { w.UpdateClick(); });
        QMessageBox* box = nextDialog();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), WarningText);
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        EXPECT_EQ(w.BeepCount, beeps + 1) << "a beep comes before the warning";
        AnswerDialog(box, c.answer);
        if (c.goesOn) {
            const Wire wire = expectedWire(image, {}, true);
            expectSuccess(w, f.sim(1), file, wire.size(), image);
            EXPECT_TRUE(f.sim(1).loaderReceived(image));
        } else {
            expectNothingSent(w, f.sim(1), file);
            EXPECT_TRUE(fs::exists(file));
        }
        removeImages();
    }
}

TEST_F(Firmware, AnImageThatCannotBeUsedIsRefusedBeforeAnythingIsSent) {
    const struct {
        const char* name;
        std::size_t size; // 0: no file
        bool readOnly;
        QString message;
    } cases[] = {
        {"missing", 0, false, NotFound},
        {"read-only", 300, true, NotFound},
        {"254 bytes, no version byte", 254, false, "too short to be a firmware image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowFixture f;
        f.add(1);
        TWinTovaldrinForm& w = f.open();
        ASSERT_TRUE(f.waitFound(1));
        fs::path file = driveC() / "TOVALDRIN.BIN";
        if (c.size > 0)
            file = writeImage(makeImage(c.size, 0x31));
        if (c.readOnly)
            fs::permissions(file,
                            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        const int beeps = w.BeepCount;
        startUpdate(w);
        QMessageBox* box = nextDialog();
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->text().contains(c.message)) << box->text().toStdString();
        EXPECT_EQ(w.BeepCount, beeps + 2) << "a beep comes before the message";
        AnswerDialog(box, TAnswer::Yes);
        expectNothingSent(w, f.sim(1), file);
        EXPECT_EQ(fs::exists(file), c.size > 0) << "the file is left as it was";
        removeImages();
    }
}

TEST_F(Firmware, TheImageIsFoundWhateverTheCaseOfItsNameAndFromItsVersionByteOn) {
    const struct {
        const char* name;
        std::size_t size;
    } cases[] = {{"tovaldrin.bin", 300}, {"Tovaldrin.Bin", 300}, {"TOVALDRIN.BIN", 255}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + (" " + std::to_string(c.size)));
        WindowFixture f;
        f.add(1);
        TWinTovaldrinForm& w = f.open();
        ASSERT_TRUE(f.waitFound(1));
        const Wire image = makeImage(c.size, 0x31);
        const fs::path file = writeImage(image, c.name);
        startUpdate(w);
        const Wire wire = expectedWire(image, {}, true);
        expectSuccess(w, f.sim(1), file, wire.size(), image);
        EXPECT_TRUE(f.sim(1).loaderReceived(image));
        EXPECT_EQ(w.LiveSlots[1].FirmwareVersion, 0x31);
        removeImages();
    }
}

TEST_F(Firmware, AnImageNotNewerThanTheReceiversIsSentOnlyIfTheOperatorSaysSo) {
    // The version bytes compare as unsigned numbers: major, then minor, then build.
    const struct {
        const char* name;
        std::uint8_t version;
        bool asks;
        TAnswer answer;
        bool goesOn;
    } cases[] = {
        {"same, No", 0x25, true, TAnswer::No, false},
        {"same, Yes", 0x25, true, TAnswer::Yes, true},
        {"0.1.15 is older than 0.2.5, Yes", 0x1F, true, TAnswer::Yes, true},
        {"older, closed by its close box", 0x24, true, TAnswer::Closed, true},
        {"0.2.6 is newer", 0x26, false, TAnswer::Yes, true},
        {"2.0.0 is newer", 0x80, false, TAnswer::Yes, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowFixture f;
        f.add(1);
        TWinTovaldrinForm& w = f.open();
        ASSERT_TRUE(f.waitFound(1));
        const Wire image = makeImage(300, c.version);
        const fs::path file = writeImage(image);
        const int beeps = w.BeepCount;
        startUpdate(w);
        if (c.asks) {
            QMessageBox* box = nextDialog();
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->text(), VersionQuestion);
            EXPECT_EQ(w.BeepCount, beeps + 2) << "a beep comes before the question";
            EXPECT_EQ(f.sim(1).received(), Wire{0xF6}) << "nothing sent before the answer";
            AnswerDialog(box, c.answer);
        }
        if (c.goesOn) {
            const Wire wire = expectedWire(image, {}, true);
            expectSuccess(w, f.sim(1), file, wire.size(), image);
            EXPECT_TRUE(f.sim(1).loaderReceived(image));
            EXPECT_EQ(w.LiveSlots[1].FirmwareVersion, c.version);
        } else {
            expectNothingSent(w, f.sim(1), file);
            EXPECT_TRUE(fs::exists(file));
        }
        removeImages();
    }
}

TEST_F(Firmware, AReceiverThatDoesNotAnswerTheLoaderEntryIsNotReady) {
    TWinTovaldrinForm& w = openOn(loaderFault(LoaderFault::NeverReady, 0, 1));
    const fs::path file = writeImage(makeImage(300, 0x31));
    const int beeps = w.BeepCount;
    startUpdate(w);
    QMessageBox* box = nextDialog();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), NotReady);
    EXPECT_EQ(w.BeepCount, beeps + 1) << "no beep before this message";
    EXPECT_TRUE(commandsShown(w)) << "the page stays as it was";
    AnswerDialog(box, TAnswer::Yes);

    EXPECT_EQ(sim(1).received(), Wire({0xF6, 0xAA}));
    EXPECT_EQ(sim(1).loader().entrySpeed, 1200);
    EXPECT_FALSE(sim(1).loader().entryCutShort);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(w.LiveSlots[1].FirmwareVersion, ReportedVersion);
    expectOutOfTheUpdate(w, sim(1), file);
}

TEST_F(Firmware, AnEchoMissingLateOrWrongRestartsTheImageAndFiveInARowCancel) {
    const struct {
        const char* name;
        ReceiverConfig receiver;
        std::vector<std::size_t> nakAt;
        bool cancelled;
    } cases[] = {
        {"a late echo", loaderFault(LoaderFault::LateEcho, 100, 1), {100}, false},
        {"a wrong echo after the version byte",
         loaderFault(LoaderFault::WrongEcho, 260, 1),
         {260},
         false},
        {"four missing echoes of the first byte",
         loaderFault(LoaderFault::DropEcho, 0, 4),
         {0, 0, 0, 0},
         false},
        // Each attempt gets bytes 0 to 2 accepted, which sets the count back.
        {"five missing echoes of byte 3",
         loaderFault(LoaderFault::DropEcho, 3, 5),
         {3, 3, 3, 3, 3},
         false},
        {"five missing echoes in a row",
         loaderFault(LoaderFault::DropEcho, 0, 5),
         {0, 0, 0, 0, 0},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowFixture f;
        f.add(1, c.receiver);
        TWinTovaldrinForm& w = f.open();
        ASSERT_TRUE(f.waitFound(1));
        const Wire image = makeImage(300, 0x31);
        const fs::path file = writeImage(image);
        const int beeps = w.BeepCount;
        ProgressWatch progress(w);
        startUpdate(w);
        const Wire wire = expectedWire(image, c.nakAt, !c.cancelled);
        if (c.cancelled) {
            QMessageBox* box = nextDialog();
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->text(), Cancelled);
            EXPECT_EQ(w.BeepCount, beeps + 2) << "a beep comes before the message";
            EXPECT_TRUE(downloadShown(w)) << "the download state lasts until it is dismissed";
            ASSERT_TRUE(WaitUntil([&] { return f.sim(1).received().size() >= wire.size(); }));
            AnswerDialog(box, TAnswer::Yes);
            expectOutOfTheUpdate(w, f.sim(1), file);
            EXPECT_TRUE(fs::exists(file)) << "the image stays on the disk";
            EXPECT_EQ(w.LiveSlots[1].FirmwareVersion, ReportedVersion);
        } else {
            expectSuccess(w, f.sim(1), file, wire.size(), image);
            EXPECT_TRUE(f.sim(1).loaderReceived(image));
            EXPECT_EQ(w.LiveSlots[1].FirmwareVersion, 0x31);
        }
        QTest::qWait(50);
        EXPECT_EQ(f.sim(1).received(), wire) << "nothing more is sent";
        EXPECT_EQ(f.sim(1).receivedSpeeds(), expectedSpeeds(wire.size()));
        EXPECT_EQ(f.sim(1).loader().naks, static_cast<int>(c.nakAt.size()));
        EXPECT_EQ(f.sim(1).loader().badAcks, 0);
        EXPECT_EQ(progress.positions, expectedPositions(c.nakAt, image.size(), !c.cancelled));
        EXPECT_TRUE(progress.downloadStateAtEachStep);
        removeImages();
    }
}

// A loader that echoes the image's first byte and then a wrong one, on every
// attempt: each attempt gets the first byte accepted (so never five NAKs in a
// row) and no further. The update is cancelled once 16 restarts in a row
// have got no further than the first attempt. (The exact count is the
// step's; on a machine so busy that an echo of the first byte is handled
// late, an attempt may also end at the first byte, which gets no further
// either.)
TEST_F(Firmware, ALoaderThatFailsAtTheSameByteForEverIsCancelled) {
    TWinTovaldrinForm& w = openOn(loaderFault(LoaderFault::WrongEcho, 1, 1 << 30));
    const Wire image = makeImage(300, 0x31);
    const fs::path file = writeImage(image);
    const int beeps = w.BeepCount;
    startUpdate(w);
    QMessageBox* box = nextDialog();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), Cancelled);
    EXPECT_EQ(w.BeepCount, beeps + 2) << "a beep comes before the message";
    EXPECT_TRUE(downloadShown(w)) << "the download state lasts until it is dismissed";
    // The last NAK is written when the message shows; the receiver reads it
    // in its own time.
    ASSERT_TRUE(WaitUntil([&] {
        const Wire got = sim(1).received();
        return sim(1).loader().naks >= 17 && got.back() == 0x15;
    }));
    RunFor(150); // for anything sent after the last NAK to arrive
    AnswerDialog(box, TAnswer::Yes);
    expectOutOfTheUpdate(w, sim(1), file);
    EXPECT_TRUE(fs::exists(file)) << "the image stays on the disk";
    EXPECT_EQ(w.LiveSlots[1].FirmwareVersion, ReportedVersion);

    // After the request and the loader entry, attempts of the first byte and
    // a NAK, or the first byte, ACK, the second byte and a NAK; nothing after
    // the last NAK, and all at 115200 baud.
    const Wire got = sim(1).received();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(Wire(got.begin(), got.begin() + 2), Wire({0xF6, 0xAA}));
    int attempts = 0, atSecondByte = 0;
    std::size_t i = 2;
    while (i < got.size()) {
        const Wire first{image[0], 0x15}, second{image[0], 0x06, image[1], 0x15};
        if (Wire(got.begin() + i, got.begin() + std::min(got.size(), i + 2)) == first) {
            i += 2;
        } else if (Wire(got.begin() + i, got.begin() + std::min(got.size(), i + 4)) == second) {
            i += 4;
            ++atSecondByte;
        } else {
            ADD_FAILURE() << "attempt " << attempts + 1 << " at wire byte " << i;
            break;
        }
        ++attempts;
    }
    EXPECT_EQ(attempts, sim(1).loader().naks);
    EXPECT_GE(attempts, 17) << "one attempt, then 16 that got no further";
    EXPECT_GE(atSecondByte, 16);
    const std::vector<int> speeds = sim(1).receivedSpeeds();
    EXPECT_TRUE(std::all_of(speeds.begin() + 2, speeds.end(), [](int s) { return s == 115200; }));
    EXPECT_EQ(sim(1).loader().badAcks, 0);
}

TEST_F(Firmware, AnotherPortsTrafficDuringTheWaitsCountsForNothing) {
    // The updated receiver drops the first byte's echo four times: four waits
    // of 100 ms that only the timer may end, while the other port either
    // brings the byte expected or keeps writing (and so reports transmit-empty).
    const Wire image = makeImage(300, 0x31);
    const struct {
        const char* name;
        std::function<void(WindowFixture&)> traffic;
    } cases[] = {
        {"the expected byte from another receiver",
         [&](WindowFixture& f) { f.sim(2).inject({image[0]}); }},
        {"writes on another port",
         [](WindowFixture& f) { f.window().ComPort(2)->WriteByte(0x00); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowFixture f;
        f.add(1, loaderFault(LoaderFault::DropEcho, 0, 4));
        f.add(2);
        TWinTovaldrinForm& w = f.open();
        ASSERT_TRUE(f.waitFound(2));
        choosePort(w, "COM1"); // the update is for COM1, whichever answered first
        ASSERT_EQ(w.CurrentSlot, 1);
        const fs::path file = writeImage(image);
        QTimer traffic;
        QObject::connect(&traffic, &QTimer::timeout, [&] { c.traffic(f); });
        traffic.start(5);
        startUpdate(w);
        const Wire wire = expectedWire(image, {0, 0, 0, 0}, true);
        expectSuccess(w, f.sim(1), file, wire.size(), image);
        traffic.stop();
        EXPECT_EQ(f.sim(1).received(), wire);
        EXPECT_EQ(f.sim(1).loader().naks, 4);
        EXPECT_EQ(f.sim(1).loader().badAcks, 0);
        EXPECT_TRUE(f.sim(1).loaderReceived(image));
        EXPECT_EQ(f.sim(2).lineSpeed(), 1200);
        EXPECT_EQ(f.sim(2).loader().entries, 0);
        removeImages();
    }
}

TEST_F(Firmware, TheUpdateKeepsToItsReceiverWhileTheOperatorTurnsToAnother) {
    add(1);
    add(2, withBody('7', 0x12));
    TWinTovaldrinForm& w = open();
    ASSERT_TRUE(waitFound(2));
    choosePort(w, "COM1"); // the update is for COM1, whichever answered first
    ASSERT_EQ(w.CurrentSlot, 1);
    const Wire image = makeImage(300, 0x31);
    const fs::path file = writeImage(image);
    w.Guard([&] { w.UpdateClick(); });
    QMessageBox* box = nextDialog();
    ASSERT_NE(box, nullptr);
    // Yes, and at once, before the window handles another event (so during
    // the wait for the loader-entry byte to leave), COM2 and its Reset.
    box->findChild<QPushButton*>("YesButton")->click();
    ASSERT_EQ(sim(1).lineSpeed(), 1200);
    choosePortAtOnce(w, "COM2");
    w.ResetButton->click();
    ASSERT_EQ(w.CurrentSlot, 2);

    const Wire wire = expectedWire(image, {}, true);
    expectSuccess(w, sim(1), file, wire.size(), image);
    EXPECT_TRUE(sim(1).loaderReceived(image));
    EXPECT_EQ(sim(1).received(), wire);
    EXPECT_EQ(sim(2).received(), Wire({0xF6, 0xF9})) << "only the Reset went to COM2";
    EXPECT_EQ(sim(2).lineSpeed(), 1200);
    EXPECT_EQ(w.LiveSlots[1].FirmwareVersion, 0x31);
    EXPECT_EQ(w.LiveSlots[2].FirmwareVersion, 0x12);
    // The page still shows the receiver chosen, with its own values.
    EXPECT_EQ(w.CurrentSlot, 2);
    EXPECT_EQ(w.ReceiverNumber->currentText(), "7");
    EXPECT_EQ(w.FirmwareVersionLabel->text(), " FirmWare Version 0.1.2 ");
    choosePort(w, "COM1");
    EXPECT_EQ(w.FirmwareVersionLabel->text(), " FirmWare Version 0.3.1 ");
    choosePort(w, "COM2");
    EXPECT_EQ(w.LiveSlots[2].ReceiverNo, '7');
    EXPECT_EQ(w.LiveSlots[2].FirmwareVersion, 0x12);
}

TEST_F(Firmware, AnImageCutShortDuringTheDownloadStopsTheUpdateSafely) {
    // Four missing echoes of the first byte hold the download at its start
    // while the file loses all but its first 100 bytes.
    TWinTovaldrinForm& w = openOn(loaderFault(LoaderFault::DropEcho, 0, 4));
    const Wire image = makeImage(300, 0x31);
    const fs::path file = writeImage(image);
    startUpdate(w);
    ASSERT_TRUE(WaitUntil([&] { return sim(1).loader().ready; }, 10000));
    fs::resize_file(file, 100);
    QMessageBox* box = nextDialog();
    ASSERT_NE(box, nullptr);
    EXPECT_NE(box->text(), Success);
    // The next read notices the change: nothing of the altered file goes out.
    EXPECT_TRUE(box->text().contains("changed while it was being sent"))
        << box->text().toStdString();
    AnswerDialog(box, TAnswer::Yes);
    expectOutOfTheUpdate(w, sim(1), file);
    EXPECT_EQ(OpenDialog(), nullptr);
    EXPECT_TRUE(fs::exists(file)) << "the image stays on the disk";
    EXPECT_FALSE(sim(1).loaderReceived(image));
    const Wire accepted = sim(1).loader().accepted;
    EXPECT_LE(accepted.size(), 100u);
    EXPECT_TRUE(std::equal(accepted.begin(), accepted.end(), image.begin()));
    EXPECT_EQ(w.LiveSlots[1].FirmwareVersion, ReportedVersion);
}

TEST_F(Firmware, AnImageRemovedDuringTheDownloadIsSentWholeAndTheFailedDeleteIsTold) {
    TWinTovaldrinForm& w = openOn(loaderFault(LoaderFault::DropEcho, 0, 4));
    const Wire image = makeImage(300, 0x31);
    const fs::path file = writeImage(image);
    startUpdate(w);
    ASSERT_TRUE(WaitUntil([&] { return sim(1).loader().ready; }, 10000));
    fs::remove(file);
    const Wire wire = expectedWire(image, {0, 0, 0, 0}, true);
    QMessageBox* box = nextDialog();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), Success);
    ASSERT_TRUE(WaitUntil([&] { return sim(1).received().size() >= wire.size(); }));
    AnswerDialog(box, TAnswer::Yes);
    box = nextDialog();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->text().contains("cannot be deleted")) << box->text().toStdString();
    AnswerDialog(box, TAnswer::Yes);
    expectOutOfTheUpdate(w, sim(1), file);
    EXPECT_TRUE(sim(1).loaderReceived(image));
    EXPECT_EQ(w.LiveSlots[1].FirmwareVersion, 0x31) << "the receiver has the new firmware";
    EXPECT_EQ(w.FirmwareVersionLabel->text(), " FirmWare Version 0.3.1 ");
}

} // namespace

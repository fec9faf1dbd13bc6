// The settings page: what a record looks like on the page, what the page
// writes back, and how the output-format controls answer the operator.

#include "UiTestSupport.h"

#include "model/ReceiverSlot.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

using uitest::Shows;

namespace {

// A record with the factory settings and, in the fields that the page does
// not show, values of their own, so that a write-back that touches them shows.
TReceiverSlot baseRecord() {
    // The braces give the fields defined values before the defaults go in. differences() reads
    // whole records as bytes, so an uninitialised field would make comparisons fail at random.
    TReceiverSlot s{};
    SetSlotDefaults(s, false, true);
    s.Found = 1;
    // Not empty, so that two things can be seen: showing the record leaves the text alone, and
    // writing the page back clears it.
    s.RxText = TShortString("half a report");
    // Four different values, so that option bytes swapped with each other would show up as well as
    // ones overwritten.
    s.OptionByte1 = 0x11;
    s.OptionByte2 = 0x22;
    s.OptionByte3 = 0x33;
    s.OptionByte4 = 0x44;
    s.FirmwareVersion = 0x25;
    s.Spare[0] = 7;
    s.Spare[2] = 9;
    s.PortIndex = 3;
    s.Option1Bit1 = 1;
    s.CallerIdPcSurGard = 1;
    s.Option2Bit2 = 1;
    s.Option4Bit7 = 1;
    s.Option4Bit6 = 1;
    s.Option4Digit = 5;
    s.Option4Bit5 = 1;
    s.Port = 4;
    s.Sending = 1;
    s.SlotNumber = 4;
    return s;
}

// The format is not a field of its own but a pair of flags. SurGard not 0 means Sur-Gard, with
// SendDateTime as its date option; SurGard 0 with SendDateTime not 0 means ZARN; both 0 means
// ADEMCO 685.
void makeAdemco(TReceiverSlot& s) {
    s.SurGard = 0;
    s.SendDateTime = 0;
}

// The names of the record's fields by offset, so that a difference reads as
// the field it is in.
std::string fieldAt(std::size_t offset) {
    struct Field {
        std::size_t offset;
        const char* name;
    };
    // Keep the rows in ascending order of offset, because the search below takes the last one that
    // fits. The offsets are written by hand, so a change to the record's layout must be repeated
    // here or differences get the wrong field name.
    static const Field fields[] = {
        {0, "Found"},
        {1, "RxText"},
        {257, "OptionByte1"},
        {258, "OptionByte2"},
        {259, "OptionByte3"},
        {260, "OptionByte4"},
        {261, "ReceiverNo"},
        {262, "Line1No"},
        {263, "Line2No"},
        {264, "AckDelayValue"},
        {265, "StartHandshake"},
        {266, "ListenInCode"},
        {267, "FirmwareVersion"},
        {268, "RingCount"},
        {269, "Spare"},
        {272, "PortIndex"},
        {274, "Heartbeat"},
        {275, "ClearZero"},
        {276, "SendYear"},
        {277, "CompressExtended"},
        {278, "Buzzer"},
        {279, "SendDateTime"},
        {280, "Option1Bit1"},
        {281, "CallerIdPrinter"},
        {282, "CallerIdPc"},
        {283, "CallerIdAll"},
        {284, "CallerIdPcSurGard"},
        {285, "WaitOffHook"},
        {286, "SescoaSS"},
        {287, "ThreeByTwo"},
        {288, "Option2Bit2"},
        {289, "SurGard"},
        {290, "Option4Bit7"},
        {291, "Option4Bit6"},
        {292, "Option4Digit"},
        {293, "Option4Bit5"},
        {294, "Port"},
        {298, "Sending"},
        {299, "SlotNumber"},
    };
    // A field longer than one byte is named by its start: offset 270 passes Spare at 269 but not
    // PortIndex at 272, so it reads as "Spare". The row at offset 0 means that "?" is replaced for
    // whatever offset is asked.
    const char* name = "?";
    for (const Field& f : fields)
        if (f.offset <= offset)
            name = f.name;
    return name;
}

// Empty when the two records are the same byte for byte; else each differing
// byte with its field.
std::string differences(const TReceiverSlot& expected, const TReceiverSlot& actual) {
    // Comparing raw bytes also covers fields that the page does not show, and all 256 bytes of
    // RxText rather than only its current text.
    const auto* a = reinterpret_cast<const std::uint8_t*>(&expected);
    const auto* b = reinterpret_cast<const std::uint8_t*>(&actual);
    std::ostringstream out;
    // Values are printed as numbers, not characters: a receiver number of '2' where '1' was
    // expected gives "ReceiverNo (offset 261): expected 49, got 50".
    for (std::size_t i = 0; i < sizeof(TReceiverSlot); ++i) {
        if (a[i] != b[i])
            out << fieldAt(i) << " (offset " << i << "): expected " << int(a[i]) << ", got "
                << int(b[i]) << "\n";
    }
    return out.str();
}

// ---- Round trips: a record shown, then written back ----

struct RoundTrip {
    // Becomes part of the test's name, so it must be unique among the rows and hold only letters,
    // digits and underscores.
    const char* name;
    // Matters because selecting a format has side effects only when the selection changes; the
    // page's earlier state can therefore alter what the same record looks like.
    void (*before)(TReceiverSlot&); // a record shown first, or none
    void (*record)(TReceiverSlot&); // the record, from baseRecord()
    std::vector<Shows> shows;
    // Applied to a copy of the shown record whose RxText is already cleared, so a row states just
    // the bytes that the write-back should change.
    void (*back)(TReceiverSlot&);                // the record written back, from the record shown
    void (*tweak)(TWinTovaldrinForm&) = nullptr; // done to the page by code before writing back
};

// Serves in both roles: as a record that stays at the base settings, and as a write-back that
// gives back the bytes it was shown.
void noChange(TReceiverSlot&) {}
// "(None)" is stored as a space. Rows use this when the page shows "(None)", whatever byte the
// record held before.
void listenInNone(TReceiverSlot& s) {
    s.ListenInCode = ' ';
}

// A value that its list does not hold is treated in three ways here: receiver and line numbers
// keep their byte, the counts store 0, and the listen-in code becomes a space. Letter case differs
// too: 'a' is accepted as a receiver number, but 'b' as a listen-in code shows "(None)".
const std::vector<RoundTrip> roundTrips = {
    {"LowerCaseReceiverNumberShowsAndStoresUpperCase",
     nullptr,
     [](TReceiverSlot& s) { s.ReceiverNo = 'a'; },
     {{"ReceiverNumber", "A"}},
     [](TReceiverSlot& s) {
         s.ReceiverNo = 'A';
         s.ListenInCode = ' ';
     }},
    {"SpaceNumberShowsAndStoresZero",
     nullptr,
     [](TReceiverSlot& s) { s.Line1No = ' '; },
     {{"LineOneNumber", "0"}},
     [](TReceiverSlot& s) {
         // For a line number a space is read as zero and comes back as the digit '0', whereas for
         // the listen-in code a space is the stored form of "(None)".
         s.Line1No = '0';
         s.ListenInCode = ' ';
     }},
    {"NulNumberChoosesNothingAndKeepsItsByte",
     nullptr,
     [](TReceiverSlot& s) { s.ReceiverNo = 0x00; },
     {{"ReceiverNumber", "-"}},
     listenInNone},
    {"LetterGChoosesNothingAndKeepsItsByte",
     nullptr,
     [](TReceiverSlot& s) { s.Line2No = 'G'; },
     {{"LineTwoNumber", "-"}, {"ReceiverNumber", "1"}},
     listenInNone},
    {"HexDigitsRoundTrip",
     nullptr,
     [](TReceiverSlot& s) {
         // 'F' and '0' are the last and first entries of a number list, and '9' is the last digit
         // before the letters begin. Using a different value in each field also shows up lists
         // that are mixed up.
         s.ReceiverNo = 'F';
         s.Line1No = '9';
         s.Line2No = '0';
     },
     {{"ReceiverNumber", "F"}, {"LineOneNumber", "9"}, {"LineTwoNumber", "0"}},
     listenInNone},
    {"CountsOfZeroChooseNothingAndStoreZero",
     nullptr,
     [](TReceiverSlot& s) {
         // The count lists start at 1, so 0 has no entry to select and must come back as 0 rather
         // than as the first entry.
         s.StartHandshake = 0;
         s.AckDelayValue = 0;
         s.RingCount = 0;
     },
     {{"ComboBoxHandShake", "-"}, {"AckDelay", "-"}, {"ComboNbRing", "-"}},
     listenInNone},
    {"CountsAboveTheListsChooseNothingAndStoreZero",
     nullptr,
     [](TReceiverSlot& s) {
         // Each value is one past the end of its list: there are 7 handshakes, 9 delays and 5 ring
         // counts.
         s.StartHandshake = 8;
         s.AckDelayValue = 10;
         s.RingCount = 6;
     },
     {{"ComboBoxHandShake", "-"}, {"AckDelay", "-"}, {"ComboNbRing", "-"}},
     [](TReceiverSlot& s) {
         // Unlike the number lists, a count with nothing chosen does not keep its old byte, so 8,
         // 10 and 6 are all replaced by 0.
         s.StartHandshake = 0;
         s.AckDelayValue = 0;
         s.RingCount = 0;
         s.ListenInCode = ' ';
     }},
    {"CountsAtTheEndsOfTheListsRoundTrip",
     nullptr,
     [](TReceiverSlot& s) {
         // The largest valid counts. As the lists start at 1, they select the last entries: index
         // 6 ("Robofon"), index 8 and index 4.
         s.StartHandshake = 7;
         s.AckDelayValue = 9;
         s.RingCount = 5;
     },
     {{"ComboBoxHandShake", "Robofon"}, {"AckDelay", "9"}, {"ComboNbRing", "5"}},
     listenInNone},
    {"ListenInLowerCaseShowsNoneAndStoresSpace",
     nullptr,
     [](TReceiverSlot& s) { s.ListenInCode = 'b'; },
     {{"ComboBoxListenIn", "(None)"}},
     listenInNone},
    {"ListenInSpaceShowsNoneAndStoresSpace",
     nullptr,
     [](TReceiverSlot& s) { s.ListenInCode = ' '; },
     {{"ComboBoxListenIn", "(None)"}},
     noChange},
    {"ListenInNulShowsNoneAndStoresSpace",
     nullptr,
     [](TReceiverSlot& s) { s.ListenInCode = 0x00; },
     {{"ComboBoxListenIn", "(None)"}},
     listenInNone},
    {"ListenInDigitAndLetterRoundTrip",
     nullptr,
     [](TReceiverSlot& s) {
         // In the listen-in list "(None)" has index 0 and the digits 1 to 10, so 'A' is at index
         // 11.
         s.ListenInCode = 'A';
         s.StartHandshake = 2;
     },
     {{"ComboBoxListenIn", "A"}, {"ComboBoxHandShake", "SIA"}},
     noChange},
    {"ListenInZeroRoundTrips",
     nullptr,
     [](TReceiverSlot& s) { s.ListenInCode = '0'; },
     {{"ComboBoxListenIn", "0"}},
     noChange},
    {"ListenInZeroChosenIsStored",
     nullptr,
     [](TReceiverSlot& s) { s.ListenInCode = '5'; },
     {{"ComboBoxListenIn", "5"}},
     [](TReceiverSlot& s) { s.ListenInCode = '0'; },
     [](TWinTovaldrinForm& form) { form.ComboBoxListenIn->setCurrentIndex(1); }},
    {"ListenInNineRoundTrips",
     nullptr,
     [](TReceiverSlot& s) { s.ListenInCode = '9'; },
     {{"ComboBoxListenIn", "9"}},
     noChange},
    {"ListenInLastLetterRoundTrips",
     nullptr,
     [](TReceiverSlot& s) { s.ListenInCode = 'F'; },
     {{"ComboBoxListenIn", "F"}},
     noChange},
    {"FactoryDefaults",
     nullptr,
     noChange,
     {{"ReceiverNumber", "1"},
      {"LineOneNumber", "1"},
      {"LineTwoNumber", "2"},
      {"RadioButtonZarn", "checked enabled"},
      {"RadioButtonRad6500", "unchecked"},
      {"RadioButtonA685", "unchecked"},
      {"SgSendDate", "unchecked disabled"},
      {"CheckBoxYear", "unchecked enabled"},
      {"CheckBoxHb", "checked enabled"},
      {"ComboBoxHandShake", "1400 Hz"},
      {"ComboBoxListenIn", "(None)"},
      {"AckDelay", "1"},
      {"ComboNbRing", "1"},
      {"CheckBoxCallerPc", "unchecked"},
      {"CheckBoxCallerPrinter", "unchecked"},
      {"CheckBoxCallerAll", "unchecked"},
      {"ActiveBuzzer", "unchecked"},
      {"WaitAfter", "unchecked"},
      {"CheckBoxSescoaSS", "unchecked"},
      {"CheckBox3x2i4x1", "unchecked"},
      {"CheckBoxClearZero", "unchecked"},
      {"CheckBoxCompressEx", "unchecked"}},
     listenInNone},
    {"SecondPreset",
     nullptr,
     [](TReceiverSlot& s) { SetSlotDefaults(s, true, false); },
     {{"RadioButtonRad6500", "checked"},
      {"RadioButtonZarn", "unchecked"},
      {"SgSendDate", "checked enabled"},
      {"CheckBoxYear", "checked enabled"},
      {"CheckBoxCompressEx", "checked"},
      {"CheckBoxCallerPc", "checked"},
      {"CheckBoxHb", "checked enabled"},
      {"ComboBoxHandShake", "Contact Id"},
      {"AckDelay", "4"},
      {"CheckBoxCallerPrinter", "unchecked"}},
     listenInNone},
    {"NonZeroFlagsShowCheckedAndStoreOne",
     nullptr,
     [](TReceiverSlot& s) {
         // Three different values that are not 0, to show that a flag is judged by being non-zero
         // and not by being exactly 1.
         s.CallerIdAll = 0xFF;
         s.WaitOffHook = 2;
         s.SendDateTime = 7; // ZARN: SurGard 0, SendDateTime not 0
     },
     {{"CheckBoxCallerAll", "checked"}, {"WaitAfter", "checked"}, {"RadioButtonZarn", "checked"}},
     [](TReceiverSlot& s) {
         // A checked box is written as 1, so the original 0xFF and 2 are not kept.
         s.CallerIdAll = 1;
         s.WaitOffHook = 1;
         // This 1 comes from the ZARN format itself, not from the date box, which ZARN leaves
         // unchecked and disabled.
         s.SendDateTime = 1;
         s.ListenInCode = ' ';
     }},
    {"SurGardFlagAnyNonZero",
     nullptr,
     [](TReceiverSlot& s) {
         // Bit 0 is clear in 0x80, so reading the flag by its lowest bit would take this record
         // for ADEMCO 685.
         s.SurGard = 0x80;
         s.SendDateTime = 0;
     },
     {{"RadioButtonRad6500", "checked"}, {"SgSendDate", "unchecked enabled"}},
     [](TReceiverSlot& s) {
         s.SurGard = 1;
         s.ListenInCode = ' ';
     }},
    {"AdemcoShownAfterAnotherFormatClearsHeartbeat",
     noChange,
     [](TReceiverSlot& s) {
         // The page showed ZARN before, so selecting ADEMCO is a change and clears the heartbeat
         // box, even though this record has the heartbeat on.
         makeAdemco(s);
         s.Heartbeat = 1;
     },
     {{"RadioButtonA685", "checked"},
      {"RadioButtonZarn", "unchecked"},
      {"CheckBoxHb", "unchecked disabled"},
      {"SgSendDate", "unchecked disabled"},
      {"CheckBoxYear", "unchecked disabled"}},
     [](TReceiverSlot& s) {
         // The write-back reads the cleared box, so showing such a record and storing it again
         // turns its heartbeat off.
         s.Heartbeat = 0;
         s.ListenInCode = ' ';
     }},
    {"AdemcoShownWhileAdemcoKeepsHeartbeat",
     [](TReceiverSlot& s) {
         // Selects ADEMCO beforehand with the heartbeat off. The second record then brings no
         // change of format, and a checked heartbeat box can come only from that record.
         makeAdemco(s);
         s.Heartbeat = 0;
     },
     [](TReceiverSlot& s) {
         makeAdemco(s);
         s.Heartbeat = 1;
     },
     {{"RadioButtonA685", "checked"},
      {"CheckBoxHb", "checked disabled"},
      {"SgSendDate", "unchecked disabled"},
      {"CheckBoxYear", "unchecked disabled"}},
     listenInNone},
    // The format button is selected already, so its handler does not run: the
    // page itself leaves the date box as ZARN has it.
    {"ZarnShownWhileZarn",
     [](TReceiverSlot& s) { s.SendYear = 0; },
     [](TReceiverSlot& s) { s.SendYear = 1; },
     {{"RadioButtonZarn", "checked"},
      {"SgSendDate", "unchecked disabled"},
      {"CheckBoxYear", "checked enabled"}},
     listenInNone},
    {"SurGardWithoutDateKeepsYearInDisabledBox",
     nullptr,
     [](TReceiverSlot& s) {
         // The year box is checked but disabled here, and the year still returns as 1: under
         // Sur-Gard the write-back goes by the check mark, not by whether the box is enabled.
         s.SurGard = 1;
         s.SendDateTime = 0;
         s.SendYear = 1;
     },
     {{"RadioButtonRad6500", "checked"},
      {"SgSendDate", "unchecked enabled"},
      {"CheckBoxYear", "checked disabled"}},
     listenInNone},
    {"ZarnWithYear",
     nullptr,
     [](TReceiverSlot& s) { s.SendYear = 1; },
     {{"RadioButtonZarn", "checked"}, {"CheckBoxYear", "checked enabled"}},
     listenInNone},
    {"AdemcoStoresNoYearDateOrSurGard",
     nullptr,
     [](TReceiverSlot& s) {
         // The record asks for the year, but selecting ADEMCO clears the box, so the setting is
         // lost both on the page and in the record.
         makeAdemco(s);
         s.SendYear = 1;
     },
     {{"CheckBoxYear", "unchecked disabled"}},
     [](TReceiverSlot& s) {
         s.SendYear = 0;
         s.Heartbeat = 0;
         s.ListenInCode = ' ';
     }},
    {"AdemcoStoresNoYearEvenWithItsBoxChecked",
     nullptr,
     makeAdemco,
     {{"RadioButtonA685", "checked"}},
     [](TReceiverSlot& s) {
         // The year, date and Sur-Gard flags are not listed because they must stay 0, although the
         // tweak checks two of the boxes.
         s.Heartbeat = 0;
         s.ListenInCode = ' ';
     },
     [](TWinTovaldrinForm& form) {
         // Code can check a disabled box where a click cannot. This puts the page in a state that
         // ADEMCO's own rules avoid, so the write-back has to drop both values by the format.
         form.CheckBoxYear->setChecked(true);
         form.SgSendDate->setChecked(true);
     }},
};

// GoogleTest finds this overload by its argument type and uses it to print a row; without it a
// failure would show the struct as raw bytes.
void PrintTo(const RoundTrip& row, std::ostream* out) {
    *out << row.name;
}

class PageRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// Shows a record with MajComPage, checks the controls, then has MajTvPage write the page into a
// copy of that record. Both directions are compared byte by byte, so a stray change to a field
// that the page does not own fails too.
TEST_P(PageRoundTrip, ShowsAndWritesBack) {
    const RoundTrip& row = GetParam();
    TWinTovaldrinForm form;
    // Without an earlier record the page is as its constructor left it, with no format selected.
    if (row.before) {
        TReceiverSlot first = baseRecord();
        row.before(first);
        form.MajComPage(first);
    }
    TReceiverSlot record = baseRecord();
    row.record(record);
    const TReceiverSlot asGiven = record;

    form.MajComPage(record);
    EXPECT_EQ(differences(asGiven, record), "") << "showing changed the record";
    uitest::expectShowsAll(form, row.shows);

    if (row.tweak)
        row.tweak(form);
    // The target starts with the record's own bytes. Fields that the write-back should leave alone
    // can then be told from those it sets.
    TReceiverSlot written = record;
    form.MajTvPage(written);
    TReceiverSlot expected = record;
    // Each write-back is expected to empty the text, so this is done once here and not in the
    // rows.
    expected.RxText.clear();
    row.back(expected);
    EXPECT_EQ(differences(expected, written), "");
}

INSTANTIATE_TEST_SUITE_P(EdgeCases, PageRoundTrip, ::testing::ValuesIn(roundTrips),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The page before any record, and its lists ----

TEST(Page, BeforeAnyRecordOnlyTheHandshakeIsChosenAndAPageWithoutFormatStoresZarn) {
    TWinTovaldrinForm form;
    uitest::expectShowsAll(form, {{"RadioButtonZarn", "unchecked enabled"},
                                  {"RadioButtonRad6500", "unchecked enabled"},
                                  {"RadioButtonA685", "unchecked enabled"},
                                  {"SgSendDate", "unchecked enabled"},
                                  {"CheckBoxYear", "unchecked enabled"},
                                  {"CheckBoxHb", "unchecked enabled"},
                                  {"ReceiverNumber", "-"},
                                  {"LineOneNumber", "-"},
                                  {"LineTwoNumber", "-"},
                                  {"ComboBoxListenIn", "-"},
                                  {"AckDelay", "-"},
                                  {"ComboNbRing", "-"},
                                  {"ComboBoxHandShake", "1400 Hz"}});
    // The starting caption is capitalised differently from the " FirmWare Version " text that
    // MajComPage sets, so compare each with its own spelling.
    EXPECT_EQ(form.FirmwareVersionLabel->text(), " Firmware version .0.1.0 ");

    // Sur-Gard without a date is the opposite of ZARN in both flags, so the checks below pass only
    // if the write-back sets both of them.
    TReceiverSlot slot = baseRecord();
    slot.SurGard = 1;
    slot.SendDateTime = 0;
    slot.ListenInCode = 'C';
    form.MajTvPage(slot);
    EXPECT_EQ(slot.SurGard, 0);
    EXPECT_EQ(slot.SendDateTime, 1);
    // Lists with nothing chosen keep their bytes; the counts store 0.
    EXPECT_EQ(slot.ReceiverNo, '1');
    EXPECT_EQ(slot.Line2No, '2');
    EXPECT_EQ(slot.ListenInCode, 'C');
    // The base record holds 1 here, so the 0 shows that the field was written and not skipped.
    EXPECT_EQ(slot.AckDelayValue, 0);
    // The handshake is the one list with an entry chosen from the start; "1400 Hz" is its first
    // entry and counts as 1.
    EXPECT_EQ(slot.StartHandshake, 1);
}

struct ListContents {
    const char* list;
    QStringList entries;
};

// The order of the entries is checked as well as their text, because the tests and the stored
// counts rely on positions: index 14 of a number list is 'E', and index 2 of the delays is 3.
TEST(Page, ListsHoldTheirEntriesAndASecondFillLeavesTheSame) {
    const std::vector<ListContents> lists = {
        {"ReceiverNumber",
         {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "A", "B", "C", "D", "E", "F"}},
        {"LineOneNumber",
         {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "A", "B", "C", "D", "E", "F"}},
        {"LineTwoNumber",
         {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "A", "B", "C", "D", "E", "F"}},
        {"ComboBoxListenIn",
         {"(None)", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "A", "B", "C", "D", "E",
          "F"}},
        {"AckDelay", {"1", "2", "3", "4", "5", "6", "7", "8", "9"}},
        {"ComboBoxHandShake",
         {"1400 Hz", "SIA", "Contact Id", "2300 Hz", "Stratel", "Telim", "Robofon"}},
        {"ComboNbRing", {"1", "2", "3", "4", "5"}},
    };
    TWinTovaldrinForm form; // its creation fills the lists once
    // The first pass sees the fill done by the constructor, the second the one done by
    // LoadComboBox() at the end of the first pass. A refill that appended without clearing would
    // leave 18 delays instead of 9.
    for (int fill = 1; fill <= 2; ++fill) {
        for (const ListContents& expected : lists) {
            SCOPED_TRACE(std::string(expected.list) + " after fill " + std::to_string(fill));
            auto* list = form.findChild<QComboBox*>(expected.list);
            ASSERT_NE(list, nullptr);
            QStringList entries;
            for (int i = 0; i < list->count(); ++i)
                entries << list->itemText(i);
            EXPECT_EQ(entries, expected.entries);
            EXPECT_FALSE(list->isEditable()) << "a list is pick-only";
        }
        form.LoadComboBox();
    }
}

// The top two bits, the next two and the low four make the three parts. 0x4A is 01 00 1010 and
// reads 1.0.10; 0xB3 is 10 11 0011 and reads 2.3.3. The last part is decimal, so it can take two
// digits.
TEST(Page, FirmwareVersionLabelSplitsTheByte) {
    struct Case {
        std::uint8_t version;
        const char* text;
    };
    const Case cases[] = {
        {0x25, " FirmWare Version 0.2.5 "}, {0xFF, " FirmWare Version 3.3.15 "},
        {0x00, " FirmWare Version 0.0.0 "}, {0x4A, " FirmWare Version 1.0.10 "},
        {0xB3, " FirmWare Version 2.3.3 "},
    };
    TWinTovaldrinForm form;
    for (const Case& c : cases) {
        TReceiverSlot slot = baseRecord();
        slot.FirmwareVersion = c.version;
        form.MajComPage(slot);
        EXPECT_EQ(form.FirmwareVersionLabel->text().toStdString(), c.text)
            << "version byte " << int(c.version);
        TReceiverSlot written = slot;
        // A value that no case uses, so a write-back that stored the version on the label would be
        // noticed.
        written.FirmwareVersion = 0x77;
        form.MajTvPage(written);
        EXPECT_EQ(written.FirmwareVersion, 0x77) << "the version is not stored";
        // The text grows and shrinks with the version, from "0.0.0" to "3.3.15", so the label has
        // to be wide enough for each new text.
        EXPECT_GE(form.FirmwareVersionLabel->width(), form.FirmwareVersionLabel->sizeHint().width())
            << "the label clips " << c.text;
    }
}

// ---- The format rules, driven by the operator's clicks ----

struct FormatCase {
    const char* name;
    void (*record)(TReceiverSlot&); // shown first, from baseRecord()
    // Object names of the controls, clicked in this order; a click on a disabled control belongs
    // in the list too, to show that it does nothing.
    std::vector<std::string> clicks;
    std::vector<Shows> shows;
};

// Sets the whole second preset over the base record, which gives Sur-Gard with the date and year
// on.
void surGardWithDateAndYear(TReceiverSlot& s) {
    SetSlotDefaults(s, true, false);
}
void zarnWithYear(TReceiverSlot& s) {
    s.SendYear = 1;
}
void surGardWithoutDateWithYear(TReceiverSlot& s) {
    s.SurGard = 1;
    s.SendDateTime = 0;
    s.SendYear = 1;
}
void surGardWithoutDate(TReceiverSlot& s) {
    s.SurGard = 1;
    s.SendDateTime = 0;
}
// The heartbeat is on in the record but not on the page: selecting ADEMCO on a new form clears the
// box. That is why the rows leaving this state expect it enabled but unchecked.
void ademcoWithHeartbeat(TReceiverSlot& s) {
    makeAdemco(s);
    s.Heartbeat = 1;
}

// Between ZARN and Sur-Gard the year box is cleared by the date box going off, not by the format:
// ZARN chosen with the date on clears the year, with the date already off it keeps it. ADEMCO
// clears the year in either case. A heartbeat cleared by ADEMCO is enabled again by the other
// formats but not checked again.
const std::vector<FormatCase> formatCases = {
    // ZARN chosen.
    {"ZarnFromSurGardWithDateUnchecksYear",
     surGardWithDateAndYear,
     {"RadioButtonZarn"},
     {{"RadioButtonZarn", "checked"},
      {"RadioButtonRad6500", "unchecked"},
      {"SgSendDate", "unchecked disabled"},
      {"CheckBoxYear", "unchecked enabled"},
      {"CheckBoxHb", "checked enabled"}}},
    {"ZarnFromSurGardWithoutDateKeepsYear",
     surGardWithoutDateWithYear,
     {"RadioButtonZarn"},
     {{"SgSendDate", "unchecked disabled"},
      {"CheckBoxYear", "checked enabled"},
      {"CheckBoxHb", "checked enabled"}}},
    {"ZarnFromAdemcoEnablesHeartbeatUnchecked",
     ademcoWithHeartbeat,
     {"RadioButtonZarn"},
     {{"RadioButtonZarn", "checked"},
      {"SgSendDate", "unchecked disabled"},
      {"CheckBoxYear", "unchecked enabled"},
      {"CheckBoxHb", "unchecked enabled"}}},
    {"AdemcoThenZarnLeavesHeartbeatUncheckedButEnabled",
     noChange,
     {"RadioButtonA685", "RadioButtonZarn"},
     {{"RadioButtonZarn", "checked"},
      {"RadioButtonA685", "unchecked"},
      {"CheckBoxHb", "unchecked enabled"},
      {"CheckBoxYear", "unchecked enabled"}}},
    {"ZarnAgainChangesNothing",
     zarnWithYear,
     {"CheckBoxHb", "RadioButtonZarn"},
     {{"RadioButtonZarn", "checked"},
      {"CheckBoxYear", "checked enabled"},
      {"CheckBoxHb", "unchecked enabled"}}},
    // Sur-Gard chosen.
    {"SurGardFromZarnKeepsYearCheckedButDisabled",
     zarnWithYear,
     {"RadioButtonRad6500"},
     {{"RadioButtonRad6500", "checked"},
      {"RadioButtonZarn", "unchecked"},
      {"SgSendDate", "unchecked enabled"},
      {"CheckBoxYear", "checked disabled"},
      {"CheckBoxHb", "checked enabled"}}},
    {"SurGardFromAdemco",
     ademcoWithHeartbeat,
     {"RadioButtonRad6500"},
     {{"SgSendDate", "unchecked enabled"},
      {"CheckBoxYear", "unchecked disabled"},
      {"CheckBoxHb", "unchecked enabled"}}},
    {"SendDateOnUnderSurGardEnablesYear",
     surGardWithoutDate,
     {"SgSendDate"},
     {{"SgSendDate", "checked enabled"}, {"CheckBoxYear", "unchecked enabled"}}},
    {"SendDateOffUnderSurGardUnchecksAndDisablesYear",
     surGardWithDateAndYear,
     {"SgSendDate"},
     {{"SgSendDate", "unchecked enabled"}, {"CheckBoxYear", "unchecked disabled"}}},
    {"SurGardAgainAfterZarnKeepsDateOff",
     surGardWithDateAndYear,
     {"RadioButtonZarn", "RadioButtonRad6500"},
     {{"SgSendDate", "unchecked enabled"}, {"CheckBoxYear", "unchecked disabled"}}},
    // ADEMCO 685 chosen.
    {"AdemcoFromZarn",
     zarnWithYear,
     {"RadioButtonA685"},
     {{"RadioButtonA685", "checked"},
      {"RadioButtonZarn", "unchecked"},
      {"SgSendDate", "unchecked disabled"},
      {"CheckBoxYear", "unchecked disabled"},
      {"CheckBoxHb", "unchecked disabled"}}},
    {"AdemcoFromSurGardWithDate",
     surGardWithDateAndYear,
     {"RadioButtonA685"},
     {{"RadioButtonRad6500", "unchecked"},
      {"SgSendDate", "unchecked disabled"},
      {"CheckBoxYear", "unchecked disabled"},
      {"CheckBoxHb", "unchecked disabled"}}},
    {"DisabledBoxesIgnoreClicksUnderAdemco",
     ademcoWithHeartbeat,
     {"CheckBoxHb", "SgSendDate", "CheckBoxYear"},
     {{"CheckBoxHb", "unchecked disabled"},
      {"SgSendDate", "unchecked disabled"},
      {"CheckBoxYear", "unchecked disabled"}}},
};

void PrintTo(const FormatCase& row, std::ostream* out) {
    *out << row.name;
}

class FormatRules : public ::testing::TestWithParam<FormatCase> {};

// Checks the page only after the last click and writes nothing back; the way into the record is
// covered by PageRoundTrip and the test below.
TEST_P(FormatRules, OperatorSees) {
    const FormatCase& row = GetParam();
    TWinTovaldrinForm form;
    uitest::showSettingsState(form);
    TReceiverSlot record = baseRecord();
    row.record(record);
    form.MajComPage(record);
    for (const std::string& name : row.clicks)
        uitest::operatorClick(form, name);
    uitest::expectShowsAll(form, row.shows);
}

INSTANTIATE_TEST_SUITE_P(Clicks, FormatRules, ::testing::ValuesIn(formatCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What the operator left on the page is what goes back into the record.
TEST(Page, OperatorEditsReachTheRecordWhenWrittenBack) {
    TWinTovaldrinForm form;
    uitest::showSettingsState(form);
    TReceiverSlot record = baseRecord();
    form.MajComPage(record); // ZARN, heartbeat on
    // The order of the first three clicks matters. Sur-Gard enables the date box, and checking the
    // date enables the year box; a click made earlier would land on a disabled box and be ignored.
    uitest::operatorClick(form, "RadioButtonRad6500");
    uitest::operatorClick(form, "SgSendDate");
    uitest::operatorClick(form, "CheckBoxYear");
    uitest::operatorClick(form, "CheckBoxCallerPrinter");
    // The heartbeat is on in the base record, so this click turns it off; the edits thus cover a
    // flag going to 0 as well as flags going to 1.
    uitest::operatorClick(form, "CheckBoxHb");
    // Each list maps its index differently: delays start at 1, so index 2 is 3; "(None)" moves the
    // listen-in codes up by one, so 'A' is 10 + 1; a receiver number's index is its hex value, 14
    // for 'E'.
    form.AckDelay->setCurrentIndex(2);          // "3"
    form.ComboBoxListenIn->setCurrentIndex(11); // "A"
    form.ReceiverNumber->setCurrentIndex(14);   // "E"

    TReceiverSlot written = record;
    form.MajTvPage(written);
    // Built from the shown record plus the operator's edits, so the comparison also fails if an
    // edit reaches a field that it should not.
    TReceiverSlot expected = record;
    expected.RxText.clear();
    expected.SurGard = 1;
    expected.SendDateTime = 1;
    expected.SendYear = 1;
    expected.CallerIdPrinter = 1;
    expected.Heartbeat = 0;
    expected.AckDelayValue = 3;
    expected.ListenInCode = 'A';
    expected.ReceiverNo = 'E';
    EXPECT_EQ(differences(expected, written), "");
}

} // namespace

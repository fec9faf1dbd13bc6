// The window as created: its state, caption, geometry, fonts, stacking and
// tab order; and pictures of it for a person to look at.

#include "UiTestSupport.h"

#include "model/ReceiverSlot.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyleOption>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Googletest builds a fresh fixture for each test, so every test gets its own window, already
// shown by SetUp, and nothing one test shows, hides or adds to a list reaches the next. The window
// is a member built together with the fixture, so a QApplication must exist before any of these
// tests starts.
class MakeUp : public ::testing::Test {
protected:
    void SetUp() override { form.show(); }

    // A fatal ASSERT can't be used in a function that returns a value, so a missing name is
    // reported here and the null pointer still goes back to the caller. Tests that go on to read
    // several properties follow the call with ASSERT_NE to stop before they dereference it.
    QWidget* named(const std::string& name) {
        QWidget* w = uitest::control(form, name);
        EXPECT_NE(w, nullptr) << "no control named " << name;
        return w;
    }

    TWinTovaldrinForm form;
};

TEST_F(MakeUp, StartsInTheLoadingState) {
    // isVisible() is true only when the control and its ancestors up to the window are shown, so
    // these checks depend on the show() in SetUp. Because SetupBox is among the hidden ones, the
    // controls inside it can't be seen in this state either.
    const std::vector<std::string> visible = {"LoadingLabel", "NoSaveExit"};
    const std::vector<std::string> hidden = {
        "SetupBox",    "ComBox",   "ExitSaveButton",        "NoReceiverFound",
        "SavingLabel", "PortInfo", "DownLoadFirmwateLabel", "DownLoadFirmwateProgress"};
    for (const std::string& name : visible)
        EXPECT_TRUE(named(name)->isVisible()) << name;
    for (const std::string& name : hidden)
        EXPECT_FALSE(named(name)->isVisible()) << name;
    EXPECT_EQ(form.CurrentSlot, 0);
    EXPECT_EQ(form.CurrentPort, nullptr);
}

TEST_F(MakeUp, WindowHasItsCaptionAndNoButtonsInTheTitleBar) {
    EXPECT_EQ(form.windowTitle(), "WinTovaldrin Version 1.1.0.");
    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    // CustomizeWindowHint turns off the default title bar hints, so the window gets just the hints
    // it asks for. Without it the absent buttons below could come back as defaults.
    EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
    for (const Qt::WindowType absent :
         {Qt::WindowSystemMenuHint, Qt::WindowMinimizeButtonHint, Qt::WindowMaximizeButtonHint,
          Qt::WindowCloseButtonHint, Qt::WindowContextHelpButtonHint})
        EXPECT_FALSE(flags & absent) << "flag " << std::hex << int(absent);
    EXPECT_EQ(form.size(), QSize(570, 516));
    // Equal minimum and maximum sizes are how a Qt window is fixed, so a difference between them
    // is enough to show that it can be resized.
    EXPECT_NE(form.maximumSize(), form.minimumSize()) << "the window is sizeable";
    // The distance is the horizontal plus the vertical offset, so 30 pixels across and 15 down
    // make 45 and fail. The slack leaves room for title bar and rounding differences, and the
    // check is skipped when the window has no screen.
    if (const QScreen* screen = form.screen()) {
        const QPoint centre = screen->availableGeometry().center();
        EXPECT_LE((form.geometry().center() - centre).manhattanLength(), 40)
            << "the window opens centred on the screen";
    }
}

// Every control of the make-up: its kind, its parent, its place and size,
// and whether it is there at creation. A control with a caption may be wider
// than designed, to fit its caption in the font the system has, and moves
// left only where its frame ends first.
TEST_F(MakeUp, ControlsHaveTheirParentsAndGeometry) {
    // These are the table's own names for Qt classes: a List is a QComboBox, a Frame a QGroupBox,
    // a Text a QPlainTextEdit and a Bar a QProgressBar. The mapping lives in isKind below, so a
    // new kind needs an entry in both places.
    enum Kind { Label, Button, Check, Radio, List, Frame, Text, Bar };
    struct Place {
        const char* control;
        Kind kind;
        const char* parent;
        // Relative to the parent's top left corner, as QWidget::geometry() gives it. UndoButton at
        // (400, 16) in SetupBox, itself at (16, 12), is therefore at (416, 28) in the window.
        QRect rect;
        // The control's own hidden flag, not whether it can be seen. Controls inside SetupBox have
        // false here although the frame is hidden at creation and hides them with it.
        bool hiddenAtCreation;
    };
    // The object name of the window itself, which is the parent of the controls that lie outside
    // the frame.
    const char* const W = "WinTovaldrinForm";
    // A parent named here must match the real parent widget, since the rectangle means nothing
    // without it. ComBox belongs to the window and not to SetupBox, though it lies across the
    // frame's top edge: it covers y 8 to 29 and the frame starts at 12.
    const Place places[] = {
        {"PortInfo", Text, W, {551, 534, 66, 16}, true},
        {"NoSaveExit", Button, W, {296, 490, 265, 25}, false},
        {"ExitSaveButton", Button, W, {16, 490, 265, 25}, true},
        {"ComBox", List, W, {174, 8, 67, 22}, true},
        {"SetupBox", Frame, W, {16, 12, 545, 465}, true},
        {"DownLoadFirmwateProgress", Bar, W, {112, 260, 335, 16}, true},
        {"NoReceiverFound", Label, W, {120, 224, 325, 20}, true},
        {"LoadingLabel", Label, W, {80, 224, 422, 20}, false},
        {"DownLoadFirmwateLabel", Label, W, {112, 224, 335, 20}, true},
        {"SavingLabel", Label, W, {48, 260, 55, 20}, true},
        {"FirmwareVersionLabel", Label, "SetupBox", {13, 20, 115, 13}, false},
        {"GroupBoxPreset", Frame, "SetupBox", {16, 40, 225, 80}, false},
        {"DefaultSettingButton", Button, "GroupBoxPreset", {8, 21, 209, 20}, false},
        {"BkSettingButton", Button, "GroupBoxPreset", {8, 45, 209, 20}, false},
        {"ReceiverId", Frame, "SetupBox", {16, 128, 225, 105}, false},
        {"ReceiverNumberLabel", Label, "ReceiverId", {8, 26, 84, 13}, false},
        {"Line1NumberLabel", Label, "ReceiverId", {8, 50, 70, 13}, false},
        {"Line2NumberLabel", Label, "ReceiverId", {8, 74, 70, 13}, false},
        {"ReceiverNumber", List, "ReceiverId", {168, 24, 34, 21}, false},
        {"LineOneNumber", List, "ReceiverId", {168, 48, 34, 21}, false},
        {"LineTwoNumber", List, "ReceiverId", {168, 72, 34, 21}, false},
        {"CallerIdInfo", Frame, "SetupBox", {16, 240, 225, 105}, false},
        {"CheckBoxCallerPc", Check, "CallerIdInfo", {8, 24, 193, 17}, false},
        {"CheckBoxCallerPrinter", Check, "CallerIdInfo", {8, 48, 193, 17}, false},
        {"CheckBoxCallerAll", Check, "CallerIdInfo", {8, 72, 193, 17}, false},
        {"GroupBoxOption", Frame, "SetupBox", {16, 352, 225, 102}, false},
        {"CheckBoxHb", Check, "GroupBoxOption", {8, 24, 193, 17}, false},
        {"ActiveBuzzer", Check, "GroupBoxOption", {8, 48, 193, 17}, false},
        {"WaitAfter", Check, "GroupBoxOption", {8, 72, 201, 17}, false},
        {"GroupBoxMisc", Frame, "SetupBox", {256, 304, 273, 119}, false},
        {"StartHandshakeLabel", Label, "GroupBoxMisc", {8, 21, 100, 13}, false},
        {"ListenInLabel", Label, "GroupBoxMisc", {8, 45, 66, 13}, false},
        {"AckDelayLabel", Label, "GroupBoxMisc", {8, 69, 93, 13}, false},
        {"LabelNbRing", Label, "GroupBoxMisc", {8, 95, 69, 13}, false},
        {"ComboBoxHandShake", List, "GroupBoxMisc", {160, 21, 97, 21}, false},
        {"ComboBoxListenIn", List, "GroupBoxMisc", {160, 45, 97, 21}, false},
        {"AckDelay", List, "GroupBoxMisc", {160, 69, 97, 21}, false},
        {"ComboNbRing", List, "GroupBoxMisc", {223, 93, 34, 21}, false},
        {"GroupBoxPc", Frame, "SetupBox", {256, 172, 273, 121}, false},
        {"RadioButtonZarn", Radio, "GroupBoxPc", {8, 24, 257, 17}, false},
        {"RadioButtonA685", Radio, "GroupBoxPc", {8, 85, 257, 17}, false},
        {"RadioButtonRad6500", Radio, "GroupBoxPc", {8, 45, 241, 17}, false},
        {"CheckBoxYear", Check, "GroupBoxPc", {193, 98, 72, 17}, false},
        {"SgSendDate", Check, "GroupBoxPc", {24, 63, 145, 17}, false},
        {"GroupBoxFormat", Frame, "SetupBox", {256, 40, 273, 121}, false},
        {"CheckBoxSescoaSS", Check, "GroupBoxFormat", {8, 24, 253, 17}, false},
        {"CheckBox3x2i4x1", Check, "GroupBoxFormat", {8, 48, 257, 17}, false},
        {"CheckBoxClearZero", Check, "GroupBoxFormat", {8, 72, 249, 17}, false},
        {"CheckBoxCompressEx", Check, "GroupBoxFormat", {8, 96, 249, 17}, false},
        {"ResetButton", Button, "SetupBox", {256, 434, 129, 20}, false},
        {"Update", Button, "SetupBox", {400, 434, 129, 20}, true},
        {"UndoButton", Button, "SetupBox", {400, 16, 129, 20}, false},
        {"FileButton", Button, "SetupBox", {256, 16, 129, 20}, false},
    };
    // qobject_cast gives null for a widget of another class, so each case is a plain type test. A
    // subclass of the expected class passes too.
    auto isKind = [](QWidget* w, Kind kind) {
        switch (kind) {
        case Label:
            return qobject_cast<QLabel*>(w) != nullptr;
        case Button:
            return qobject_cast<QPushButton*>(w) != nullptr;
        case Check:
            return qobject_cast<QCheckBox*>(w) != nullptr;
        case Radio:
            return qobject_cast<QRadioButton*>(w) != nullptr;
        case List:
            return qobject_cast<QComboBox*>(w) != nullptr;
        case Frame:
            return qobject_cast<QGroupBox*>(w) != nullptr;
        case Text:
            return qobject_cast<QPlainTextEdit*>(w) != nullptr;
        case Bar:
            return qobject_cast<QProgressBar*>(w) != nullptr;
        }
        // Reached only for a value outside the enumeration, as each enumerator has its own case
        // that returns.
        return false;
    };
    for (const Place& p : places) {
        // Adds the control's name to any failure in this turn of the loop, which is why most
        // checks below don't print it themselves.
        SCOPED_TRACE(p.control);
        QWidget* w = named(p.control);
        // A missing control ends the whole test, not just this row, so the rows after it go
        // unchecked until it is found.
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(isKind(w, p.kind)) << "a " << w->metaObject()->className();
        ASSERT_NE(w->parentWidget(), nullptr);
        EXPECT_EQ(w->parentWidget()->objectName().toStdString(), p.parent);
        EXPECT_EQ(w->isHidden(), p.hiddenAtCreation);
        // The kinds whose caption may need more width than designed. Their vertical place and
        // height stay exact, while the width may only grow.
        if (p.kind == Label || p.kind == Check || p.kind == Radio || p.kind == Button) {
            EXPECT_EQ(w->y(), p.rect.y());
            EXPECT_EQ(w->height(), p.rect.height());
            EXPECT_GE(w->width(), p.rect.width());
            EXPECT_GE(w->width(), w->sizeHint().width()) << "clips its caption";
            if (w->x() != p.rect.x()) {
                // Moved left, only as far as its frame's end asks.
                EXPECT_LT(w->x(), p.rect.x());
                // QRect::right() is x + width - 1, so this asks that a control moved left still
                // reaches at least its designed end. BkSettingButton has x 8 and width 209, so
                // right() is 216; moved to x 4 it must be at least 213 wide to end at 217.
                EXPECT_GT(w->x() + w->width(), p.rect.right());
            }
        } else if (p.kind == List && w == form.ComBox) {
            // Beyond the caption of the frame, however wide the font draws it.
            EXPECT_GE(w->x(), p.rect.x());
            // The selector may shift right to clear the caption, but its vertical place and its
            // size must not change.
            EXPECT_EQ(w->y(), p.rect.y());
            EXPECT_EQ(w->size(), p.rect.size());
        } else {
            // Group boxes, the remaining lists, the text field and the progress bar have no
            // allowance for the font and must match the design to the pixel.
            EXPECT_EQ(w->geometry(), p.rect);
        }
    }
    // The components without a screen presence.
    const struct {
        const TTimer* timer;
        const char* name;
        int intervalMs;
        bool running;
    } timers[] = {
        {form.NoTvFoundTimer, "NoTvFoundTimer", 5000, true},
        {form.ExitTimer, "ExitTimer", 10000, false},
        {form.WaitFirmWareUpDateTime, "WaitFirmWareUpDateTime", 100, false},
    };
    for (const auto& t : timers) {
        EXPECT_EQ(t.timer->objectName().toStdString(), t.name);
        EXPECT_EQ(t.timer->Interval(), t.intervalMs) << t.name;
        EXPECT_EQ(t.timer->Enabled(), t.running) << t.name;
    }
    // ComPort counts from 1, so the object names run from ComPort1 to ComPort16 and there is no
    // entry 0.
    for (int n = 1; n <= 16; ++n)
        EXPECT_EQ(form.ComPort(n)->objectName(), QString("ComPort%1").arg(n));
}

TEST_F(MakeUp, CaptionsAreAsDesigned) {
    struct Caption {
        const char* control;
        // Compared character by character, with leading and trailing spaces, as text() or title()
        // returns it. An ampersand that is to be shown is doubled in Qt captions, so "Send Date &&
        // Time" is drawn with a single one.
        QString text;
    };
    const Caption captions[] = {
        {"SetupBox", " Settings for Tovaldrin on port:                         "},
        {"GroupBoxPreset", " Presets"},
        {"ReceiverId", " Receiver ID"},
        {"CallerIdInfo", " Caller ID"},
        {"GroupBoxOption", " Receiver options"},
        {"GroupBoxMisc", " Misc"},
        {"GroupBoxPc", "Output To PC format"},
        {"GroupBoxFormat", " Formats settings"},
        {"RadioButtonZarn", "ZARN "},
        {"RadioButtonRad6500", "Sur-Gard (Radionics 6500)"},
        {"CheckBoxYear", "Send year "},
        {"SgSendDate", "Send Date && Time"},
        {"CheckBoxSescoaSS", "Sescoa SS instead of 4x2 Check Sum"},
        {"WaitAfter", "Wait 5 seconds after off hook"},
        {"DefaultSettingButton", "VASK + WinVASK (Factory) settings"},
        {"FileButton", "Restore Last Setup"},
        {"Update", "Update firmware"},
        {"NoSaveExit", "Exit without saving"},
        {"LoadingLabel", "Getting Tovaldrin parameters - One Moment Please"},
        {"NoReceiverFound", "No Tovaldrin Found or no port available"},
        {"FirmwareVersionLabel", " Firmware version .0.1.0 "},
        {"ReceiverNumberLabel", "Receiver number:"},
        {"LabelNbRing", "Number of ring"},
    };
    for (const Caption& c : captions) {
        QWidget* w = named(c.control);
        ASSERT_NE(w, nullptr);
        // Stays empty for a widget that is neither group box, button nor label, so listing such a
        // control in the table fails the comparison. QAbstractButton takes in push buttons, check
        // boxes and radio buttons alike.
        QString text;
        if (auto* box = qobject_cast<QGroupBox*>(w))
            text = box->title();
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            text = button->text();
        else if (auto* label = qobject_cast<QLabel*>(w))
            text = label->text();
        EXPECT_EQ(text.toStdString(), c.text.toStdString()) << c.control;
    }
    // The caption is 32 characters up to and including "port:", with its leading space, followed
    // by 25 spaces. Those spaces make the gap in which the port selector lies, so trimming the
    // title would break the layout.
    EXPECT_EQ(form.SetupBox->title().size(), 57);
    EXPECT_EQ(form.CheckBoxCallerAll->toolTip(), "If Not Checked, Only On Bad Transmission");
}

TEST_F(MakeUp, FontsAreElevenPixelsWithBoldButtonsAndMessages) {
    struct Font {
        const char* control;
        int pixelSize;
        bool bold;
    };
    const Font fonts[] = {
        {"CheckBoxHb", 11, false},
        {"ComboBoxHandShake", 11, false},
        {"SetupBox", 11, false},
        {"NoSaveExit", 13, true},
        {"ExitSaveButton", 13, true},
        {"LoadingLabel", 16, true},
        {"NoReceiverFound", 16, true},
        {"SavingLabel", 16, true},
        {"DownLoadFirmwateLabel", 16, true},
    };
    for (const Font& f : fonts) {
        QWidget* w = named(f.control);
        ASSERT_NE(w, nullptr);
        // pixelSize() is -1 for a font set in points, so this also makes sure that the size is
        // given in pixels and doesn't vary with the screen's resolution.
        EXPECT_EQ(w->font().pixelSize(), f.pixelSize) << f.control;
        EXPECT_EQ(w->font().bold(), f.bold) << f.control;
        // font() tells what was asked for, QFontInfo what the system matched to it. The second
        // check catches a font that is available only in other sizes.
        EXPECT_EQ(QFontInfo(w->font()).pixelSize(), f.pixelSize) << f.control << " as rendered";
    }
    EXPECT_EQ(form.FirmwareVersionLabel->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_EQ(form.palette().color(QPalette::Window), form.palette().color(QPalette::Button));
}

TEST_F(MakeUp, ControlsStartWithTheirDesignedStates) {
    EXPECT_TRUE(form.Update->isHidden());
    // The frame must be up before the visibility checks below. While it is hidden, Update would be
    // invisible for that reason alone and the check on it would prove nothing, and ResetButton
    // would fail.
    uitest::showSettingsState(form);
    EXPECT_FALSE(form.Update->isVisible()) << "nothing shows Update firmware";
    EXPECT_TRUE(form.ResetButton->isVisible());
    EXPECT_FALSE(form.FileButton->isEnabled()) << "no settings file was read";
    EXPECT_TRUE(form.UndoButton->isEnabled());
    EXPECT_TRUE(form.PortInfo->isReadOnly());
    EXPECT_EQ(form.DownLoadFirmwateProgress->minimum(), 0);
    EXPECT_EQ(form.DownLoadFirmwateProgress->maximum(), 65535);
    for (QComboBox* list : form.findChildren<QComboBox*>())
        EXPECT_FALSE(list->isEditable()) << list->objectName().toStdString();
    EXPECT_EQ(form.ComBox->count(), 0);
    // The list starts empty, and the view answers -1 for the height of a row that doesn't exist,
    // so an entry has to be added before row 0 is measured.
    form.ComBox->addItem("COM3");
    EXPECT_EQ(form.ComBox->view()->sizeHintForRow(0), 16) << "port entries are 16 pixels high";
}

// The frame covers the message labels, and the port selector lies above the
// frame's caption: what a click at a point reaches is the topmost control.
TEST_F(MakeUp, PortSelectorIsAboveTheFrameAndTheFrameAboveTheMessages) {
    uitest::showSettingsState(form);
    form.NoReceiverFound->show(); // left under the frame by a late take-up
    // The selector is a direct child of the window, so its geometry is already in the coordinates
    // that childAt() expects.
    const QPoint selector = form.ComBox->geometry().center();
    EXPECT_EQ(form.childAt(selector), form.ComBox);
    // The casts give the braced list a single element type; with mixed pointer types the loop
    // would not compile.
    for (QWidget* message :
         {static_cast<QWidget*>(form.LoadingLabel), static_cast<QWidget*>(form.NoReceiverFound),
          static_cast<QWidget*>(form.DownLoadFirmwateLabel),
          static_cast<QWidget*>(form.SavingLabel),
          static_cast<QWidget*>(form.DownLoadFirmwateProgress)}) {
        // childAt() passes over hidden widgets, so the message has to be up for the result to say
        // anything. show() doesn't change the stacking order, so this can't lift the message above
        // the frame.
        message->show();
        QWidget* top = form.childAt(message->geometry().center());
        ASSERT_NE(top, nullptr);
        // The topmost widget may be a descendant of the frame. At its designed place
        // DownLoadFirmwateLabel has its centre at (279, 233), which is (263, 221) in SetupBox and
        // so falls within GroupBoxPc.
        EXPECT_TRUE(top == form.SetupBox || form.SetupBox->isAncestorOf(top))
            << message->objectName().toStdString() << " is not covered by the frame";
    }
}

// Covered means unseen too: the settings state looks the same whether the
// messages beneath the frame are up or not.
TEST_F(MakeUp, TheFrameHidesTheMessagesBeneathIt) {
    uitest::showSettingsState(form);
    form.LoadingLabel->hide();
    form.NoReceiverFound->hide();
    // grab() paints the window and its children into a pixmap without needing the screen. It is
    // turned into an image because QImage can be compared by content and QPixmap can't.
    const QImage clear = form.grab().toImage();
    form.LoadingLabel->show();
    form.NoReceiverFound->show();
    // A child widget without a filled background lets the siblings beneath it show through, so
    // correct stacking alone is not enough: the frame has to paint its own background for the two
    // pictures to match.
    EXPECT_EQ(form.grab().toImage(), clear);
}

// Where a group box's style puts one of its parts.
QRect groupBoxPart(const QGroupBox* box, QStyle::SubControl part) {
    // Built by hand because QGroupBox keeps its own function for this protected. initFrom() copies
    // only what any widget has, such as rectangle, state and font metrics, so title, alignment and
    // line width are added here. The title matters most, as the style works out the caption's area
    // from it. The result is in the box's own coordinates.
    QStyleOptionGroupBox option;
    option.initFrom(box);
    option.text = box->title();
    option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    option.textAlignment = box->alignment();
    option.lineWidth = 1;
    return box->style()->subControlRect(QStyle::CC_GroupBox, &option, part, box);
}

// The controls of a frame were placed for a frame line through the middle of
// its caption: every control must lie in the frame's contents, below the
// caption and the top line, not across them.
TEST_F(MakeUp, FramesHoldTheirControlsBelowTheirCaptions) {
    uitest::showSettingsState(form);
    // The search goes through all levels, so it finds SetupBox as well as the group boxes inside
    // it.
    for (const QGroupBox* box : form.findChildren<QGroupBox*>()) {
        const QRect contents = groupBoxPart(box, QStyle::SC_GroupBoxContents);
        // Direct children only: y() counts from the immediate parent, so a deeper descendant's
        // value could not be compared with this box's contents.
        for (const QWidget* child : box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (child->isHidden())
                continue;
            // The highest control sets the limit for its box. In SetupBox that is the row with
            // UndoButton and FileButton at y 16, so the contents must start at 16 or above.
            EXPECT_LE(contents.top(), child->y())
                << box->objectName().toStdString() << ": the caption or top line crosses "
                << child->objectName().toStdString();
        }
    }
}

// The port selector must not hide the frame's caption: it lies in the spaces
// after "port:".
TEST_F(MakeUp, PortSelectorLeavesTheFrameCaptionReadable) {
    uitest::showSettingsState(form);
    const QRect label = groupBoxPart(form.SetupBox, QStyle::SC_GroupBoxLabel);
    // The caption's rectangle counts from the frame and the selector's from the window, so the
    // frame's x is added. trimmed() drops the 25 trailing spaces but also the leading one, which
    // is put back because it shifts the text right. With the frame at 16 and the selector at 174,
    // the text must end within 158 pixels of the frame's edge.
    const int captionEnd = form.SetupBox->x() + label.x() +
                           form.SetupBox->fontMetrics().horizontalAdvance(
                               form.SetupBox->title().trimmed().prepend(' '));
    EXPECT_LE(captionEnd, form.ComBox->x()) << "the caption runs under the port selector";
    // The selector may stick out past the caption's end by up to 8 pixels. At its designed place
    // its right edge is 240, so the caption with its spaces must reach at least 232 in the window.
    EXPECT_GE(form.SetupBox->x() + label.right(), form.ComBox->geometry().right() - 8)
        << "the selector is not in the caption's run of spaces";
}

// The family the window's font should come out as: the one the make-up is
// fitted to, which the package depends on; or, in the run with DejaVu Sans as
// the only font, that one.
QString expectedFamily() {
    const char* config = std::getenv("FONTCONFIG_FILE");
    // The pointer is tested first because a std::string can't be made from null, which is what
    // getenv returns when the variable is unset. The text may stand anywhere in the path.
    if (config && std::string(config).find("dejavu-sans-only") != std::string::npos)
        return "DejaVu Sans";
    return "Liberation Sans";
}

// What a control's caption takes of it: the whole control for buttons and
// lists, the caption's own width for labels, check boxes and radio buttons,
// whose designed widths run past their text.
QRect used(const QWidget* w) {
    // Full rectangles would report clashes that nobody sees. RadioButtonA685 covers y 85 to 101
    // and reaches x 264, across CheckBoxYear at (193, 98), yet the two are apart as long as the
    // radio button's own text ends before 193.
    if (qobject_cast<const QLabel*>(w) || qobject_cast<const QCheckBox*>(w) ||
        qobject_cast<const QRadioButton*>(w))
        return QRect(w->pos(), QSize(std::min(w->width(), w->sizeHint().width()), w->height()));
    return w->geometry();
}

// Every control with a caption shows all of it, in the font the window
// really uses, and no caption runs into a neighbour's.
TEST_F(MakeUp, EveryCaptionFitsAndNoControlOverlapsItsNeighbour) {
    uitest::showSettingsState(form);
    form.NoReceiverFound->show();
    form.DownLoadFirmwateLabel->show();
    form.SavingLabel->show();
    EXPECT_EQ(QFontInfo(form.font()).family(), expectedFamily());
    EXPECT_EQ(QFontInfo(form.NoSaveExit->font()).family(), expectedFamily());

    // Counts the controls checked, so that a search that finds nothing can't let the test pass.
    int captioned = 0;
    for (QWidget* w : form.findChildren<QWidget*>()) {
        const std::string name = w->objectName().toStdString();
        if (auto* box = qobject_cast<QGroupBox*>(w)) {
            ++captioned;
            const QRect label = groupBoxPart(box, QStyle::SC_GroupBoxLabel);
            const int text = box->fontMetrics().horizontalAdvance(box->title());
            EXPECT_LE(label.x() + text, box->width()) << name << " clips its caption";
            // The caption's area may be up to 2 pixels lower than the font's line height, so a 13
            // pixel line needs at least 11.
            EXPECT_LE(box->fontMetrics().height(), label.height() + 2) << name;
            continue;
        }
        if (!qobject_cast<QLabel*>(w) && !qobject_cast<QAbstractButton*>(w))
            continue;
        // Qt's own helper widgets have no object name, and isAncestorOf() is false for a widget
        // that lives in a separate window, such as a popup. Neither belongs to the design.
        if (w->objectName().isEmpty() || !form.isAncestorOf(w))
            continue;
        ++captioned;
        EXPECT_LE(w->sizeHint().width(), w->width()) << name << " clips its caption";
        EXPECT_LE(w->fontMetrics().height(), w->height()) << name << " clips its caption";
        // Inside its parent, whatever the font.
        EXPECT_LE(w->x() + w->width(), w->parentWidget()->width()) << name;
        EXPECT_GE(w->x(), 0) << name;
    }
    // The geometry table has 43 controls of these kinds: 12 labels, 8 push buttons, 12 check
    // boxes, 3 radio buttons and 8 group boxes.
    EXPECT_GE(captioned, 40) << "the captioned controls were not found";

    // Siblings within the frame and its group boxes; on the window, the two
    // buttons and the frame (the port selector lies over the frame's caption
    // and the messages under the frame, by design).
    std::vector<QWidget*> parents = {form.SetupBox};
    // findChildren() doesn't return the widget it is called on, so SetupBox is put in the list
    // first.
    for (QGroupBox* box : form.SetupBox->findChildren<QGroupBox*>())
        parents.push_back(box);
    // Starting j after i compares each pair once and never a control with itself. The controls
    // passed in must share a parent, as their rectangles are compared without any conversion.
    // Rectangles that merely touch don't count as intersecting.
    auto checkPairs = [](const std::vector<QWidget*>& controls) {
        for (std::size_t i = 0; i < controls.size(); ++i) {
            for (std::size_t j = i + 1; j < controls.size(); ++j) {
                EXPECT_FALSE(used(controls[i]).intersects(used(controls[j])))
                    << controls[i]->objectName().toStdString() << " overlaps "
                    << controls[j]->objectName().toStdString();
            }
        }
    };
    for (QWidget* parent : parents) {
        std::vector<QWidget*> children;
        for (QWidget* child : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (!child->isHidden() && !child->objectName().isEmpty())
                children.push_back(child);
        }
        SCOPED_TRACE(parent->objectName().toStdString());
        checkPairs(children);
    }
    // These three are siblings on the window, so they can be compared directly.
    checkPairs({form.NoSaveExit, form.ExitSaveButton, form.SetupBox});
}

std::vector<std::string> tabChain(QWidget* from, int count) {
    std::vector<std::string> names;
    QWidget* w = from;
    // The focus chain is a ring, so the walk ends when it has enough names or is back at the
    // start. The step limit ends it even if the chain never returns to the starting widget.
    for (int guard = 0; guard < 500 && static_cast<int>(names.size()) < count; ++guard) {
        // Only the focus policy is read, not whether the control is shown or enabled. That is why
        // hidden controls such as Update appear in the result, and why the tab order can be tested
        // in the loading state.
        if (w->focusPolicy() & Qt::TabFocus)
            names.push_back(w->objectName().toStdString());
        w = w->nextInFocusChain();
        if (w == from)
            break;
    }
    return names;
}

TEST_F(MakeUp, TabOrderFollowsTheDesign) {
    const std::vector<std::string> page = {"DefaultSettingButton",
                                           "BkSettingButton",
                                           "ReceiverNumber",
                                           "LineOneNumber",
                                           "LineTwoNumber",
                                           "CheckBoxCallerPc",
                                           "CheckBoxCallerPrinter",
                                           "CheckBoxCallerAll",
                                           "CheckBoxHb",
                                           "ActiveBuzzer",
                                           "WaitAfter",
                                           "ComboBoxHandShake",
                                           "ComboBoxListenIn",
                                           "AckDelay",
                                           "ComboNbRing",
                                           "RadioButtonZarn",
                                           "RadioButtonA685",
                                           "RadioButtonRad6500",
                                           "CheckBoxYear",
                                           "SgSendDate",
                                           "CheckBoxSescoaSS",
                                           "CheckBox3x2i4x1",
                                           "CheckBoxClearZero",
                                           "CheckBoxCompressEx",
                                           "ResetButton",
                                           "Update",
                                           "UndoButton",
                                           "FileButton"};
    EXPECT_EQ(tabChain(form.DefaultSettingButton, static_cast<int>(page.size())), page);
    // The last name is the first of the page list above, which shows that tabbing leaves the port
    // selector straight into the frame.
    const std::vector<std::string> window = {"NoSaveExit", "ExitSaveButton", "ComBox",
                                             "DefaultSettingButton"};
    EXPECT_EQ(tabChain(form.NoSaveExit, 4), window);
}

// Pictures of the window for a person to look at, in the build folder: the
// loading state, and the settings state showing the second preset.
TEST_F(MakeUp, RendersItsStatesToPictures) {
    const QString folder = QStringLiteral(UI_SHOTS_DIR);
    ASSERT_TRUE(QDir().mkpath(folder));
    // The scale and, where it is not the one the make-up is fitted to, the font.
    QString scale = QString::number(form.devicePixelRatioF());
    if (const QString family = QFontInfo(form.font()).family(); family != "Liberation Sans")
        scale += "-" + QString(family).remove(' ');

    const QPixmap loading = form.grab();
    ASSERT_FALSE(loading.isNull());
    EXPECT_TRUE(loading.save(folder + "/window-loading@" + scale + "x.png"));

    // A slot filled in memory, so the settings page can be pictured without a receiver on any
    // port.
    TReceiverSlot slot{};
    SetSlotDefaults(slot, true, true);
    slot.FirmwareVersion = 0x25;
    form.ComBox->addItem("COM1");
    form.ComBox->setCurrentIndex(0);
    uitest::showSettingsState(form);
    form.MajComPage(slot);
    const QPixmap settings = form.grab();
    ASSERT_FALSE(settings.isNull());
    EXPECT_TRUE(settings.save(folder + "/window-settings@" + scale + "x.png"));

    // The other messages, each in the state that shows it.
    form.SetupBox->hide();
    // The frame covers the messages, so it has to go before one of them can be pictured, and the
    // selector goes with it because it is a child of the window and would otherwise stay.
    form.ComBox->hide();
    form.ExitSaveButton->hide();
    form.NoReceiverFound->show();
    EXPECT_TRUE(form.grab().save(folder + "/window-no-receiver@" + scale + "x.png"));
    form.NoReceiverFound->hide();
    form.NoSaveExit->hide();
    form.SavingLabel->show();
    form.DownLoadFirmwateProgress->show();
    // The bar runs from 0 to 65535, so this draws it about 61 percent full.
    form.DownLoadFirmwateProgress->setValue(40000);
    EXPECT_TRUE(form.grab().save(folder + "/window-saving@" + scale + "x.png"));
}

} // namespace

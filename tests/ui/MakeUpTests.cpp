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
#include <QScreen>
#include <QStyleOption>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

class MakeUp : public ::testing::Test {
protected:
    void SetUp() override { form.show(); }

    QWidget* named(const std::string& name) {
        QWidget* w = uitest::control(form, name);
        EXPECT_NE(w, nullptr) << "no control named " << name;
        return w;
    }

    TWinTovaldrinForm form;
};

TEST_F(MakeUp, StartsInTheLoadingState) {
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
    EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
    for (const Qt::WindowType absent :
         {Qt::WindowSystemMenuHint, Qt::WindowMinimizeButtonHint, Qt::WindowMaximizeButtonHint,
          Qt::WindowCloseButtonHint, Qt::WindowContextHelpButtonHint})
        EXPECT_FALSE(flags & absent) << "flag " << std::hex << int(absent);
    EXPECT_EQ(form.size(), QSize(570, 516));
    EXPECT_NE(form.maximumSize(), form.minimumSize()) << "the window is sizeable";
    if (const QScreen* screen = form.screen()) {
        const QPoint centre = screen->availableGeometry().center();
        EXPECT_LE((form.geometry().center() - centre).manhattanLength(), 40)
            << "the window opens centred on the screen";
    }
}

TEST_F(MakeUp, ControlsHaveTheirParentsAndGeometry) {
    struct Place {
        const char* control;
        const char* parent;
        QRect rect;
    };
    const Place places[] = {
        {"NoSaveExit", "WinTovaldrinForm", {296, 490, 265, 25}},
        {"ExitSaveButton", "WinTovaldrinForm", {16, 490, 265, 25}},
        {"ComBox", "WinTovaldrinForm", {174, 8, 67, 22}},
        {"SetupBox", "WinTovaldrinForm", {16, 12, 545, 465}},
        {"LoadingLabel", "WinTovaldrinForm", {80, 224, 422, 20}},
        {"DownLoadFirmwateProgress", "WinTovaldrinForm", {112, 260, 335, 16}},
        {"FirmwareVersionLabel", "SetupBox", {13, 20, 115, 13}},
        {"FileButton", "SetupBox", {256, 16, 129, 20}},
        {"GroupBoxPc", "SetupBox", {256, 172, 273, 121}},
        {"RadioButtonA685", "GroupBoxPc", {8, 85, 257, 17}},
        {"SgSendDate", "GroupBoxPc", {24, 63, 145, 17}},
        {"CheckBoxYear", "GroupBoxPc", {193, 98, 72, 17}},
        {"ComboNbRing", "GroupBoxMisc", {223, 93, 34, 21}},
        {"LineTwoNumber", "ReceiverId", {168, 72, 34, 21}},
        {"BkSettingButton", "GroupBoxPreset", {8, 45, 209, 20}},
        {"StartHandshakeLabel", "GroupBoxMisc", {8, 21, 100, 13}},
        {"ReceiverNumberLabel", "ReceiverId", {8, 26, 84, 13}},
        {"NoReceiverFound", "WinTovaldrinForm", {120, 224, 325, 20}},
    };
    for (const Place& p : places) {
        QWidget* w = named(p.control);
        ASSERT_NE(w, nullptr);
        if (qobject_cast<QLabel*>(w)) {
            // A label grows to fit its text in a wider stand-in font.
            EXPECT_EQ(w->pos(), p.rect.topLeft()) << p.control;
            EXPECT_EQ(w->height(), p.rect.height()) << p.control;
            EXPECT_GE(w->width(), p.rect.width()) << p.control;
            EXPECT_GE(w->width(), w->sizeHint().width()) << p.control << " clips its text";
        } else {
            EXPECT_EQ(w->geometry(), p.rect) << p.control;
        }
        ASSERT_NE(w->parentWidget(), nullptr);
        EXPECT_EQ(w->parentWidget()->objectName().toStdString(), p.parent) << p.control;
    }
}

TEST_F(MakeUp, CaptionsAreAsDesigned) {
    struct Caption {
        const char* control;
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
        QString text;
        if (auto* box = qobject_cast<QGroupBox*>(w))
            text = box->title();
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            text = button->text();
        else if (auto* label = qobject_cast<QLabel*>(w))
            text = label->text();
        EXPECT_EQ(text.toStdString(), c.text.toStdString()) << c.control;
    }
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
        EXPECT_EQ(w->font().pixelSize(), f.pixelSize) << f.control;
        EXPECT_EQ(w->font().bold(), f.bold) << f.control;
        EXPECT_EQ(QFontInfo(w->font()).pixelSize(), f.pixelSize) << f.control << " as rendered";
    }
    EXPECT_EQ(form.FirmwareVersionLabel->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_EQ(form.palette().color(QPalette::Window), form.palette().color(QPalette::Button));
}

TEST_F(MakeUp, ControlsStartWithTheirDesignedStates) {
    EXPECT_TRUE(form.Update->isHidden());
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
    form.ComBox->addItem("COM3");
    EXPECT_EQ(form.ComBox->view()->sizeHintForRow(0), 16) << "port entries are 16 pixels high";
}

// The frame covers the message labels, and the port selector lies above the
// frame's caption: what a click at a point reaches is the topmost control.
TEST_F(MakeUp, PortSelectorIsAboveTheFrameAndTheFrameAboveTheMessages) {
    uitest::showSettingsState(form);
    form.NoReceiverFound->show(); // left under the frame by a late take-up
    const QPoint selector = form.ComBox->geometry().center();
    EXPECT_EQ(form.childAt(selector), form.ComBox);
    for (QWidget* message :
         {static_cast<QWidget*>(form.LoadingLabel), static_cast<QWidget*>(form.NoReceiverFound),
          static_cast<QWidget*>(form.DownLoadFirmwateLabel),
          static_cast<QWidget*>(form.SavingLabel),
          static_cast<QWidget*>(form.DownLoadFirmwateProgress)}) {
        message->show();
        QWidget* top = form.childAt(message->geometry().center());
        ASSERT_NE(top, nullptr);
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
    const QImage clear = form.grab().toImage();
    form.LoadingLabel->show();
    form.NoReceiverFound->show();
    EXPECT_EQ(form.grab().toImage(), clear);
}

// Where a group box's style puts one of its parts.
QRect groupBoxPart(const QGroupBox* box, QStyle::SubControl part) {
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
    for (const QGroupBox* box : form.findChildren<QGroupBox*>()) {
        const QRect contents = groupBoxPart(box, QStyle::SC_GroupBoxContents);
        for (const QWidget* child : box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (child->isHidden())
                continue;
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
    const int captionEnd = form.SetupBox->x() + label.x() +
                           form.SetupBox->fontMetrics().horizontalAdvance(
                               form.SetupBox->title().trimmed().prepend(' '));
    EXPECT_LE(captionEnd, form.ComBox->x()) << "the caption runs under the port selector";
    EXPECT_GE(form.SetupBox->x() + label.right(), form.ComBox->geometry().right() - 8)
        << "the selector is not in the caption's run of spaces";
}

std::vector<std::string> tabChain(QWidget* from, int count) {
    std::vector<std::string> names;
    QWidget* w = from;
    for (int guard = 0; guard < 500 && static_cast<int>(names.size()) < count; ++guard) {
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
    const std::vector<std::string> window = {"NoSaveExit", "ExitSaveButton", "ComBox",
                                             "DefaultSettingButton"};
    EXPECT_EQ(tabChain(form.NoSaveExit, 4), window);
}

// Pictures of the window for a person to look at, in the build folder: the
// loading state, and the settings state showing the second preset.
TEST_F(MakeUp, RendersItsStatesToPictures) {
    const QString folder = QStringLiteral(UI_SHOTS_DIR);
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString scale = QString::number(form.devicePixelRatioF());

    const QPixmap loading = form.grab();
    ASSERT_FALSE(loading.isNull());
    EXPECT_TRUE(loading.save(folder + "/window-loading@" + scale + "x.png"));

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
    form.ComBox->hide();
    form.ExitSaveButton->hide();
    form.NoReceiverFound->show();
    EXPECT_TRUE(form.grab().save(folder + "/window-no-receiver@" + scale + "x.png"));
    form.NoReceiverFound->hide();
    form.NoSaveExit->hide();
    form.SavingLabel->show();
    form.DownLoadFirmwateProgress->show();
    form.DownLoadFirmwateProgress->setValue(40000);
    EXPECT_TRUE(form.grab().save(folder + "/window-saving@" + scale + "x.png"));
}

} // namespace

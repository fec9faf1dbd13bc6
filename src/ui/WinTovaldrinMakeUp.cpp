// The window's make-up: every control, built in code, with the geometry,
// captions, fonts and initial states of the design. Positions are logical
// pixels at 96 dpi relative to the parent's client area; Qt scales them on
// high-dpi screens. Each control is the member of its name and carries that
// name as its objectName, so that tests and screenshots find it. Which of the
// switched controls show is the window state's (ui/WindowState.h), entered
// once the controls exist.

#include "ui/WinTovaldrinUnit.h"

#include "ui/ScreenFit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyleFactory>
#include <QStyleOptionGroupBox>
#include <QStyledItemDelegate>

#include <algorithm>
#include <type_traits>

namespace {

// The window's font: "MS Sans Serif" 8 points, 11 pixels high. Where the
// system lacks it, an ordinary sans-serif of the same pixel height stands in.
QFont windowFont() {
    QFont::insertSubstitutions("MS Sans Serif",
                               {"Liberation Sans", "Arial", "DejaVu Sans", "Nimbus Sans"});
    QFont font("MS Sans Serif");
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

// The window's font in bold at a pixel height: 13 for 10 points, 16 for 12.
QFont boldFont(const QFont& base, int pixelSize) {
    QFont font = base;
    font.setPixelSize(pixelSize);
    font.setBold(true);
    return font;
}

// The port selector's entries are 16 pixels high.
class TFixedHeightDelegate : public QStyledItemDelegate {
public:
    TFixedHeightDelegate(int height, QObject* parent)
        : QStyledItemDelegate(parent), height_(height) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(height_);
        return size;
    }

private:
    int height_;
};

// The design places the controls of a frame for a frame line that runs
// through the middle of its caption, as the classic group box draws it; a
// style that puts the line below the caption would run it through the first
// row of controls. The group boxes alone therefore take the classic style;
// every other control keeps the application's style. One style object serves
// every window, and lives as long as the application.
QStyle* groupBoxStyle() {
    static QPointer<QStyle> style;
    if (!style) {
        style = QStyleFactory::create("Windows");
        if (style)
            style->setParent(QCoreApplication::instance());
    }
    return style;
}

template <typename T>
T* make(QWidget* parent, const char* name, int left, int top, int width, int height) {
    T* control = new T(parent);
    control->setObjectName(QString::fromLatin1(name));
    control->setGeometry(left, top, width, height);
    return control;
}

template <typename T>
T* make(QWidget* parent, const char* name, int left, int top, int width, int height,
        const QString& caption) {
    T* control = make<T>(parent, name, left, top, width, height);
    if constexpr (std::is_same_v<T, QGroupBox>) {
        control->setTitle(caption);
        if (QStyle* style = groupBoxStyle())
            control->setStyle(style);
    } else {
        control->setText(caption);
    }
    return control;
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

// A control with a caption (label, check box, radio button, button) is as
// wide as its caption needs, and never narrower than designed: the font the
// system has may be wider than the one the widths were made for. It grows to
// the right; where its frame ends first, it moves left as far as needed.
void fitCaptionWidth(QWidget* control) {
    const int needed = control->sizeHint().width();
    if (needed <= control->width())
        return;
    const QWidget* parent = control->parentWidget();
    int right = parent->width();
    if (const auto* box = qobject_cast<const QGroupBox*>(parent))
        right = groupBoxPart(box, QStyle::SC_GroupBoxContents).right() + 1;
    const int left = std::max(0, std::min(control->x(), right - needed));
    control->setGeometry(left, control->y(), needed, control->height());
}

void fitLabelWidth(QLabel* label) {
    fitCaptionWidth(label);
}

// The mouse wheel over a list changes it only when the list has the focus,
// which a click or Tab gives it: a wheel turned to scroll past a list leaves
// it as it was. The wheel then goes on to the list's parents.
class TWheelOnlyWithFocus : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Wheel && !static_cast<QWidget*>(watched)->hasFocus()) {
            event->ignore();
            return true;
        }
        return false;
    }
};

// A pick-only drop-down list: the operator chooses an entry and cannot type.
// The wheel gives it no focus.
QComboBox* makeList(QWidget* parent, const char* name, int left, int top, int width, int height) {
    QComboBox* list = make<QComboBox>(parent, name, left, top, width, height);
    list->setEditable(false);
    list->setFocusPolicy(Qt::StrongFocus);
    list->installEventFilter(new TWheelOnlyWithFocus(list));
    return list;
}

// What a screen reader calls a list: its label's text, without the colon.
void nameAfterLabel(QComboBox* list, QLabel* label) {
    label->setBuddy(list);
    QString name = label->text().trimmed();
    if (name.endsWith(':'))
        name.chop(1);
    list->setAccessibleName(name);
}

} // namespace

void TWinTovaldrinForm::CreateControls() {
    // ---- The window ----
    setWindowTitle("WinTovaldrin Version 1.1.0.");
    // Sizeable, with a title bar but no system menu and no minimise, maximise,
    // close or help button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    QPalette windowPalette = palette();
    windowPalette.setColor(QPalette::Window, windowPalette.color(QPalette::Button));
    setPalette(windowPalette);
    setAutoFillBackground(true);
    const QFont font = windowFont();
    setFont(font);
    const QFont bold10 = boldFont(font, 13);
    const QFont bold12 = boldFont(font, 16);
    // The client area of the 586 x 554 outer size with ordinary decorations.
    resize(570, 516);

    // ---- Controls on the window, in tab order ----
    PortInfo = make<QPlainTextEdit>(this, "PortInfo", 551, 534, 66, 16);
    PortInfo->setReadOnly(true);
    PortInfo->hide();

    NoSaveExit = make<QPushButton>(this, "NoSaveExit", 296, 490, 265, 25, "Exit without saving");
    NoSaveExit->setFont(bold10);

    ExitSaveButton =
        make<QPushButton>(this, "ExitSaveButton", 16, 490, 265, 25, "Save settings and exit");
    ExitSaveButton->setFont(bold10);

    ComBox = makeList(this, "ComBox", 174, 8, 67, 22);
    ComBox->setItemDelegate(new TFixedHeightDelegate(16, ComBox));

    // The port selector lies in the run of spaces after "port:".
    SetupBox = make<QGroupBox>(this, "SetupBox", 16, 12, 545, 465,
                               " Settings for Tovaldrin on port:" + QString(25, QChar(' ')));
    // A group box paints no background of its own: fill it, so that the frame
    // hides the messages beneath it.
    SetupBox->setAutoFillBackground(true);

    // ---- Controls inside SetupBox, in tab order ----
    FirmwareVersionLabel = make<QLabel>(SetupBox, "FirmwareVersionLabel", 13, 20, 115, 13,
                                        " Firmware version .0.1.0 ");
    QPalette red = FirmwareVersionLabel->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    FirmwareVersionLabel->setPalette(red);
    // Wide enough for the longest version the page can show.
    FirmwareVersionLabel->setText(" FirmWare Version 3.3.15 ");
    fitLabelWidth(FirmwareVersionLabel);
    FirmwareVersionLabel->setText(" Firmware version .0.1.0 ");

    GroupBoxPreset = make<QGroupBox>(SetupBox, "GroupBoxPreset", 16, 40, 225, 80, " Presets");
    DefaultSettingButton = make<QPushButton>(GroupBoxPreset, "DefaultSettingButton", 8, 21, 209, 20,
                                             "VASK + WinVASK (Factory) settings");
    BkSettingButton =
        make<QPushButton>(GroupBoxPreset, "BkSettingButton", 8, 45, 209, 20, "Brennick settings");

    ReceiverId = make<QGroupBox>(SetupBox, "ReceiverId", 16, 128, 225, 105, " Receiver ID");
    ReceiverNumberLabel =
        make<QLabel>(ReceiverId, "ReceiverNumberLabel", 8, 26, 84, 13, "Receiver number:");
    Line1NumberLabel =
        make<QLabel>(ReceiverId, "Line1NumberLabel", 8, 50, 70, 13, "Line 1 number:");
    Line2NumberLabel =
        make<QLabel>(ReceiverId, "Line2NumberLabel", 8, 74, 70, 13, "Line 2 number:");
    ReceiverNumber = makeList(ReceiverId, "ReceiverNumber", 168, 24, 34, 21);
    LineOneNumber = makeList(ReceiverId, "LineOneNumber", 168, 48, 34, 21);
    LineTwoNumber = makeList(ReceiverId, "LineTwoNumber", 168, 72, 34, 21);

    CallerIdInfo = make<QGroupBox>(SetupBox, "CallerIdInfo", 16, 240, 225, 105, " Caller ID");
    CheckBoxCallerPc =
        make<QCheckBox>(CallerIdInfo, "CheckBoxCallerPc", 8, 24, 193, 17, "Caller ID to PC");
    CheckBoxCallerPrinter = make<QCheckBox>(CallerIdInfo, "CheckBoxCallerPrinter", 8, 48, 193, 17,
                                            "Caller ID to printer");
    CheckBoxCallerAll = make<QCheckBox>(CallerIdInfo, "CheckBoxCallerAll", 8, 72, 193, 17,
                                        "Caller ID for all events");
    CheckBoxCallerAll->setToolTip("If Not Checked, Only On Bad Transmission");

    GroupBoxOption =
        make<QGroupBox>(SetupBox, "GroupBoxOption", 16, 352, 225, 102, " Receiver options");
    CheckBoxHb = make<QCheckBox>(GroupBoxOption, "CheckBoxHb", 8, 24, 193, 17, "Heartbeat");
    ActiveBuzzer = make<QCheckBox>(GroupBoxOption, "ActiveBuzzer", 8, 48, 193, 17, "Active buzzer");
    WaitAfter = make<QCheckBox>(GroupBoxOption, "WaitAfter", 8, 72, 201, 17,
                                "Wait 5 seconds after off hook");

    GroupBoxMisc = make<QGroupBox>(SetupBox, "GroupBoxMisc", 256, 304, 273, 119, " Misc");
    StartHandshakeLabel =
        make<QLabel>(GroupBoxMisc, "StartHandshakeLabel", 8, 21, 100, 13, "Start handshake with");
    ListenInLabel = make<QLabel>(GroupBoxMisc, "ListenInLabel", 8, 45, 66, 13, "Listen-in code");
    AckDelayLabel = make<QLabel>(GroupBoxMisc, "AckDelayLabel", 8, 69, 93, 13, "Acknowledge delay");
    LabelNbRing = make<QLabel>(GroupBoxMisc, "LabelNbRing", 8, 95, 69, 13, "Number of ring");
    ComboBoxHandShake = makeList(GroupBoxMisc, "ComboBoxHandShake", 160, 21, 97, 21);
    ComboBoxListenIn = makeList(GroupBoxMisc, "ComboBoxListenIn", 160, 45, 97, 21);
    AckDelay = makeList(GroupBoxMisc, "AckDelay", 160, 69, 97, 21);
    ComboNbRing = makeList(GroupBoxMisc, "ComboNbRing", 223, 93, 34, 21);

    // The three radio buttons are exclusive within their group box: selecting
    // one deselects the others. Sur-Gard stands second on screen, with its
    // date-and-time box indented below it.
    GroupBoxPc = make<QGroupBox>(SetupBox, "GroupBoxPc", 256, 172, 273, 121, "Output To PC format");
    RadioButtonZarn = make<QRadioButton>(GroupBoxPc, "RadioButtonZarn", 8, 24, 257, 17, "ZARN ");
    RadioButtonA685 =
        make<QRadioButton>(GroupBoxPc, "RadioButtonA685", 8, 85, 257, 17, "ADEMCO 685");
    RadioButtonRad6500 = make<QRadioButton>(GroupBoxPc, "RadioButtonRad6500", 8, 45, 241, 17,
                                            "Sur-Gard (Radionics 6500)");
    for (QRadioButton* button : {RadioButtonZarn, RadioButtonA685, RadioButtonRad6500})
        button->setAutoExclusive(true);
    CheckBoxYear = make<QCheckBox>(GroupBoxPc, "CheckBoxYear", 193, 98, 72, 17, "Send year ");
    SgSendDate = make<QCheckBox>(GroupBoxPc, "SgSendDate", 24, 63, 145, 17, "Send Date && Time");

    GroupBoxFormat =
        make<QGroupBox>(SetupBox, "GroupBoxFormat", 256, 40, 273, 121, " Formats settings");
    CheckBoxSescoaSS = make<QCheckBox>(GroupBoxFormat, "CheckBoxSescoaSS", 8, 24, 253, 17,
                                       "Sescoa SS instead of 4x2 Check Sum");
    CheckBox3x2i4x1 =
        make<QCheckBox>(GroupBoxFormat, "CheckBox3x2i4x1", 8, 48, 257, 17, "3x2 instead of 4x1");
    CheckBoxClearZero = make<QCheckBox>(GroupBoxFormat, "CheckBoxClearZero", 8, 72, 249, 17,
                                        "Clear zero in accounts");
    CheckBoxCompressEx =
        make<QCheckBox>(GroupBoxFormat, "CheckBoxCompressEx", 8, 96, 249, 17, "Compress Extended");

    ResetButton = make<QPushButton>(SetupBox, "ResetButton", 256, 434, 129, 20, "Reset");
    // Created hidden; nothing in the program shows it.
    Update = make<QPushButton>(SetupBox, "Update", 400, 434, 129, 20, "Update firmware");
    Update->hide();
    UndoButton = make<QPushButton>(SetupBox, "UndoButton", 400, 16, 129, 20, "Undo");
    // Enabled at start-up only when the settings file was read whole.
    FileButton = make<QPushButton>(SetupBox, "FileButton", 256, 16, 129, 20, "Restore Last Setup");
    FileButton->setEnabled(false);

    // ---- The rest of the window: progress bar and message labels ----
    DownLoadFirmwateProgress =
        make<QProgressBar>(this, "DownLoadFirmwateProgress", 112, 260, 335, 16);
    DownLoadFirmwateProgress->setRange(0, 65535);
    DownLoadFirmwateProgress->setValue(0);
    DownLoadFirmwateProgress->setTextVisible(false);

    NoReceiverFound = make<QLabel>(this, "NoReceiverFound", 120, 224, 325, 20,
                                   "No Tovaldrin Found or no port available");
    NoReceiverFound->setFont(bold12);

    LoadingLabel = make<QLabel>(this, "LoadingLabel", 80, 224, 422, 20,
                                "Getting Tovaldrin parameters - One Moment Please");
    LoadingLabel->setFont(bold12);

    DownLoadFirmwateLabel = make<QLabel>(this, "DownLoadFirmwateLabel", 112, 224, 335, 20,
                                         "Download Firmware - One Moment Please");
    DownLoadFirmwateLabel->setFont(bold12);

    SavingLabel = make<QLabel>(this, "SavingLabel", 48, 260, 55, 20, "Saving");
    SavingLabel->setFont(bold12);

    // Names for assistive tools: each list after its label, the port
    // selector as "Port", each frame after its own caption.
    nameAfterLabel(ReceiverNumber, ReceiverNumberLabel);
    nameAfterLabel(LineOneNumber, Line1NumberLabel);
    nameAfterLabel(LineTwoNumber, Line2NumberLabel);
    nameAfterLabel(ComboBoxHandShake, StartHandshakeLabel);
    nameAfterLabel(ComboBoxListenIn, ListenInLabel);
    nameAfterLabel(AckDelay, AckDelayLabel);
    nameAfterLabel(ComboNbRing, LabelNbRing);
    ComBox->setAccessibleName("Port");
    for (QGroupBox* box : findChildren<QGroupBox*>())
        box->setAccessibleName(box->title().trimmed());

    // Return and Enter press the push button that has the focus, as Space
    // does.
    for (QPushButton* button : findChildren<QPushButton*>())
        button->setAutoDefault(true);

    for (QLabel* label : findChildren<QLabel*>())
        fitCaptionWidth(label);
    for (QAbstractButton* button : findChildren<QAbstractButton*>())
        fitCaptionWidth(button);

    // The port selector lies in the run of spaces after "port:", however
    // wide the font draws the caption before it.
    {
        const QRect label = groupBoxPart(SetupBox, QStyle::SC_GroupBoxLabel);
        const int captionEnd =
            SetupBox->x() + label.x() +
            SetupBox->fontMetrics().horizontalAdvance(" Settings for Tovaldrin on port:");
        if (captionEnd + 2 > ComBox->x())
            ComBox->move(captionEnd + 2, ComBox->y());
    }

    // The frame covers the message labels whenever it is visible, and the port
    // selector lies over the frame's caption, above it, so that clicks reach it.
    SetupBox->raise();
    ComBox->raise();

    // Tab order as designed: the window's controls, then the frame's, group by
    // group. The port selector comes before the frame although it lies over it.
    const QList<QWidget*> tabOrder = {
        NoSaveExit,
        ExitSaveButton,
        ComBox,
        DefaultSettingButton,
        BkSettingButton,
        ReceiverNumber,
        LineOneNumber,
        LineTwoNumber,
        CheckBoxCallerPc,
        CheckBoxCallerPrinter,
        CheckBoxCallerAll,
        CheckBoxHb,
        ActiveBuzzer,
        WaitAfter,
        ComboBoxHandShake,
        ComboBoxListenIn,
        AckDelay,
        ComboNbRing,
        RadioButtonZarn,
        RadioButtonA685,
        RadioButtonRad6500,
        CheckBoxYear,
        SgSendDate,
        CheckBoxSescoaSS,
        CheckBox3x2i4x1,
        CheckBoxClearZero,
        CheckBoxCompressEx,
        ResetButton,
        Update,
        UndoButton,
        FileButton,
    };
    QWidget::setTabOrder(PortInfo, tabOrder.front());
    for (qsizetype i = 1; i < tabOrder.size(); ++i)
        QWidget::setTabOrder(tabOrder[i - 1], tabOrder[i]);

    // Centred on the screen; where the screen has less room than the make-up
    // needs (a small screen, or a large scale), smaller, and scrolling.
    ScreenFit = new TScreenFit(this, QSize(570, 516));
    ScreenFit->FitToScreen();
}

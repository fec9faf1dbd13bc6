#pragma once
// The window's states and which of the switched controls each shows: the
// make-up's visibility table as data. TWinTovaldrinForm::EnterState() is the
// one place that shows or hides these controls.

#include <array>
#include <cstddef>
#include <cstdint>

enum class TWindowState : std::uint8_t {
    Loading,          // asking the receivers, for five seconds
    NoReceiver,       // the five seconds are over and nobody answered
    Settings,         // the page of the receiver shown, with its commands
    Saving,           // "Save settings and exit" runs until the window closes
    FirmwareDownload, // the image goes to the receiver
    FirmwareEnding,   // the download is over and its success message is up
};
inline constexpr std::size_t WindowStateCount = 6;

// The controls that the states switch, in the table's column order.
enum class TSwitched : std::uint8_t {
    LoadingLabel,
    NoReceiverFound,
    SetupBox,
    ComBox,
    ExitSaveButton,
    NoSaveExit,
    SavingLabel,
    DownLoadFirmwateLabel,
    DownLoadFirmwateProgress,
};
inline constexpr std::size_t SwitchedCount = 9;

enum class TShown : std::uint8_t {
    Hidden,
    Shown,
    Kept,         // left as it is (a label the settings frame covers)
    WhileLoading, // shown until the five seconds of the loading text are over
};

// One row per state, one column per switched control.
// clang-format off
inline constexpr std::array<std::array<TShown, SwitchedCount>, WindowStateCount> WindowStateTable = {{
    //  Loading            NoReceiver      SetupBox        ComBox          ExitSave        NoSaveExit      Saving          DlLabel         DlProgress
    {TShown::WhileLoading, TShown::Hidden, TShown::Hidden, TShown::Hidden, TShown::Hidden, TShown::Shown, TShown::Hidden, TShown::Hidden, TShown::Hidden},
    {TShown::Hidden, TShown::Shown, TShown::Hidden, TShown::Hidden, TShown::Hidden, TShown::Shown, TShown::Hidden, TShown::Hidden, TShown::Hidden},
    {TShown::WhileLoading, TShown::Kept, TShown::Shown, TShown::Shown, TShown::Shown, TShown::Shown, TShown::Hidden, TShown::Hidden, TShown::Hidden},
    {TShown::Hidden, TShown::Hidden, TShown::Hidden, TShown::Hidden, TShown::Hidden, TShown::Hidden, TShown::Shown, TShown::Hidden, TShown::Shown},
    {TShown::Hidden, TShown::Hidden, TShown::Hidden, TShown::Hidden, TShown::Hidden, TShown::Hidden, TShown::Hidden, TShown::Shown, TShown::Shown},
    {TShown::Hidden, TShown::Hidden, TShown::Hidden, TShown::Hidden, TShown::Hidden, TShown::Hidden, TShown::Hidden, TShown::Hidden, TShown::Hidden},
}};
// clang-format on

inline constexpr TShown Shown(TWindowState state, TSwitched control) {
    return WindowStateTable[static_cast<std::size_t>(state)][static_cast<std::size_t>(control)];
}

// The states in which no command may start: the page and both exit buttons
// are hidden.
inline constexpr bool CommandsHidden(TWindowState state) {
    return Shown(state, TSwitched::SetupBox) == TShown::Hidden &&
           Shown(state, TSwitched::ExitSaveButton) == TShown::Hidden &&
           Shown(state, TSwitched::NoSaveExit) == TShown::Hidden;
}

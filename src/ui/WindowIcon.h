#pragma once
// The window icon: the PNGs the desktop entry installs, compiled in as
// resources. Nothing is read or decoded until a size is asked for, and then
// only that size, through the PNG reader alone: the program starts without
// decoding six images or loading the image-format plugins. On desktops that
// take the icon from the installed theme (through the desktop file name) no
// size is ever asked for.

#include <QIcon>

QIcon WindowIcon();

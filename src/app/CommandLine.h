#pragma once
// The program's command line, read before any Qt application exists, so that
// --help and --version need no display and nothing touches a port before the
// options are known. Qt's own options (-platform, -style, -reverse, ...) are
// accepted here and left for the application to take.

#include <QString>

#include <string>

struct TCommandLine {
    bool Help = false;
    bool HelpAll = false; // --help-all: with Qt's own options
    bool Version = false;
    bool Ports = false;  // list the COM ports and end
    bool NoLink = false; // link no new system port
    // The names as their bytes were given, whatever the locale makes of them.
    std::string Trace; // the wire trace file; empty: none
    std::string Data;  // the data folder in place of XDG_DATA_HOME; empty: none
    QString Error;     // what was not understood; empty when all was

    // argv as main() has it: the program first.
    static TCommandLine Parse(int argc, const char* const argv[]);
    // The text --help prints (--help-all: with Qt's options). Needs a
    // QCoreApplication.
    static QString HelpText(bool withQtOptions = false);
};

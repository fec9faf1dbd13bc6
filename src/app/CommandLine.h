#pragma once
// The program's command line, read before any Qt application exists, so that
// --help and --version need no display and nothing touches a port before the
// options are known. Qt's own options (-platform, -style, -reverse, ...) are
// accepted here and left for the application to take.

#include <QString>
#include <QStringList>

class QCommandLineParser;

struct TCommandLine {
    bool Help = false;
    bool HelpAll = false; // --help-all: with Qt's own options
    bool Version = false;
    bool Ports = false;  // list the COM ports and end
    bool NoLink = false; // link no new system port
    QString Trace;       // the wire trace file; empty: none
    QString Data;        // the data folder in place of XDG_DATA_HOME; empty: none
    QString Error;       // what was not understood; empty when all was

    // arguments as in QCoreApplication::arguments(): the program first.
    static TCommandLine Parse(const QStringList& arguments);
    // The text --help prints (--help-all: with Qt's options). Needs a
    // QCoreApplication.
    static QString HelpText(bool withQtOptions = false);
};

// The program entry: read the command line, then initialise the application,
// create the one window, run until it closes.

#include "app/CommandLine.h"
#include "app/OneCopy.h"
#include "link/ComNames.h"
#include "link/PortList.h"
#include "link/WireTrace.h"
#include "model/DriveC.h"
#include "ui/EndSignals.h"
#include "ui/WinTovaldrinUnit.h"
#include "ui/WindowIcon.h"

#include <QApplication>
#include <QFile>

#include <cstdio>

namespace {

QStringList argumentList(int argc, char* argv[]) {
    QStringList list;
    for (int i = 0; i < argc; ++i)
        list << QString::fromLocal8Bit(argv[i]);
    return list;
}

// --help, --version and --ports: no window, no display.
int runWithoutWindow(const TCommandLine& line, int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (line.Help) {
        std::fputs(qPrintable(TCommandLine::HelpText(line.HelpAll)), stdout);
        return 0;
    }
    if (line.Version) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                    qPrintable(QCoreApplication::applicationVersion()));
        return 0;
    }
    if (ComNames::AutoLinking())
        ComNames::LinkNewSystemPorts();
    std::printf("COM links in %s\n", qPrintable(ComNames::LinksFolder()));
    std::fputs(qPrintable(PortList::Format(PortList::Read())), stdout);
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication::setApplicationName(QStringLiteral("WinTovaldrin"));
    QCoreApplication::setApplicationVersion(QStringLiteral(WINTOVALDRIN_VERSION));
    const TCommandLine line = TCommandLine::Parse(argumentList(argc, argv));
    if (!line.Error.isEmpty()) {
        std::fprintf(stderr, "WinTovaldrin: %s\nTry 'WinTovaldrin --help'.\n",
                     qPrintable(line.Error));
        return 2;
    }
    // In place of XDG_DATA_HOME, before anything looks the data folder up.
    if (!line.Data.isEmpty())
        SetDataHome(QFile::encodeName(line.Data).toStdString());
    if (line.NoLink)
        ComNames::SetAutoLinking(false);
    if (line.Help || line.Version || line.Ports)
        return runWithoutWindow(line, argc, argv);

    // One copy per data folder, settled before the trace, the settings file
    // and any port.
    if (!OneCopy::TakeDataFolder(argc, argv))
        return OneCopy::AnotherCopyRuns;

    if (!line.Trace.isEmpty()) {
        QString why;
        if (!WireTrace::Start(line.Trace, &why)) {
            std::fprintf(stderr, "WinTovaldrin: cannot write the trace %s: %s\n",
                         qPrintable(line.Trace), qPrintable(why));
            return 2;
        }
    }
    WireTrace::StartFromEnvironment();

    QApplication app(argc, argv);
    // Ties the window to its desktop entry (taskbar icon and name).
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.wintovaldrin.WinTovaldrin"));
    QApplication::setWindowIcon(WindowIcon());
    int result = 0;
    {
        // SIGTERM, SIGINT and SIGHUP end the program as the window decides: after
        // the work under way, through the window's own close. Taken from before
        // the window's creation, so that none ends the program in its middle.
        TEndSignals endSignals;
        TWinTovaldrinForm WinTovaldrinForm;
        WinTovaldrinForm.TakeEndSignals(&endSignals);
        WinTovaldrinForm.show();
        result = app.exec();
    }
    WireTrace::Stop();
    return result;
}

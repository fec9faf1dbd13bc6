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

#include <csignal>
#include <cstdio>
#include <string>

namespace {

// A reader that goes away (of a trace on a pipe, of standard error) makes a
// write fail with EPIPE instead of ending the program in the middle of a
// transfer.
void ignoreBrokenPipe() {
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

// The wire trace of --trace, else of WINTOVALDRIN_TRACE, by the same rules:
// a name refused ends the program before any port is opened.
bool startTrace(const std::string& option) {
    const std::string path = option.empty() ? WireTrace::EnvironmentPath() : option;
    std::string why;
    if (path.empty() || WireTrace::Start(path, &why))
        return true;
    std::fprintf(stderr, "WinTovaldrin: cannot write the trace %s%s: %s\n", path.c_str(),
                 option.empty() ? " (WINTOVALDRIN_TRACE)" : "", why.c_str());
    return false;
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
    ignoreBrokenPipe();
    QCoreApplication::setApplicationName(QStringLiteral("WinTovaldrin"));
    QCoreApplication::setApplicationVersion(QStringLiteral(WINTOVALDRIN_VERSION));
    const TCommandLine line = TCommandLine::Parse(argc, argv);
    if (!line.Error.isEmpty()) {
        std::fprintf(stderr, "WinTovaldrin: %s\nTry 'WinTovaldrin --help'.\n",
                     qPrintable(line.Error));
        return 2;
    }
    // In place of XDG_DATA_HOME, before anything looks the data folder up.
    if (!line.Data.empty())
        SetDataHome(line.Data);
    if (line.NoLink)
        ComNames::SetAutoLinking(false);
    if (line.Help || line.Version || line.Ports)
        return runWithoutWindow(line, argc, argv);

    // One copy per data folder, settled before the trace, the settings file
    // and any port.
    if (!OneCopy::TakeDataFolder(argc, argv))
        return OneCopy::AnotherCopyRuns;

    if (!startTrace(line.Trace))
        return 2;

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

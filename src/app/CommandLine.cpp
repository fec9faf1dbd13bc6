#include "app/CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

namespace {

const QCommandLineOption TraceOption(
    QStringList{"trace"},
    "Write a wire trace to <file>: every chunk read and every write on each COM port, with the "
    "time, the bytes in hexadecimal and what they are; also the opens, failed opens and speed "
    "changes. '-' is standard output. A new file is made; an existing one is written over only "
    "when it is yours and empty or an earlier trace; a FIFO must have its reader. Anything else "
    "(a symbolic link, a folder, a device, another file) is refused, and the program ends. The "
    "trace stops at 256 MiB (WINTOVALDRIN_TRACE_LIMIT) or when a write fails; the work goes "
    "on. WINTOVALDRIN_TRACE=<file> does the same.",
    "file");
const QCommandLineOption PortsOption(
    QStringList{"ports"},
    "List COM1 to COM16 with their link, device, /dev/serial/by-id name and state (free, busy, "
    "permission denied, missing), then end. New serial ports are linked first, as at a start.");
const QCommandLineOption NoLinkOption(QStringList{"no-link"},
                                      "Link no new serial port to a COM number (as "
                                      "WINTOVALDRIN_NO_AUTOLINK=1).");
const QCommandLineOption DataOption(
    QStringList{"data"},
    "Use <dir> in place of XDG_DATA_HOME: the settings file and the COM links are kept in "
    "<dir>/WinTovaldrin.",
    "dir");

// Qt's own options, which the application takes from the command line itself:
// accepted here, and not shown in the help text.
const char* const QtValueOptions[] = {
    "platform",    "platformpluginpath", "platformtheme", "plugin",  "qwindowgeometry",
    "qwindowicon", "qwindowtitle",       "session",       "style",   "stylesheet",
    "display",     "geometry",           "qmljsdebugger", "dialogs", "fontengine"};
const char* const QtFlagOptions[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

void describe(QCommandLineParser& parser) {
    // Single-dash words are Qt's options (-platform offscreen); ours work with
    // one dash or two.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        "Configures up to sixteen telephone alarm receivers connected over RS-232 (COM1 to "
        "COM16). Without options the window opens and asks every COM port for its receiver's "
        "settings.\nQt's own options, such as -platform and -style, work as in every Qt "
        "program.");
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(TraceOption);
    parser.addOption(PortsOption);
    parser.addOption(NoLinkOption);
    parser.addOption(DataOption);
    for (const char* name : QtValueOptions) {
        QCommandLineOption o(QString::fromLatin1(name), QString(), "value");
        o.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(o);
    }
    for (const char* name : QtFlagOptions) {
        QCommandLineOption o(QString::fromLatin1(name));
        o.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(o);
    }
}

// An argument as text that keeps every byte: UTF-8 as it is, and each byte
// that is not part of a UTF-8 character as the lone surrogate U+DC80 + byte,
// which no UTF-8 text gives. toBytes undoes it. So a file name in another
// encoding names the same file after the parse.
QString fromBytes(const char* argument) {
    QString text;
    const auto* b = reinterpret_cast<const unsigned char*>(argument);
    while (*b) {
        // The length and smallest value of a character led by b[0].
        const int length = b[0] < 0x80                    ? 1
                           : b[0] >= 0xC2 && b[0] <= 0xDF ? 2
                           : b[0] >= 0xE0 && b[0] <= 0xEF ? 3
                           : b[0] >= 0xF0 && b[0] <= 0xF4 ? 4
                                                          : 0;
        char32_t c = length == 1 ? b[0] : b[0] & (0x7F >> length);
        int i = 1;
        for (; i < length && (b[i] & 0xC0) == 0x80; ++i)
            c = c << 6 | (b[i] & 0x3F);
        const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (length == 0 || i < length || c < smallest[length] || c > 0x10FFFF ||
            (c >= 0xD800 && c <= 0xDFFF)) {
            text += QChar(char16_t(0xDC00 + b[0]));
            ++b;
            continue;
        }
        text += QString::fromUcs4(&c, 1);
        b += length;
    }
    return text;
}

std::string toBytes(const QString& text) {
    std::string bytes;
    for (qsizetype i = 0; i < text.size();) {
        const char16_t u = text[i].unicode();
        if (u >= 0xDC80 && u <= 0xDCFF) {
            bytes += static_cast<char>(u - 0xDC00);
            ++i;
            continue;
        }
        const qsizetype n = QChar::isHighSurrogate(u) && i + 1 < text.size() &&
                                    QChar::isLowSurrogate(text[i + 1].unicode())
                                ? 2
                                : 1;
        bytes += text.mid(i, n).toUtf8().toStdString();
        i += n;
    }
    return bytes;
}

} // namespace

TCommandLine TCommandLine::Parse(int argc, const char* const argv[]) {
    TCommandLine c;
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << fromBytes(argv[i]);
    QCommandLineParser parser;
    describe(parser);
    if (!parser.parse(arguments)) {
        c.Error = parser.errorText();
        return c;
    }
    if (!parser.positionalArguments().isEmpty()) {
        c.Error =
            QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().first());
        return c;
    }
    c.HelpAll = parser.isSet("help-all");
    c.Help = parser.isSet("help") || c.HelpAll;
    c.Version = parser.isSet("version");
    c.Ports = parser.isSet(PortsOption);
    c.NoLink = parser.isSet(NoLinkOption);
    c.Trace = toBytes(parser.value(TraceOption));
    c.Data = toBytes(parser.value(DataOption));
    if (parser.isSet(TraceOption) && c.Trace.empty())
        c.Error = QStringLiteral("--trace wants a file name.");
    else if (parser.isSet(DataOption) && c.Data.empty())
        c.Error = QStringLiteral("--data wants a folder.");
    return c;
}

QString TCommandLine::HelpText(bool withQtOptions) {
    QCommandLineParser parser;
    describe(parser);
    QString text = parser.helpText();
    // The usage line names the program, not the path it was started by.
    const qsizetype end = text.indexOf('\n');
    text.replace(0, end, QStringLiteral("Usage: WinTovaldrin [options]"));
    if (withQtOptions) {
        text += QStringLiteral("\nQt's options (see the Qt documentation):\n");
        for (const char* name : QtValueOptions)
            text += QStringLiteral("  -%1 <value>\n").arg(QLatin1String(name));
        for (const char* name : QtFlagOptions)
            text += QStringLiteral("  -%1\n").arg(QLatin1String(name));
    }
    return text;
}

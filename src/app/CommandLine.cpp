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
        // A character's length by its first byte, and the least value of
        // each length (less is an overlong form, which UTF-8 forbids).
        const int length = b[0] < 0x80             ? 1
                           : (b[0] & 0xE0) == 0xC0 ? 2
                           : (b[0] & 0xF0) == 0xE0 ? 3
                           : (b[0] & 0xF8) == 0xF0 ? 4
                                                   : 0;
        const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        char32_t c = length == 1 ? b[0] : b[0] & (0x7F >> length);
        int i = 1;
        for (; i < length && (b[i] & 0xC0) == 0x80; ++i)
            c = c << 6 | (b[i] & 0x3F);
        if (length == 0 || i < length || c < least[length] || c > 0x10FFFF ||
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
    qsizetype run = 0; // where the text not yet turned into bytes begins
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A byte kept is a lone low surrogate; one after a high surrogate
        // is the second half of a character beyond U+FFFF.
        const char16_t u = text[i].unicode();
        if (u < 0xDC80 || u > 0xDCFF || (i > 0 && text[i - 1].isHighSurrogate()))
            continue;
        bytes += text.sliced(run, i - run).toUtf8().toStdString();
        bytes += static_cast<char>(u - 0xDC00);
        run = i + 1;
    }
    return bytes + text.sliced(run).toUtf8().toStdString();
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

#include "link/ComNames.h"

#include "link/ComPortError.h"
#include "model/DriveC.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QSerialPortInfo>

#include <cstdlib>
#include <map>
#include <set>
#include <system_error>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace ComNames {

namespace {

bool& autoLinking() {
    static bool on = [] {
        const char* off = std::getenv("WINTOVALDRIN_NO_AUTOLINK");
        return !(off && *off && QByteArray(off) != "0");
    }();
    return on;
}

// The COM number of a link name "COMn" with n from 1 to 16, else 0.
int comNumber(const QString& name) {
    if (!name.startsWith("COM"))
        return 0;
    bool ok = false;
    const int n = name.mid(3).toInt(&ok);
    return ok && n >= 1 && n <= 16 && name == QStringLiteral("COM%1").arg(n) ? n : 0;
}

namespace fs = std::filesystem;

QString fromNative(const fs::path& path) {
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

// Links present in the folder, by COM number. (The folder is read by its
// bytes: its name need not be UTF-8, the names of the links are.)
std::map<int, fs::path> links(const fs::path& folder) {
    std::map<int, fs::path> result;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code lec;
        const int n = comNumber(QString::fromStdString(it->path().filename().string()));
        if (n != 0 && it->is_symlink(lec))
            result.emplace(n, it->path());
    }
    return result;
}

// The device a link or device path finally leads to; empty when it leads
// to nothing that exists.
QString resolved(const fs::path& path) {
    std::error_code ec;
    const fs::path target = fs::canonical(path, ec);
    return ec ? QString() : fromNative(target);
}

// The stable name of a device: its /dev/serial/by-id link where it has one.
QString stablePath(const QString& device) {
    const QDir byId("/dev/serial/by-id");
    const QString canonical = QFileInfo(device).canonicalFilePath();
    const auto entries = byId.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    for (const QFileInfo& info : entries) {
        if (info.canonicalFilePath() == canonical)
            return info.absoluteFilePath();
    }
    return device;
}

} // namespace

fs::path LinksFolderPath() {
    return ProgramDataFolder() / "ports";
}

QString LinksFolder() {
    return fromNative(LinksFolderPath());
}

QString DevicePath(const QString& comName) {
#ifdef _WIN32
    return comName;
#else
    const fs::path link = LinksFolderPath() / comName.toStdString();
    const QString device = resolved(link);
    return device.isEmpty() ? fromNative(link) : device;
#endif
}

void SetAutoLinking(bool on) {
    autoLinking() = on;
}
bool AutoLinking() {
    return autoLinking();
}

void LinkNewPorts(const QStringList& devices) {
#ifndef _WIN32
    const fs::path folder = LinksFolderPath();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!fs::is_directory(folder, ec))
        return;
    auto present = links(folder);
    std::set<QString> reached;
    for (const auto& [n, link] : present) {
        const QString target = resolved(link);
        if (!target.isEmpty())
            reached.insert(target);
    }
    for (const QString& device : devices) {
        const QString canonical = QFileInfo(device).canonicalFilePath();
        if (canonical.isEmpty() || reached.count(canonical))
            continue;
        // The lowest number that no link holds, even a link whose device is
        // missing today: its number stays taken.
        int free = 1;
        while (free <= 16 && present.count(free))
            ++free;
        if (free > 16)
            return;
        const fs::path link = folder / QStringLiteral("COM%1").arg(free).toStdString();
        std::error_code lec;
        fs::create_symlink(QFile::encodeName(stablePath(device)).toStdString(), link, lec);
        if (!lec) {
            present.emplace(free, link);
            reached.insert(canonical);
        }
    }
#else
    Q_UNUSED(devices);
#endif
}

void LinkNewSystemPorts() {
#ifndef _WIN32
    // A COM number, once given, is kept: with all sixteen linked there is no
    // number left to give, and the system's list (15 to 20 ms to read) is
    // not needed.
    if (links(LinksFolderPath()).size() >= 16)
        return;
#endif
    QStringList devices;
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& port : ports)
        devices << port.systemLocation();
    LinkNewPorts(devices);
}

QStringList EnumeratePorts() {
    QStringList names;
#ifdef _WIN32
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& port : ports)
        names << port.portName();
#else
    if (autoLinking())
        LinkNewSystemPorts();
    const fs::path folder = LinksFolderPath();
    std::error_code ec;
    const auto status = fs::status(folder, ec);
    if (!fs::exists(status))
        return names;
    if (!fs::is_directory(status) || ::access(folder.c_str(), R_OK | X_OK) != 0)
        throw TComPortError(
            QObject::tr("The list of serial ports cannot be read: %1 is not readable.")
                .arg(fromNative(folder))
                .toStdString());
    for (const auto& [n, link] : links(folder)) {
        if (fs::exists(link, ec)) // follows the link
            names << QStringLiteral("COM%1").arg(n);
    }
#endif
    return names;
}

} // namespace ComNames

#include "link/ComNames.h"

#include "link/ComPort.h"
#include "model/DriveC.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>

#include <cstdlib>
#include <map>
#include <set>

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

// Links present in the folder, by COM number.
std::map<int, QFileInfo> links(const QDir& folder) {
    std::map<int, QFileInfo> result;
    const auto entries = folder.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    for (const QFileInfo& info : entries) {
        const int n = comNumber(info.fileName());
        if (n != 0 && info.isSymLink())
            result.emplace(n, info);
    }
    return result;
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

QString LinksFolder() {
    return QString::fromStdString((ProgramDataFolder() / "ports").string());
}

QString DevicePath(const QString& comName) {
#ifdef _WIN32
    return comName;
#else
    return LinksFolder() + "/" + comName;
#endif
}

void SetAutoLinking(bool on) { autoLinking() = on; }
bool AutoLinking() { return autoLinking(); }

void LinkNewPorts(const QStringList& devices) {
#ifndef _WIN32
    QDir folder(LinksFolder());
    if (!folder.exists() && !QDir().mkpath(folder.path()))
        return;
    auto present = links(folder);
    std::set<QString> reached;
    for (const auto& [n, info] : present) {
        const QString target = info.canonicalFilePath();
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
        const QString link = folder.filePath(QStringLiteral("COM%1").arg(free));
        if (QFile::link(stablePath(device), link)) {
            present.emplace(free, QFileInfo(link));
            reached.insert(canonical);
        }
    }
#else
    Q_UNUSED(devices);
#endif
}

void LinkNewSystemPorts() {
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
    QDir folder(LinksFolder());
    const QFileInfo folderInfo(folder.path());
    if (!folderInfo.exists())
        return names;
    if (!folderInfo.isDir() || !folderInfo.isReadable() || !folderInfo.isExecutable())
        throw TComPortError(QObject::tr("The list of serial ports cannot be read: %1 is not readable.")
                                .arg(folder.path())
                                .toStdString());
    for (const auto& [n, info] : links(folder)) {
        if (QFileInfo::exists(info.absoluteFilePath())) // follows the link
            names << QStringLiteral("COM%1").arg(n);
    }
#endif
    return names;
}

} // namespace ComNames

/*
 * Looks up the names COM1 to COM16 in the links folder and reports where each one leads and
 * whether its device could be opened now. Read follows each link and, where it ends at an existing
 * device, adds the by-id name and asks DeviceState; Format only lays out the finished entries.
 * DeviceState stops at the first obstacle it meets: the path, the file type, the open, the flock,
 * then the lock file. Failures become state texts, so one bad link doesn't end the list.
 */
#include "link/PortList.h"

#include "link/ComNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace PortList {

namespace {

#ifndef _WIN32
QString groupName(gid_t gid) {
    if (const group* g = ::getgrgid(gid))
        return QString::fromLocal8Bit(g->gr_name);
    return QString::number(gid);
}

QString ownerName(uid_t uid) {
    if (const passwd* p = ::getpwuid(uid))
        return QString::fromLocal8Bit(p->pw_name);
    return QString::number(uid);
}

// The process that holds the device's lock file in /run/lock, the one that
// serial programs (and this one) take; 0 when none holds it.
long lockHolder(const QString& device) {
    QString name = device;
    if (name.startsWith("/dev/"))
        name.remove(0, 5);
    // Slashes left after the prefix can't stand in a file name: /dev/ttyUSB0 gives LCK..ttyUSB0,
    // and /dev/pts/3 gives LCK..pts_3.
    name.replace('/', '_');
    QFile lock("/run/lock/LCK.." + name);
    if (!lock.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    // The file holds the number as text, perhaps padded with blanks. Unreadable text or our own
    // process counts as no holder.
    const long pid = lock.readLine(32).trimmed().toLong(&ok);
    if (!ok || pid <= 0 || pid == ::getpid())
        return 0;
    // Signal 0 sends nothing and only tests that the process exists. EPERM means it exists under
    // another user, so it still holds the lock; a file left by a dead process counts for nothing.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM ? pid : 0;
}
#endif

QString byIdName(const QString& device) {
    const QDir byId("/dev/serial/by-id");
    // Links to character devices are listed under System; Files alone would leave them out.
    const auto entries = byId.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    for (const QFileInfo& info : entries) {
        // Matches only if the caller passes a canonical path, as Read does.
        if (info.canonicalFilePath() == device)
            return info.fileName();
    }
    return {};
}

} // namespace

QString DeviceState(const QString& device) {
#ifdef _WIN32
    Q_UNUSED(device);
    return QStringLiteral("unknown");
#else
    const QByteArray path = QFile::encodeName(device);
    struct stat st {};
    if (::stat(path.constData(), &st) != 0)
        return QStringLiteral("missing");
    if (!S_ISCHR(st.st_mode))
        return QStringLiteral("not a serial device");
    // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the port from
    // becoming our controlling terminal.
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        switch (error) {
        case EACCES:
        case EPERM:
            // The open asks for reading and writing, so the group helps only with both bits: mode
            // 0660 names the group, 0640 or 0600 the owner.
            if ((st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP))
                return QStringLiteral("permission denied (group %1 grants it)")
                    .arg(groupName(st.st_gid));
            return QStringLiteral("permission denied (only %1 may open it)")
                .arg(ownerName(st.st_uid));
        case EBUSY:
            return QStringLiteral("busy (another program holds it)");
        case ENOENT:
        case ENXIO:
        case ENODEV:
            return QStringLiteral("missing");
        default:
            return QStringLiteral("cannot be opened (%1)")
                .arg(QString::fromLocal8Bit(std::strerror(error)));
        }
    }
    // errno is read here, before close can change it. Closing the descriptor also gives up a lock
    // just taken.
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    if (locked)
        return QStringLiteral("busy (another program holds it)");
    // A program may keep only a lock file and no flock, so a successful flock doesn't settle it.
    if (const long pid = lockHolder(device))
        return QStringLiteral("busy (process %1 holds its lock file)").arg(pid);
    return QStringLiteral("free");
#endif
}

QList<TPortEntry> Read() {
    QList<TPortEntry> entries;
    // The folder by its own bytes, which need not be UTF-8.
    const std::filesystem::path folder = ComNames::LinksFolderPath();
    for (int n = 1; n <= 16; ++n) {
        TPortEntry e;
        e.Com = QStringLiteral("COM%1").arg(n);
        const std::filesystem::path link = folder / e.Com.toStdString();
        std::error_code ec;
        const auto target = std::filesystem::read_symlink(link, ec);
        // Also taken when the name exists but isn't a symbolic link.
        if (ec) {
            e.State = QStringLiteral("not linked");
            entries << e;
            continue;
        }
        e.Target = QFile::decodeName(QByteArray::fromStdString(target.string()));
        // Fails when the link dangles, as after an adapter is unplugged: Target stays filled,
        // Device is empty and the state is "missing".
        const auto device = std::filesystem::canonical(link, ec);
        e.Device = ec ? QString() : QFile::decodeName(QByteArray::fromStdString(device.string()));
        if (e.Device.isEmpty()) {
            e.State = QStringLiteral("missing");
        } else {
            e.ById = byIdName(e.Device);
            e.State = DeviceState(e.Device);
        }
        entries << e;
    }
    return entries;
}

QString Format(const QList<TPortEntry>& entries) {
    const QStringList heads{"COM", "link", "device", "by-id", "state"};
    QList<QStringList> rows{heads};
    for (const TPortEntry& e : entries) {
        const auto shown = [](const QString& s) { return s.isEmpty() ? QStringLiteral("-") : s; };
        rows << QStringList{e.Com, shown(e.Target), shown(e.Device), shown(e.ById), e.State};
    }
    QList<qsizetype> widths(heads.size(), 0);
    for (const QStringList& row : rows)
        for (qsizetype i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    QString out;
    for (const QStringList& row : rows) {
        QString line;
        // Two blanks part the columns: with COM16 the widest, the first takes 7 characters. The
        // last cell isn't padded, so lines have no trailing blanks.
        for (qsizetype i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? row[i].leftJustified(widths[i] + 2) : row[i];
        out += line + '\n';
    }
    return out;
}

} // namespace PortList

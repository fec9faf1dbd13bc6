#include "app/OneCopy.h"

#include "model/DataFolderLock.h"
#include "model/DriveC.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace OneCopy {

namespace {

// While the refused copy shows its message: Qt's own messages are not this
// copy's business, and a display that cannot be had (Qt then ends the program
// with a fatal message) ends it with the refusal's status, its line on
// standard error already said.
void quietMessages(QtMsgType type, const QMessageLogContext&, const QString&) {
    if (type == QtFatalMsg)
        std::_Exit(AnotherCopyRuns);
}

// What the refused copy says: the news, then what to do. pid: the copy that
// holds the folder, 0 when not known.
QString anotherCopyNews(const QString& dataFolder, long long pid) {
    const QString who = pid > 0 ? QObject::tr("Another copy of WinTovaldrin (process %1)").arg(pid)
                                : QObject::tr("Another copy of WinTovaldrin");
    return QObject::tr("%1 is already running on the data folder %2.").arg(who, dataFolder);
}

QString anotherCopyAdvice() {
    return QObject::tr("This copy opens no port, changes nothing and ends. Go on in the window of "
                       "the copy that runs, or close it and start this one again. To work on "
                       "other receivers at the same time, start this copy with --data and "
                       "another folder.");
}

void showRefusal(int& argc, char** argv, const QString& news, const QString& advice) {
    qInstallMessageHandler(quietMessages);
    QApplication app(argc, argv);
    QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(), news,
                    QMessageBox::Ok);
    box.setInformativeText(advice);
    box.exec();
}

} // namespace

bool TakeDataFolder(int& argc, char** argv) {
    // Held until the process ends; the system lets it go then.
    static std::unique_ptr<TDataFolderLock> lock;
    const auto file = DataFolderLockPath();
    lock = std::make_unique<TDataFolderLock>(file);
    switch (lock->State()) {
    case TDataFolderLock::TState::Taken:
        return true;
    case TDataFolderLock::TState::Untried:
        std::fprintf(stderr,
                     "WinTovaldrin: the data folder cannot be locked (%s); a second copy on it "
                     "would not be stopped.\n",
                     lock->Error().c_str());
        return true;
    case TDataFolderLock::TState::Held:
        break;
    }
    const QString folder = QDir::toNativeSeparators(QFileInfo(file.parent_path()).filePath());
    const QString news = anotherCopyNews(folder, lock->HolderPid());
    const QString advice = anotherCopyAdvice();
    std::fprintf(stderr, "WinTovaldrin: %s %s\n", qPrintable(news), qPrintable(advice));
    std::fflush(stderr);
    showRefusal(argc, argv, news, advice);
    return false;
}

} // namespace OneCopy

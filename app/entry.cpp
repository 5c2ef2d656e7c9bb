#include "app/entry.h"

#include "app/controller.h"
#include "app/crashhandler.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLocalSocket>
#include <QMessageBox>
#include <QStandardPaths>
#include <QThread>

#include <cstdio>
#include <memory>
#include <unistd.h>

int CEntry::main(int argc, char** argv)
{
    // Nothing here draws with OpenGL; without this the first window loads the GL driver, which
    // is most of the time it takes to show.
    QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
    QApplication app(argc, argv);
    const bool systemTray = hasSystemTrayFlag(QCoreApplication::arguments());
    const QString channel = channelPath(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    // Without a private runtime folder there is no channel: a shared one could be taken by others.
    if (!channel.isEmpty() && otherInstanceAnswers(channel))
        return 0;

    // The first text measured loads the font database (the font configuration and every font's
    // description), which takes about as long as building the window; a helper loads it meanwhile.
    // Qt's font database takes a lock of its own, so the window's first measurement just waits.
    std::unique_ptr<QThread> fonts(QThread::create([] { QFontDatabase().families(); }));
    fonts->start();
    CCrashHandler::install(CController::getPath(PATH_TEMP_DIR));
    refreashStyleSheet(true);
    CController::instance()->init(systemTray);
    fonts->wait();
    // Opened after init, so a second start during start-up runs as a further instance.
    if (!channel.isEmpty())
        CController::instance()->startLocalServer(channel);
    const int result = app.exec();
    CController::releaseInstance();
    // A worker still inside a library call at exit is never destroyed: end without waiting.
    if (CController::hasLeftBehindWorkers()) {
        std::fflush(nullptr);
        ::_exit(result);
    }
    return result;
}

bool CEntry::hasSystemTrayFlag(const QStringList& arguments)
{
    return arguments.contains(QStringLiteral("--systemTray"), Qt::CaseInsensitive);
}

QString CEntry::channelPath(const QString& name)
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        return QString();
    return QDir::cleanPath(runtime + QLatin1Char('/') + name);
}

bool CEntry::otherInstanceAnswers(const QString& channel, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(channel, QIODevice::ReadWrite);
    return socket.waitForConnected(timeoutMs);
}

void CEntry::refreashStyleSheet(bool fromFile)
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app)
        return;
    QString sheet;
    if (fromFile) {
        const QString cssDir = CController::getPath(PATH_CSS_DIR);
        QDir::addSearchPath(QStringLiteral("images"), QDir::cleanPath(cssDir + QLatin1String("/image/")));
        QFile file(QDir::cleanPath(cssDir + QLatin1String("/dark.css")));
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            const int nul = bytes.indexOf('\0');
            sheet = QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
        }
    } else {
        sheet = app->styleSheet();
    }
    if (!sheet.isEmpty()) {
        qDebug() << "**refreashStyleSheet(" << fromFile << ")";
        app->setStyleSheet(sheet);
        return;
    }
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Refreash Style Sheet"),
                    QStringLiteral("Style sheet is empty!"), QMessageBox::Abort, nullptr);
    box.exec();
}

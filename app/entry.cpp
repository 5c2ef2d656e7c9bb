#include "app/entry.h"

#include "app/controller.h"
#include "app/crashhandler.h"
#include "app/singleinstance.h"
#include "app/termsignals.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QStandardPaths>

#include <cstdio>
#include <thread>
#include <unistd.h>

#ifdef TESSARO_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

int CEntry::main(int argc, char** argv)
{
    // First of all: a logout or Ctrl+C from here on ends the program cleanly, never by the signal.
    CTermSignals::installEarly();
    // Nothing here draws with OpenGL; without this the first window loads the GL driver, which
    // is most of the time it takes to show.
    QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
#ifdef TESSARO_HAVE_FONTCONFIG
    // Reading the font configuration takes milliseconds of its own: a helper reads it while the
    // application object connects to the display. It is done before anything measures text, so
    // the font database never sees two threads.
    std::thread fontConfig([] { FcInit(); });
#endif
    QApplication app(argc, argv);
#ifdef TESSARO_HAVE_FONTCONFIG
    fontConfig.join();
#endif
    const bool systemTray = hasSystemTrayFlag(QCoreApplication::arguments());
    const QString channel = channelPath(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    // Held until the process ends. Without a private runtime folder there is no channel and no
    // lock: a shared folder could be taken by others.
    CSingleInstance instance(channel);
    if (!channel.isEmpty() && !instance.claim())
        return 0;

    CCrashHandler::install(CController::getPath(PATH_TEMP_DIR));
    refreashStyleSheet(true);
    CController* controller = CController::instance();
    // A signal from now on goes through the close sequence, as soon as the event loop runs.
    CTermSignals::holdRequests();
    // Before init, so that a start during init reaches this instance rather than waiting for it.
    if (!channel.isEmpty())
        controller->startLocalServer(channel);
    controller->init(systemTray);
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
    // The result is absolute, so Qt uses it as the socket file itself: "/run/user/1000" and "app"
    // give "/run/user/1000/app".
    return QDir::cleanPath(runtime + QLatin1Char('/') + name);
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
            // The text ends at the first NUL byte. A file that cannot be opened leaves the sheet
            // empty and leads to the box below.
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
    // Blocks until dismissed; at start-up the controller's init waits behind it.
    box.exec();
}

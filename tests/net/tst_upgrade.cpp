// The updater: one at a time, waits for the application, installs exactly the tree its
// manifest lists, all or nothing, never through links, survives being killed at any step, and
// starts the application again.
#include "support/packagemanifest.h"
#include "support/upgradejournal.h"
#include "support/upgradelock.h"
#include "tests/testkit/treesnapshot.h"
#include "tools/upgrade/upgrader.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The one application name used throughout: it is the launcher's file name in the application
// folder, the third argument of the updater program and the first part of that program's work
// folder name.
const QString AppName = QStringLiteral("Tessaro");

// Finds the built updater through the environment, so the variable must be set for the tests that
// start a real process. Unset, the path becomes /Frameworks/upgrade, which is why
// programInstallsLogsAndRestarts checks that the file is executable and prints the path.
QString program()
{
    return qEnvironmentVariable("TESSARO_BUILD_APP_DIR") + "/Frameworks/upgrade";
}

// What the package check leaves beside a checked tree.
bool seal(const QString& tree)
{
    // The manifest describes the tree as it is at this moment and is saved at pathFor(tree). A
    // test that changes the package afterwards has to seal it again, unless a mismatch is what it
    // wants to show.
    CPackageManifest manifest;
    QString error;
    return manifest.build(tree, &error) && manifest.save(CPackageManifest::pathFor(tree), &error);
}

} // namespace

class TestUpgrade : public QObject
{
    Q_OBJECT

private:
    // Owned here: makeFolders() replaces it and cleanup() deletes it. The paths below point into
    // it, so they mean nothing until makeFolders() has run.
    QTemporaryDir* m_tmp = nullptr;
    QString m_app;
    QString m_pkg;
    QString m_outside;
    QString m_work;
    QString m_marker;

    // An application folder with a launcher that leaves a marker when started, and a package.
    void makeFolders()
    {
        // cleanup() runs only after a test function or data row ends, while
        // survivesAKillAtEveryStep calls this once per loop pass. Deleting the old folder first
        // gives each pass a fresh tree and removes the previous one from disk.
        delete m_tmp;
        m_tmp = new QTemporaryDir;
        QVERIFY(m_tmp->isValid());
        m_app = m_tmp->filePath("app");
        m_pkg = m_tmp->filePath("work/1.2.0/pkg");
        m_outside = m_tmp->filePath("outside");
        m_work = m_tmp->filePath("work");
        m_marker = m_tmp->filePath("started.txt");
        QVERIFY(QDir().mkpath(m_work));
        QVERIFY(::chmod(QFile::encodeName(m_work).constData(), 0700) == 0);
        QVERIFY(CTreeSnapshot::writeFile(m_outside + "/secret.txt", "outside"));
        // Writing $PWD rather than a fixed word lets a test check both that the application was
        // started and in which folder. The single quotes keep the marker path in one piece if it
        // holds spaces.
        const QByteArray launcher = "#!/bin/sh\necho \"$PWD\" > '" + m_marker.toUtf8() + "'\n";
        QVERIFY(CTreeSnapshot::writeFile(m_app + "/" + AppName, launcher, 0755));
        QVERIFY(CTreeSnapshot::writeFile(m_app + "/Frameworks/upgrade", "old updater", 0755));
        QVERIFY(CTreeSnapshot::writeFile(m_app + "/Resources/css/dark.css", "old css"));
        // The standard package has no such file, so it stands for user data: an install must leave
        // its content and its 0600 mode as they are.
        QVERIFY(CTreeSnapshot::writeFile(m_app + "/Resources/ini/language.ini",
                                         "[Global]\nlanguage=English\n", 0600));
        // A link inside the application folder to a file outside it. Without a package entry of
        // that name it has to stay a link; with one, it must be replaced and not written through.
        QVERIFY(QFile::link(m_outside + "/secret.txt", m_app + "/Frameworks/7z"));
        QVERIFY(CTreeSnapshot::writeFile(m_pkg + "/Resources/css/dark.css", "new css"));
        QVERIFY(CTreeSnapshot::writeFile(m_pkg + "/Frameworks/upgrade", "new updater", 0755));
        QVERIFY(seal(m_pkg));
    }

    // The application as a real process under its own name, so the updater waits for it.
    void startApplication(qint64* pid)
    {
        // QFile::copy does not overwrite, so the script has to go first. From here on the launcher
        // is a copy of sleep and leaves no marker, so tests that call this look for "Started '" in
        // the log instead.
        QVERIFY(QFile::remove(m_app + "/" + AppName));
        QVERIFY(QFile::copy("/bin/sleep", m_app + "/" + AppName));
        QVERIFY(QProcess::startDetached(m_app + "/" + AppName, {"60"}, m_app, pid));
        // The updater must find the process already running, or it would go straight on without
        // waiting and the test would miss its window. The canonical path is used because the
        // temporary folder may itself be reached through a link.
        QTRY_VERIFY(CUpgrader::isRunning(QFileInfo(m_app + "/" + AppName).canonicalFilePath()));
    }

    // Reads the program's log lines (its standard error) until one holds text.
    static bool waitForLine(QProcess* proc, QByteArray* seen, const QByteArray& text)
    {
        // The loop ends when the text is found, after 10 seconds, or when the process stops. The
        // read after it collects what was written just before the end. Output is appended to seen,
        // so the caller keeps the full log for failure messages and later checks.
        QElapsedTimer timer;
        timer.start();
        while (!seen->contains(text) && timer.elapsed() < 10000 && proc->state() != QProcess::NotRunning) {
            proc->waitForReadyRead(100);
            *seen += proc->readAllStandardError();
        }
        *seen += proc->readAllStandardError();
        return seen->contains(text);
    }

    // The package tree laid over the application folder, as a whole install leaves it.
    QMap<QString, QString> installedTree() const
    {
        // Has to be called once the package is complete and before the updater runs, because it
        // starts from the application folder as it is now.
        QMap<QString, QString> expected = CTreeSnapshot::take(m_app);
        const QMap<QString, QString> package = CTreeSnapshot::take(m_pkg);
        for (auto it = package.cbegin(); it != package.cend(); ++it) {
            // A folder that exists on both sides keeps the application's entry, so its mode is not
            // expected to change. Files, and folders new to the application, take the package's
            // entry. Resources therefore stays as it was, while a new Resources/new with mode 0750
            // is expected with that mode.
            if (!expected.contains(it.key()) || !it.value().startsWith("dir"))
                expected.insert(it.key(), it.value());
        }
        return expected;
    }

    // The updater program with the test's temporary folder, so its work folder is ours.
    QProcess* startProgram(const QString& pkg, const QString& crashAt = QString())
    {
        // The caller owns the process. start() returns before the program is up, so callers follow
        // it with waitForFinished() or waitForLine().
        auto* proc = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TMPDIR", m_tmp->path());
        // The value is a step number in decimal: "3" makes the program die at its third step. A
        // number beyond the last step lets it finish normally, which is how
        // survivesAKillAtEveryStep knows when to stop.
        if (!crashAt.isEmpty())
            env.insert("TESSARO_UPGRADE_CRASH_AT", crashAt);
        proc->setProcessEnvironment(env);
        proc->start(program(), {pkg, m_app, AppName});
        return proc;
    }

    QString programWorkDir() const
    {
        // Has to give the same folder the program works out for itself from TMPDIR, since tests
        // look for its log here and take its lock here. With user id 1000 the last part is
        // Tessaro-1000.
        return QStringLiteral("%1/%2-%3").arg(m_tmp->path(), AppName).arg(::getuid());
    }

    // An in-process updater that the caller owns. It works in m_work, not in programWorkDir(), so
    // its lock and log are separate from those of a started program. The short poll interval keeps
    // the tests quick.
    CUpgrader* upgrader(const QString& pkg, const QString& app, const QString& name = AppName)
    {
        auto* u = new CUpgrader(pkg, app, name);
        u->setWorkDir(m_work);
        u->setWaitTimeout(5000);
        u->setPollInterval(20);
        return u;
    }

    // The common start of the two temporary names, .upgrade-new- and .upgrade-old-. An empty list
    // means that neither staged files nor backups remain in the application folder.
    QStringList leftovers() const { return CTreeSnapshot::find(m_app, ".upgrade-"); }

private slots:
    // Qt Test calls this after each test function and each data row, also after a failed one. The
    // pointer is cleared so that the delete at the start of the next makeFolders() does nothing.
    void cleanup()
    {
        delete m_tmp;
        m_tmp = nullptr;
    }

    // The full run on a good package: new and replaced files with different modes, a dot file,
    // nested new folders and a regular file taking the place of a link.
    void installsTreeKeepingModes()
    {
        makeFolders();
        const QString newScript = "#!/bin/sh\necho new\n";
        QVERIFY(CTreeSnapshot::writeFile(m_pkg + "/Frameworks/tool.sh", newScript.toUtf8(), 0750));
        QVERIFY(
            CTreeSnapshot::writeFile(m_pkg + "/Resources/new/deep/data.bin", QByteArray(300000, 'x'), 0640));
        QVERIFY(CTreeSnapshot::writeFile(m_pkg + "/Frameworks/7z", "a real 7z", 0755));
        QVERIFY(CTreeSnapshot::writeFile(m_pkg + "/.hidden", "dot file"));
        QVERIFY(::chmod(QFile::encodeName(m_pkg + "/Resources/new").constData(), 0750) == 0);
        // makeFolders() sealed the package before these files were added, so the old manifest no
        // longer matches the tree.
        QVERIFY(seal(m_pkg));

        const QMap<QString, QString> expected = installedTree();
        const auto outsideBefore = CTreeSnapshot::take(m_outside);

        QScopedPointer<CUpgrader> u(upgrader(m_pkg, m_app));
        QCOMPARE(u->run(), 0);
        QCOMPARE(CTreeSnapshot::take(m_app), expected);
        QCOMPARE(CTreeSnapshot::take(m_outside), outsideBefore);
        QVERIFY(leftovers().isEmpty());
        // The link was replaced as a link; its target outside kept its content.
        QCOMPARE(QFileInfo(m_app + "/Frameworks/7z").isSymLink(), false);
        // run() starts the launcher as a process of its own, which may write its marker a little
        // after run() has returned, so the check is repeated for a while.
        QTRY_VERIFY(QFile::exists(m_marker));
        QFile marker(m_marker);
        QVERIFY(marker.open(QIODevice::ReadOnly));
        QCOMPARE(marker.readAll().trimmed(), QFileInfo(m_app).canonicalFilePath().toUtf8());
    }

    void refusesUnsafeTrees_data()
    {
        // The second column is a piece of the expected log line. The exit code is 1 for every
        // refusal, so only the log shows that the tree was refused for the reason the row is
        // about.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("logged");
        QTest::newRow("file link in package") << "pkg-file-link"
                                              << "is a link";
        QTest::newRow("folder link in package") << "pkg-dir-link"
                                                << "is a link";
        QTest::newRow("fifo in package") << "pkg-fifo"
                                         << "not a file or folder";
        QTest::newRow("app folder entry is a link to outside") << "app-dir-link"
                                                               << "is a link";
        QTest::newRow("folder over a file") << "dir-over-file"
                                            << "is a folder in the package";
        QTest::newRow("file over a folder") << "file-over-dir"
                                            << "is a file in the package";
    }

    void refusesUnsafeTrees()
    {
        QFETCH(QString, kind);
        QFETCH(QString, logged);
        makeFolders();
        if (kind == "pkg-file-link") {
            QVERIFY(QFile::link(m_outside + "/secret.txt", m_pkg + "/Resources/css/x.css"));
        } else if (kind == "pkg-dir-link") {
            QVERIFY(QFile::link(m_outside, m_pkg + "/Resources/out"));
        } else if (kind == "pkg-fifo") {
            QVERIFY(::mkfifo(QFile::encodeName(m_pkg + "/Resources/pipe").constData(), 0600) == 0);
        } else if (kind == "app-dir-link") {
            // With Resources turned into a link, writing Resources/css/dark.css by its path would
            // land in the outside folder. The snapshot of that folder shows that nothing did.
            QVERIFY(QDir(m_app + "/Resources").removeRecursively());
            QVERIFY(QFile::link(m_outside, m_app + "/Resources"));
        } else if (kind == "dir-over-file") {
            QVERIFY(CTreeSnapshot::writeFile(m_app + "/Resources/plugins", "a file"));
            QVERIFY(CTreeSnapshot::writeFile(m_pkg + "/Resources/plugins/p.so", "plugin"));
        } else if (kind == "file-over-dir") {
            QVERIFY(CTreeSnapshot::writeFile(m_pkg + "/Resources/ini", "a file"));
        }
        // A manifest can only list plain entries: the package's own links and pipes come after it.
        if (!kind.startsWith("pkg-"))
            QVERIFY(seal(m_pkg));
        // Taken after the row's own changes, so the comparison below covers only what the updater
        // did.
        const auto appBefore = CTreeSnapshot::take(m_app);
        const auto outsideBefore = CTreeSnapshot::take(m_outside);

        QScopedPointer<CUpgrader> u(upgrader(m_pkg, m_app));
        QCOMPARE(u->run(), 1);
        QCOMPARE(CTreeSnapshot::take(m_app), appBefore);
        QCOMPARE(CTreeSnapshot::take(m_outside), outsideBefore);
        QVERIFY(u->logLines().join('\n').contains(logged));
        // The old version is started again.
        QTRY_VERIFY(QFile::exists(m_marker));
    }

    void rollsBackAFailureMidway_data()
    {
        // failAt counts files within one step, from 0. The package holds four files, two from
        // makeFolders() and two added by the test, so 0 is the first and 3 the last. The folder
        // row does not use the number.
        QTest::addColumn<QString>("step");
        QTest::addColumn<int>("failAt");
        QTest::newRow("writing the first file") << "stage" << 0;
        QTest::newRow("writing the last file") << "stage" << 3;
        QTest::newRow("creating a folder") << "stage-dir" << 0;
        QTest::newRow("swapping the first file in") << "commit" << 0;
        QTest::newRow("swapping a middle file in") << "commit" << 2;
        QTest::newRow("swapping the last file in") << "commit" << 3;
    }

    void rollsBackAFailureMidway()
    {
        QFETCH(QString, step);
        QFETCH(int, failAt);
        makeFolders();
        QVERIFY(CTreeSnapshot::writeFile(m_pkg + "/" + AppName, "#!/bin/sh\nexit 0\n", 0755));
        QVERIFY(CTreeSnapshot::writeFile(m_pkg + "/Resources/fresh/a/b.txt", "new"));
        QVERIFY(seal(m_pkg));
        const auto appBefore = CTreeSnapshot::take(m_app);

        QScopedPointer<CUpgrader> u(upgrader(m_pkg, m_app));
        int files = 0;
        QString failedOn;
        // The hook is asked before a step is taken on an entry, and false makes that step fail.
        // Folders are told apart by looking in the package, since the relative path alone does not
        // show the kind.
        u->setFaultHook([&](const QString& s, const QString& rel) {
            const bool isDir = QFileInfo(m_pkg + "/" + rel).isDir();
            if (step == "stage-dir")
                return !(s == "stage" && isDir && rel == "Resources/fresh");
            // Other steps and folders pass without being counted, so failAt refers to files of the
            // chosen step only.
            if (s != step || isDir)
                return true;
            // The count rises after the comparison. With failAt 2 the calls compare 0, 1 and 2, so
            // the third file fails; later calls compare higher numbers and pass, which gives
            // exactly one failure.
            if (files++ == failAt) {
                failedOn = rel;
                return false;
            }
            return true;
        });
        QVERIFY(!u->install());
        // Proves that the hook caused the failure. Without this, an install that failed for some
        // other reason would pass the test. The folder row records no name and is exempt.
        QVERIFY(step == "stage-dir" || !failedOn.isEmpty());
        QCOMPARE(CTreeSnapshot::take(m_app), appBefore);
        QVERIFY(leftovers().isEmpty());
        // A journal left behind would make a later recovery act on an install that has already
        // been undone.
        QVERIFY(!QFile::exists(CUpgradeJournal::journalPath(m_app)));
        QVERIFY(u->logLines().join('\n').contains("Rolled back"));
    }

    void refusesAPackageTheDiskCannotHold_data()
    {
        QTest::addColumn<qint64>("free");
        QTest::addColumn<bool>("installed");
        const qint64 package = 2 * 1024 * 1024 + 18; // the data file and the two small files
        QTest::newRow("room to spare") << package + (qint64(100) << 20) << true;
        QTest::newRow("it would cut into the 100 MiB that stay free")
            << package + (qint64(100) << 20) - 1 << false;
        QTest::newRow("a full disk") << qint64(0) << false;
    }

    void refusesAPackageTheDiskCannotHold()
    {
        QFETCH(qint64, free);
        QFETCH(bool, installed);
        makeFolders();
        QVERIFY(CTreeSnapshot::writeFile(m_pkg + "/Resources/data.bin", QByteArray(2 * 1024 * 1024, 'd')));
        QVERIFY(seal(m_pkg));
        const auto appBefore = CTreeSnapshot::take(m_app);
        const auto newTree = installedTree();

        QScopedPointer<CUpgrader> u(upgrader(m_pkg, m_app));
        QStringList asked;
        u->setFreeSpaceProbe([&](const QString& path) {
            asked << path;
            return free;
        });
        QCOMPARE(u->run(), installed ? 0 : 1);
        QCOMPARE(asked, QStringList{QFileInfo(m_app).canonicalFilePath()});
        QCOMPARE(CTreeSnapshot::take(m_app), installed ? newTree : appBefore);
        QVERIFY(leftovers().isEmpty());
        QVERIFY(!QFile::exists(CUpgradeJournal::journalPath(m_app)));
        if (!installed)
            QVERIFY2(
                u->logLines().join('\n').contains("Refused: the package needs 2.0 MiB (2097170 bytes), but "
                                                  "the file system of '"),
                qPrintable(u->logLines().join('\n')));
        // Installed or not, the application is started again.
        QTRY_VERIFY(QFile::exists(m_marker));
    }

    void refusesBadArguments_data()
    {
        QTest::addColumn<QString>("pkg");
        QTest::addColumn<QString>("app");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("logged");
        // True where the application folder and name are usable, so that there is something to
        // start again. Without a folder or with an invalid name, nothing may be started.
        QTest::addColumn<bool>("restarts");
        const QString pkg = "work/1.2.0/pkg";
        QTest::newRow("missing package") << "work/none"
                                         << "app" << AppName << "Package folder" << true;
        QTest::newRow("missing app folder") << pkg << "none" << AppName << "Application folder" << false;
        QTest::newRow("empty name") << pkg << "app"
                                    << ""
                                    << "Invalid application name" << false;
        QTest::newRow("name with a slash") << pkg << "app"
                                           << "../x"
                                           << "Invalid application name" << false;
        QTest::newRow("name is ..") << pkg << "app"
                                    << ".."
                                    << "Invalid application name" << false;
        QTest::newRow("package is the app folder") << "app"
                                                   << "app" << AppName << "overlap" << true;
        QTest::newRow("package inside the app folder") << "app/Resources"
                                                       << "app" << AppName << "overlap" << true;
        QTest::newRow("app folder inside the package") << "work/1.2.0" << pkg << AppName << "overlap" << true;
    }

    void refusesBadArguments()
    {
        QFETCH(QString, pkg);
        QFETCH(QString, app);
        QFETCH(QString, name);
        QFETCH(QString, logged);
        QFETCH(bool, restarts);
        makeFolders();
        if (app == "work/1.2.0/pkg") {
            // An application folder that holds a launcher, inside the package folder.
            QVERIFY(QFile::copy(m_app + "/" + AppName, m_pkg + "/" + AppName));
        }
        // Covers the whole temporary folder and not just the application, so a stray write
        // anywhere in it is noticed.
        const auto before = CTreeSnapshot::take(m_tmp->path());
        QScopedPointer<CUpgrader> u(upgrader(m_tmp->filePath(pkg), m_tmp->filePath(app), name));
        QCOMPARE(u->run(), 1);
        QVERIFY2(u->logLines().join('\n').contains(logged), qPrintable(u->logLines().join('\n')));
        // Once the application has quit it comes back, unchanged; nothing else is written but the log.
        QCOMPARE(u->logLines().join('\n').contains("Nothing installed"), restarts);
        if (restarts)
            QTRY_VERIFY(QFile::exists(m_marker));
        auto after = CTreeSnapshot::take(m_tmp->path());
        // Snapshot keys are relative paths, hence the conversion. Removing a key that is not there
        // does nothing, so the marker line also suits rows without a restart.
        after.remove(QDir(m_tmp->path()).relativeFilePath(u->logPath()));
        after.remove(QDir(m_tmp->path()).relativeFilePath(m_marker));
        after.remove(QDir(m_tmp->path()).relativeFilePath(CUpgradeLock::lockPath(m_work)));
        QCOMPARE(after, before);
        QCOMPARE(u->logLines().join('\n').contains("Started '"), restarts);
    }

    void waitsForTheApplicationToQuit_data()
    {
        QTest::addColumn<QString>("runFor");
        QTest::addColumn<int>("timeout");
        QTest::addColumn<int>("result");
        // The first value is the argument of sleep, in seconds. Here the application ends after
        // 0.6 seconds, well within the limit; in the next row it would run for 30 seconds and the
        // limit is reached first.
        QTest::newRow("quits in time") << "0.6" << 10000 << 0;
        QTest::newRow("keeps running") << "30" << 400 << 1;
    }

    void waitsForTheApplicationToQuit()
    {
        QFETCH(QString, runFor);
        QFETCH(int, timeout);
        QFETCH(int, result);
        makeFolders();
        // A real binary under the application's name: that is what the process check sees.
        QVERIFY(QFile::remove(m_app + "/" + AppName));
        QVERIFY(QFile::copy("/bin/sleep", m_app + "/" + AppName));
        qint64 pid = 0;
        QVERIFY(QProcess::startDetached(m_app + "/" + AppName, {runFor}, m_app, &pid));
        QTRY_VERIFY(CUpgrader::isRunning(QFileInfo(m_app + "/" + AppName).canonicalFilePath()));
        const auto before = CTreeSnapshot::take(m_app);

        QScopedPointer<CUpgrader> u(upgrader(m_pkg, m_app));
        u->setWaitTimeout(timeout);
        QElapsedTimer timer;
        timer.start();
        // The result is stored and checked only after the kill, so that a failed check cannot
        // leave the sleeping process behind.
        const int code = u->run();
        ::kill(pid_t(pid), SIGKILL);
        QCOMPARE(code, result);
        const QString log = u->logLines().join('\n');
        QVERIFY(log.contains("Waiting for"));
        if (result == 0) {
            // Shows that run() really waited. The bound is 300 ms and not 600 because part of the
            // 0.6 seconds has passed before the timer starts.
            QVERIFY(timer.elapsed() >= 300);
            QVERIFY(log.contains("Installed"));
        } else {
            QVERIFY(log.contains("still runs"));
            QCOMPARE(CTreeSnapshot::take(m_app), before);
        }
    }

    void secondUpdaterStopsAtOnce()
    {
        makeFolders();
        const QString other = m_tmp->filePath("work/1.3.0/pkg");
        QVERIFY(CTreeSnapshot::writeFile(other + "/Resources/css/dark.css", "other css"));
        // A file that the first package does not have. If the second updater had installed
        // anything, it would show in the final comparison.
        QVERIFY(CTreeSnapshot::writeFile(other + "/Resources/other.txt", "other package"));
        QVERIFY(seal(other));
        // Taken before startApplication() swaps the launcher for a copy of sleep. The launcher
        // therefore differs in the two trees and is removed from both before they are compared.
        const QMap<QString, QString> expected = installedTree();
        qint64 pid = 0;
        startApplication(&pid);

        // The first one waits for the application, holding the lock.
        QScopedPointer<QProcess> first(startProgram(m_pkg));
        QByteArray firstLog;
        QVERIFY2(waitForLine(first.data(), &firstLog, "Waiting for"), firstLog.constData());
        const auto before = CTreeSnapshot::take(m_app);
        QScopedPointer<QProcess> second(startProgram(other));
        // The application sleeps for 60 seconds, so a second updater that waited for it could not
        // finish within these 5. The outcome is kept until the application has been killed.
        const bool secondEnded = second->waitForFinished(5000);
        const QByteArray secondLog = second->readAllStandardError();
        const auto whileWaiting = CTreeSnapshot::take(m_app);
        ::kill(pid_t(pid), SIGKILL);
        QVERIFY2(secondEnded, "the second updater waited instead of stopping");
        QCOMPARE(second->exitCode(), 1);
        QVERIFY2(secondLog.contains("Another updater is running"), secondLog.constData());
        // Restarting the application is left to the first updater; a start from here would bring
        // it up in the middle of that install.
        QVERIFY(!secondLog.contains("Started '"));
        QCOMPARE(whileWaiting, before);

        // The first one goes on alone: its package, and nothing of the other.
        QVERIFY(first->waitForFinished(20000));
        firstLog += first->readAllStandardError();
        QCOMPARE(first->exitCode(), 0);
        auto after = CTreeSnapshot::take(m_app);
        after.remove(AppName);
        auto wanted = expected;
        wanted.remove(AppName);
        QCOMPARE(after, wanted);
    }

    void refusesATreeChangedDuringTheWait_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("package folder removed") << "remove-package";
        QTest::newRow("subfolder removed") << "remove-folder";
        // No file lies in this folder, so its absence can only be noticed if the manifest lists
        // folders too.
        QTest::newRow("empty folder removed") << "remove-empty-folder";
        QTest::newRow("file removed") << "remove-file";
        QTest::newRow("file added") << "add-file";
        // "new css" and "bad css" are both 7 bytes long, so comparing sizes is not enough and the
        // content has to be checked.
        QTest::newRow("file changed, same size") << "change-file";
        QTest::newRow("file grown") << "grow-file";
        QTest::newRow("manifest removed") << "remove-manifest";
        QTest::newRow("manifest damaged") << "damage-manifest";
    }

    void refusesATreeChangedDuringTheWait()
    {
        QFETCH(QString, change);
        makeFolders();
        QVERIFY(CTreeSnapshot::writeFile(m_pkg + "/Resources/fresh/b.txt", "new"));
        QVERIFY(QDir().mkpath(m_pkg + "/Resources/plugins"));
        QVERIFY(seal(m_pkg));
        qint64 pid = 0;
        startApplication(&pid);
        const auto before = CTreeSnapshot::take(m_app);

        QScopedPointer<QProcess> proc(startProgram(m_pkg));
        QByteArray log;
        // Once this line is seen the updater is waiting for the application, so the change below
        // falls between its start and its install. The result is checked after the kill, which
        // lets the updater go on.
        const bool waiting = waitForLine(proc.data(), &log, "Waiting for");
        if (change == "remove-package")
            QVERIFY(QDir(m_pkg).removeRecursively());
        else if (change == "remove-folder")
            QVERIFY(QDir(m_pkg + "/Resources").removeRecursively());
        else if (change == "remove-empty-folder")
            QVERIFY(QDir().rmdir(m_pkg + "/Resources/plugins"));
        else if (change == "remove-file")
            QVERIFY(QFile::remove(m_pkg + "/Frameworks/upgrade"));
        else if (change == "add-file")
            QVERIFY(CTreeSnapshot::writeFile(m_pkg + "/Frameworks/extra.so", "slipped in"));
        else if (change == "change-file")
            QVERIFY(CTreeSnapshot::writeFile(m_pkg + "/Resources/css/dark.css", "bad css"));
        else if (change == "grow-file")
            QVERIFY(CTreeSnapshot::writeFile(m_pkg + "/Resources/css/dark.css", "new css, and more"));
        else if (change == "remove-manifest")
            QVERIFY(QFile::remove(CPackageManifest::pathFor(m_pkg)));
        else if (change == "damage-manifest")
            QVERIFY(
                CTreeSnapshot::writeFile(CPackageManifest::pathFor(m_pkg), "tessaro-manifest 1\nf 1 x\n"));
        ::kill(pid_t(pid), SIGKILL);
        QVERIFY2(waiting, log.constData());
        QVERIFY(proc->waitForFinished(20000));
        log += proc->readAllStandardError();

        // Nothing installed, and the application is started again as after any failed install.
        QCOMPARE(proc->exitCode(), 1);
        QCOMPARE(CTreeSnapshot::take(m_app), before);
        QVERIFY2(log.contains("Refused"), log.constData());
        QVERIFY(log.contains("Started '"));
        QVERIFY(leftovers().isEmpty());
    }

    void survivesAKillAtEveryStep_data()
    {
        QTest::addColumn<bool>("byApplication");
        QTest::newRow("recovered at the application's start-up") << true;
        QTest::newRow("recovered by the next updater") << false;
    }

    void survivesAKillAtEveryStep()
    {
        QFETCH(bool, byApplication);
        int endedOld = 0;
        int endedNew = 0;
        // There is no upper bound: each pass kills the program one step later, on fresh folders,
        // until a run gets through all its steps and exits normally.
        for (int n = 1;; ++n) {
            makeFolders();
            // Replaced and added files, and new folders: every kind of step the install takes.
            QVERIFY(CTreeSnapshot::writeFile(m_pkg + "/" + AppName, "#!/bin/sh\nexit 0\n", 0755));
            QVERIFY(CTreeSnapshot::writeFile(m_pkg + "/Frameworks/tool.sh", "#!/bin/sh\n", 0750));
            QVERIFY(CTreeSnapshot::writeFile(m_pkg + "/Resources/fresh/deep/new.txt", "new"));
            QVERIFY(::chmod(QFile::encodeName(m_pkg + "/Resources/fresh").constData(), 0750) == 0);
            QVERIFY(seal(m_pkg));
            const auto oldTree = CTreeSnapshot::take(m_app);
            const auto newTree = installedTree();

            QScopedPointer<QProcess> proc(startProgram(m_pkg, QString::number(n)));
            QVERIFY(proc->waitForFinished(20000));
            if (proc->exitStatus() == QProcess::NormalExit) {
                // Past the last step: a whole install.
                QCOMPARE(proc->exitCode(), 0);
                QCOMPARE(CTreeSnapshot::take(m_app), newTree);
                // Guards against an empty test. If the kill never took effect, the first pass
                // would already end as a whole install with n at 1, and no recovery would have
                // been tried.
                QVERIFY2(n > 15, qPrintable(QString::number(n)));
                break;
            }
            const QString at = QStringLiteral("killed after step %1").arg(n);
            const auto killed = CTreeSnapshot::take(m_app);
            QStringList lines;
            const auto log = [&lines](const QString& line, QChar type) { lines << QString(type) + line; };
            if (byApplication) {
                {
                    // While an updater holds the lock, the folder is its business.
                    CUpgradeLock updater(programWorkDir());
                    // recover() reports success while the lock is held but must change nothing.
                    // The inner block ends the lock's life, so that the second recover() below is
                    // free to do the work.
                    QCOMPARE(updater.state(), CUpgradeLock::Held);
                    QVERIFY(CUpgradeJournal::recover(m_app, programWorkDir(), log));
                    QVERIFY2(CTreeSnapshot::take(m_app) == killed, qPrintable(at));
                }
                QVERIFY2(CUpgradeJournal::recover(m_app, programWorkDir(), log),
                         qPrintable(at + "\n" + lines.join('\n')));
                const auto after = CTreeSnapshot::take(m_app);
                // Either tree is right, depending on how far the install had come, but a mixture
                // of the two never is. The counters show afterwards that both outcomes occurred.
                QVERIFY2(after == oldTree || after == newTree, qPrintable(at));
                ++(after == oldTree ? endedOld : endedNew);
            } else {
                // Started without a kill and with the same package, so whatever state the first
                // run left behind, the result must be the new tree.
                QScopedPointer<QProcess> next(startProgram(m_pkg));
                QVERIFY(next->waitForFinished(20000));
                QCOMPARE(next->exitCode(), 0);
                QVERIFY2(CTreeSnapshot::take(m_app) == newTree, qPrintable(at));
            }
            QVERIFY2(leftovers().isEmpty(), qPrintable(at + ": " + leftovers().join(' ')));
        }
        // The kills fell both before and after the point of no return.
        if (byApplication)
            QVERIFY(endedOld > 0 && endedNew > 0);
    }

    // Past "commit", with something gone wrong since: recovery cannot finish, so it keeps the
    // journal and every backup for another try, says so, and the application still starts.
    void rollForwardThatCannotFinish_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<int>("swapped"); // files swapped in before the kill
        QTest::newRow("a staged file removed before any swap") << "remove" << 0;
        QTest::newRow("the last staged file removed, the others swapped") << "remove" << 1;
        QTest::newRow("a staged file replaced by a link") << "link" << 0;
        QTest::newRow("a parent folder turned into a link") << "parent" << 1;
    }

    void rollForwardThatCannotFinish()
    {
        QFETCH(QString, damage);
        QFETCH(int, swapped);
        // The first kill that leaves a journal saying "commit": every file staged, none swapped.
        int commitStep = 0;
        for (int n = 1; n < 30 && !commitStep; ++n) {
            makeFolders();
            QScopedPointer<QProcess> proc(startProgram(m_pkg, QString::number(n)));
            QVERIFY(proc->waitForFinished(20000));
            QCOMPARE(proc->exitStatus(), QProcess::CrashExit);
            CUpgradeJournal journal(m_app);
            QString error;
            if (journal.load(&error) && journal.state() == CUpgradeJournal::Commit)
                commitStep = n;
        }
        QVERIFY(commitStep > 0);
        makeFolders();
        const auto oldTree = CTreeSnapshot::take(m_app);
        const auto newTree = installedTree();
        // Each swap is two steps: the old file aside, the new one in.
        QScopedPointer<QProcess> proc(startProgram(m_pkg, QString::number(commitStep + 2 * swapped)));
        QVERIFY(proc->waitForFinished(20000));
        QCOMPARE(proc->exitStatus(), QProcess::CrashExit);

        // The journal lists Frameworks/upgrade, then Resources/css/dark.css.
        const QStringList staged = CTreeSnapshot::find(m_app + "/Resources/css", ".upgrade-new-");
        QCOMPARE(staged.size(), 1);
        if (damage == "remove") {
            QVERIFY(QFile::remove(staged.first()));
        } else if (damage == "link") {
            QVERIFY(QFile::remove(staged.first()));
            QVERIFY(QFile::link(m_outside + "/secret.txt", staged.first()));
        } else {
            QVERIFY(QDir().rename(m_app + "/Resources/css", m_outside + "/css"));
            QVERIFY(QFile::link(m_outside + "/css", m_app + "/Resources/css"));
        }
        const auto damaged = CTreeSnapshot::take(m_app);

        QStringList lines;
        QVERIFY(!CUpgradeJournal::recover(
            m_app, m_work, [&lines](const QString& line, QChar type) { lines << type + line; }));
        const QString log = lines.join('\n');
        QVERIFY2(log.contains("xCould not bring"), qPrintable(log));
        QVERIFY2(!log.contains("holds the"), qPrintable(log));
        QVERIFY(QFile::exists(CUpgradeJournal::journalPath(m_app)));
        // Nothing was dropped: each old file is where it was or in its backup, and no link to
        // outside came in.
        if (damage == "parent") {
            QVERIFY(QFile::remove(m_app + "/Resources/css"));
            QVERIFY(QDir().rename(m_outside + "/css", m_app + "/Resources/css"));
        }
        const auto now = CTreeSnapshot::take(m_app);
        for (auto it = oldTree.cbegin(); it != oldTree.cend(); ++it) {
            bool kept = now.value(it.key()) == it.value();
            const QString folder = it.key().contains('/') ? it.key().section('/', 0, -2) + "/" : QString();
            for (auto n = now.cbegin(); !kept && n != now.cend(); ++n)
                kept = n.key().startsWith(folder + ".upgrade-old-") &&
                       !n.key().mid(folder.size()).contains('/') && n.value() == it.value();
            QVERIFY2(kept, qPrintable(it.key() + " is lost\n" + log));
        }
        for (auto it = now.cbegin(); it != now.cend(); ++it)
            QVERIFY2(!it.value().startsWith("link") || oldTree.value(it.key()) == it.value() ||
                         it.key().section('/', -1).startsWith(".upgrade-"),
                     qPrintable(it.key()));

        // The next updater finds the same, installs nothing, changes nothing and starts the program.
        if (damage == "parent") {
            QVERIFY(QDir().rename(m_app + "/Resources/css", m_outside + "/css"));
            QVERIFY(QFile::link(m_outside + "/css", m_app + "/Resources/css"));
        }
        QScopedPointer<QProcess> next(startProgram(m_pkg));
        QVERIFY(next->waitForFinished(20000));
        QCOMPARE(next->exitStatus(), QProcess::NormalExit);
        QCOMPARE(next->exitCode(), 1);
        const QByteArray text = next->readAllStandardError();
        QVERIFY2(text.contains("Nothing installed") && text.contains("Started '"), text.constData());
        QVERIFY2(!text.contains("holds the"), text.constData());
        QCOMPARE(CTreeSnapshot::take(m_app), damaged);
        QTRY_VERIFY(QFile::exists(m_marker));

        // With the folder put back, the kept journal finishes the install after all.
        if (damage == "parent") {
            QVERIFY(QFile::remove(m_app + "/Resources/css"));
            QVERIFY(QDir().rename(m_outside + "/css", m_app + "/Resources/css"));
            QVERIFY(CUpgradeJournal::recover(m_app, m_work, [](const QString&, QChar) {}));
            QCOMPARE(CTreeSnapshot::take(m_app), newTree);
        }
    }

    void recoveryWithoutAJournalOrWithABadOne_data()
    {
        QTest::addColumn<QByteArray>("journal");
        QTest::addColumn<bool>("result");
        QTest::addColumn<bool>("leftoversRemoved");
        QTest::newRow("stray leftovers, no journal") << QByteArray() << true << true;
        QTest::newRow("damaged journal")
            << QByteArray("tessaro-upgrade-journal 1\nf 1 x y z\n") << false << false;
        // The header is the same as in the damaged journal, but the entry leads out of the
        // application folder. Recovery has to refuse it, and the outside snapshot shows that the
        // file there was not touched.
        QTest::newRow("journal naming a path outside")
            << QByteArray(
                   "tessaro-upgrade-journal 1\nf 0 .upgrade-new-1 .upgrade-old-1 ../outside/secret.txt\n")
            << false << false;
        QTest::newRow("not a journal") << QByteArray("something else\n") << false << false;
    }

    void recoveryWithoutAJournalOrWithABadOne()
    {
        QFETCH(QByteArray, journal);
        QFETCH(bool, result);
        QFETCH(bool, leftoversRemoved);
        makeFolders();
        // One leftover lies deep in the tree and one at the top, so clearing them takes a search
        // of the whole application folder.
        QVERIFY(CTreeSnapshot::writeFile(m_app + "/Resources/css/.upgrade-new-7-1", "half a file"));
        QVERIFY(CTreeSnapshot::writeFile(m_app + "/.upgrade-old-7-2", "an old file"));
        if (!journal.isEmpty())
            QVERIFY(CTreeSnapshot::writeFile(CUpgradeJournal::journalPath(m_app), journal));
        // Taken after the journal is written, so the journal is part of the expected tree and a
        // refused one has to stay where it is.
        auto expected = CTreeSnapshot::take(m_app);
        const auto outsideBefore = CTreeSnapshot::take(m_outside);
        QStringList lines;
        QCOMPARE(CUpgradeJournal::recover(
                     m_app, m_work, [&lines](const QString& line, QChar type) { lines << type + line; }),
                 result);
        if (leftoversRemoved) {
            expected.remove("Resources/css/.upgrade-new-7-1");
            expected.remove(".upgrade-old-7-2");
        }
        // What it cannot read it leaves alone: the backups may be all that is left of a file.
        QCOMPARE(CTreeSnapshot::take(m_app), expected);
        QCOMPARE(CTreeSnapshot::take(m_outside), outsideBefore);
        QVERIFY(!lines.isEmpty());
    }

    void programInstallsLogsAndRestarts()
    {
        makeFolders();
        QVERIFY2(QFileInfo(program()).isExecutable(), qPrintable(program()));
        QScopedPointer<QProcess> proc(startProgram(m_pkg));
        QVERIFY(proc->waitForFinished(20000));
        QCOMPARE(proc->exitStatus(), QProcess::NormalExit);
        QCOMPARE(proc->exitCode(), 0);

        QFile css(m_app + "/Resources/css/dark.css");
        QVERIFY(css.open(QIODevice::ReadOnly));
        QCOMPARE(css.readAll(), QByteArray("new css"));
        QTRY_VERIFY(QFile::exists(m_marker));

        const QString work = programWorkDir();
        const QStringList logs = QDir(work).entryList({"upgrade-*.log"}, QDir::Files);
        // The temporary folder is new for each test, so a single run must leave exactly one log.
        QCOMPARE(logs.size(), 1);
        QFile log(work + "/" + logs.first());
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray text = log.readAll();
        QVERIFY(text.contains("Replaced 'Resources/css/dark.css'"));
        QVERIFY(text.contains("Started '"));
        // The work folder must be closed to others for reading and writing, and to the group for
        // reading.
        QCOMPARE(QFileInfo(work).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup),
                 0);

        // Wrong argument count: usage, nothing done.
        proc->start(program(), {m_pkg});
        QVERIFY(proc->waitForFinished(20000));
        QCOMPARE(proc->exitCode(), 2);
    }
};

// Runs the tests with a core application only, so no display is needed. The class with Q_OBJECT is
// defined in a source file, which is why the generated moc code is included after it.
QTEST_GUILESS_MAIN(TestUpgrade)
#include "tst_upgrade.moc"

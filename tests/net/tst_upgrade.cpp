// The updater: waits for the application, installs the package tree all or nothing, never
// through links, and starts the application again.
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

const QString AppName = QStringLiteral("Tessaro");

} // namespace

class TestUpgrade : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir* m_tmp = nullptr;
    QString m_app;
    QString m_pkg;
    QString m_outside;
    QString m_work;
    QString m_marker;

    // An application folder with a launcher that leaves a marker when started, and a package.
    void makeFolders()
    {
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
        const QByteArray launcher = "#!/bin/sh\necho \"$PWD\" > '" + m_marker.toUtf8() + "'\n";
        QVERIFY(CTreeSnapshot::writeFile(m_app + "/" + AppName, launcher, 0755));
        QVERIFY(CTreeSnapshot::writeFile(m_app + "/Frameworks/upgrade", "old updater", 0755));
        QVERIFY(CTreeSnapshot::writeFile(m_app + "/Resources/css/dark.css", "old css"));
        QVERIFY(CTreeSnapshot::writeFile(m_app + "/Resources/ini/language.ini",
                                         "[Global]\nlanguage=English\n", 0600));
        QVERIFY(QFile::link(m_outside + "/secret.txt", m_app + "/Frameworks/7z"));
        QVERIFY(CTreeSnapshot::writeFile(m_pkg + "/Resources/css/dark.css", "new css"));
        QVERIFY(CTreeSnapshot::writeFile(m_pkg + "/Frameworks/upgrade", "new updater", 0755));
    }

    CUpgrader* upgrader(const QString& pkg, const QString& app, const QString& name = AppName)
    {
        auto* u = new CUpgrader(pkg, app, name);
        u->setWorkDir(m_work);
        u->setWaitTimeout(5000);
        u->setPollInterval(20);
        return u;
    }

    QStringList leftovers() const { return CTreeSnapshot::find(m_app, ".upgrade-"); }

private slots:
    void cleanup()
    {
        delete m_tmp;
        m_tmp = nullptr;
    }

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

        QMap<QString, QString> expected = CTreeSnapshot::take(m_app);
        const QMap<QString, QString> package = CTreeSnapshot::take(m_pkg);
        for (auto it = package.cbegin(); it != package.cend(); ++it) {
            if (!expected.contains(it.key()) || !it.value().startsWith("dir"))
                expected.insert(it.key(), it.value());
        }
        const auto outsideBefore = CTreeSnapshot::take(m_outside);

        QScopedPointer<CUpgrader> u(upgrader(m_pkg, m_app));
        QCOMPARE(u->run(), 0);
        QCOMPARE(CTreeSnapshot::take(m_app), expected);
        QCOMPARE(CTreeSnapshot::take(m_outside), outsideBefore);
        QVERIFY(leftovers().isEmpty());
        // The link was replaced as a link; its target outside kept its content.
        QCOMPARE(QFileInfo(m_app + "/Frameworks/7z").isSymLink(), false);
        QTRY_VERIFY(QFile::exists(m_marker));
        QFile marker(m_marker);
        QVERIFY(marker.open(QIODevice::ReadOnly));
        QCOMPARE(marker.readAll().trimmed(), QFileInfo(m_app).canonicalFilePath().toUtf8());
    }

    void refusesUnsafeTrees_data()
    {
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
            QVERIFY(QDir(m_app + "/Resources").removeRecursively());
            QVERIFY(QFile::link(m_outside, m_app + "/Resources"));
        } else if (kind == "dir-over-file") {
            QVERIFY(CTreeSnapshot::writeFile(m_app + "/Resources/plugins", "a file"));
            QVERIFY(CTreeSnapshot::writeFile(m_pkg + "/Resources/plugins/p.so", "plugin"));
        } else if (kind == "file-over-dir") {
            QVERIFY(CTreeSnapshot::writeFile(m_pkg + "/Resources/ini", "a file"));
        }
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
        const auto appBefore = CTreeSnapshot::take(m_app);

        QScopedPointer<CUpgrader> u(upgrader(m_pkg, m_app));
        int files = 0;
        QString failedOn;
        u->setFaultHook([&](const QString& s, const QString& rel) {
            const bool isDir = QFileInfo(m_pkg + "/" + rel).isDir();
            if (step == "stage-dir")
                return !(s == "stage" && isDir && rel == "Resources/fresh");
            if (s != step || isDir)
                return true;
            if (files++ == failAt) {
                failedOn = rel;
                return false;
            }
            return true;
        });
        QVERIFY(!u->install());
        QVERIFY(step == "stage-dir" || !failedOn.isEmpty());
        QCOMPARE(CTreeSnapshot::take(m_app), appBefore);
        QVERIFY(leftovers().isEmpty());
        QVERIFY(u->logLines().join('\n').contains("Rolled back"));
    }

    void refusesBadArguments_data()
    {
        QTest::addColumn<QString>("pkg");
        QTest::addColumn<QString>("app");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("logged");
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
        const auto before = CTreeSnapshot::take(m_tmp->path());
        QScopedPointer<CUpgrader> u(upgrader(m_tmp->filePath(pkg), m_tmp->filePath(app), name));
        QCOMPARE(u->run(), 1);
        QVERIFY2(u->logLines().join('\n').contains(logged), qPrintable(u->logLines().join('\n')));
        // Once the application has quit it comes back, unchanged; nothing else is written but the log.
        QCOMPARE(u->logLines().join('\n').contains("Nothing installed"), restarts);
        if (restarts)
            QTRY_VERIFY(QFile::exists(m_marker));
        auto after = CTreeSnapshot::take(m_tmp->path());
        after.remove(QDir(m_tmp->path()).relativeFilePath(u->logPath()));
        after.remove(QDir(m_tmp->path()).relativeFilePath(m_marker));
        QCOMPARE(after, before);
        QCOMPARE(u->logLines().join('\n').contains("Started '"), restarts);
    }

    void waitsForTheApplicationToQuit_data()
    {
        QTest::addColumn<QString>("runFor");
        QTest::addColumn<int>("timeout");
        QTest::addColumn<int>("result");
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
        const int code = u->run();
        ::kill(pid_t(pid), SIGKILL);
        QCOMPARE(code, result);
        const QString log = u->logLines().join('\n');
        QVERIFY(log.contains("Waiting for"));
        if (result == 0) {
            QVERIFY(timer.elapsed() >= 300);
            QVERIFY(log.contains("Installed"));
        } else {
            QVERIFY(log.contains("still runs"));
            QCOMPARE(CTreeSnapshot::take(m_app), before);
        }
    }

    void programInstallsLogsAndRestarts()
    {
        makeFolders();
        const QString program = qEnvironmentVariable("TESSARO_BUILD_APP_DIR") + "/Frameworks/upgrade";
        QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program));
        QProcess proc;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TMPDIR", m_tmp->path());
        proc.setProcessEnvironment(env);
        proc.start(program, {m_pkg, m_app, AppName});
        QVERIFY(proc.waitForFinished(20000));
        QCOMPARE(proc.exitStatus(), QProcess::NormalExit);
        QCOMPARE(proc.exitCode(), 0);

        QFile css(m_app + "/Resources/css/dark.css");
        QVERIFY(css.open(QIODevice::ReadOnly));
        QCOMPARE(css.readAll(), QByteArray("new css"));
        QTRY_VERIFY(QFile::exists(m_marker));

        const QString work = QStringLiteral("%1/%2-%3").arg(m_tmp->path(), AppName).arg(::getuid());
        const QStringList logs = QDir(work).entryList({"upgrade-*.log"}, QDir::Files);
        QCOMPARE(logs.size(), 1);
        QFile log(work + "/" + logs.first());
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray text = log.readAll();
        QVERIFY(text.contains("Replaced 'Resources/css/dark.css'"));
        QVERIFY(text.contains("Started '"));
        QCOMPARE(QFileInfo(work).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup),
                 0);

        // Wrong argument count: usage, nothing done.
        proc.start(program, {m_pkg});
        QVERIFY(proc.waitForFinished(20000));
        QCOMPARE(proc.exitCode(), 2);
    }
};

QTEST_GUILESS_MAIN(TestUpgrade)
#include "tst_upgrade.moc"

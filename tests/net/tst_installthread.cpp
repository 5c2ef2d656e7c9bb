// The install worker: copying a tree over a folder while leaving the running executable alone,
// and unpacking the downloaded package.
#include "app/controller.h"
#include "core/localmodel.h"
#include "net/installthread.h"
#include "tests/testkit/tarwriter.h"
#include "tests/testkit/treesnapshot.h"
#include "tests/testkit/updatepackage.h"
#include "tests/testkit/workerprobe.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

class TestInstallThread : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir* m_tmp = nullptr;
    CInstallThread* m_worker = nullptr;
    // The worker's methods run on this thread here: the probe records them directly.
    CWorkerProbe m_probe;

    QString workDir() const { return CController::getPath(PATH_TEMP_DIR); }

    // The downloaded app.xml names the package; the local model reads it.
    void serverAppXml(const QString& path)
    {
        QVERIFY(QDir().mkpath(workDir()));
        QVERIFY(CTreeSnapshot::writeFile(workDir() + "/app.xml", "<app><file><os>" +
                                                                     QSysInfo::productType().toUtf8() +
                                                                     "</os><version>2.0.0</version><path>" +
                                                                     path.toUtf8() + "</path></file></app>"));
        QVERIFY(CController::instance()->localModel()->loadAppXml(false));
    }

private slots:
    void initTestCase()
    {
        m_tmp = new QTemporaryDir;
        QVERIFY(m_tmp->isValid());
        qputenv("TMPDIR", QFile::encodeName(m_tmp->path()));
        CController::setAppDirForTests(qEnvironmentVariable("TESSARO_BUILD_APP_DIR"));
    }

    void cleanupTestCase()
    {
        CController::releaseInstance();
        CController::setAppDirForTests(QString());
        delete m_tmp;
    }

    void init()
    {
        m_probe.clear();
        m_worker = new CInstallThread;
        QVERIFY(m_probe.attach(m_worker, CWorkerProbe::Direct));
    }

    void cleanup()
    {
        delete m_worker;
        m_worker = nullptr;
    }

    void skipsOwnExecutableOnlyAtTop()
    {
        QTemporaryDir dir;
        const QString own = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        const QString src = dir.filePath("src");
        const QString dst = dir.filePath("dst/new");
        QVERIFY(CTreeSnapshot::writeFile(src + "/" + own, "new executable", 0755));
        QVERIFY(CTreeSnapshot::writeFile(src + "/" + own.toUpper(), "same name, other case", 0755));
        QVERIFY(CTreeSnapshot::writeFile(src + "/sub/" + own, "a file of that name below", 0755));
        QVERIFY(CTreeSnapshot::writeFile(src + "/a.txt", "a"));
        QVERIFY(CTreeSnapshot::writeFile(src + "/.hidden", "hidden"));

        QVERIFY(m_worker->installDir(src, dst, 0));
        QVERIFY(!QFile::exists(dst + "/" + own));
        QVERIFY(!QFile::exists(dst + "/" + own.toUpper()));
        QVERIFY(!QFile::exists(dst + "/.hidden"));
        QVERIFY(QFile::exists(dst + "/sub/" + own));
        QVERIFY(QFile::exists(dst + "/a.txt"));
        QVERIFY(QFileInfo(dst + "/sub/" + own).isExecutable());
        // Each entry is announced by its source and its target, in name order.
        const QStringList info = m_probe.texts('i');
        QVERIFY(info.contains(QDir::cleanPath(src + "/a.txt")));
        QVERIFY(info.contains(QDir::cleanPath(dst + "/sub/" + own)));
        QVERIFY(info.indexOf(QDir::cleanPath(src + "/a.txt")) < info.indexOf(QDir::cleanPath(src + "/sub")));
        QVERIFY(m_probe.texts('x').isEmpty());
    }

    void stopsAtTheFirstFailure_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing source") << "missing-src"
                                        << "'%1' doesn't exits!";
        QTest::newRow("destination under a file") << "dst-under-file"
                                                  << "Fail to create '%2'!";
        QTest::newRow("sub-folder over a file") << "subdir-over-file"
                                                << "Fail to create '%2/b'!";
        QTest::newRow("a link is not copied") << "link"
                                              << "Fail to copy '%1/b' to '%2/b'!";
        QTest::newRow("a link where the package has a folder") << "dst-link"
                                                               << "'%2/b' is a link, not followed!";
    }

    void stopsAtTheFirstFailure()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QString src = dir.filePath("src");
        QString dst = dir.filePath("dst");
        QVERIFY(CTreeSnapshot::writeFile(src + "/a", "a"));
        QVERIFY(CTreeSnapshot::writeFile(src + "/c", "c"));
        QVERIFY(CTreeSnapshot::writeFile(dir.filePath("outside/secret"), "secret"));
        if (kind == "missing-src") {
            src = dir.filePath("none");
        } else if (kind == "dst-under-file") {
            QVERIFY(CTreeSnapshot::writeFile(dir.filePath("file"), "x"));
            dst = dir.filePath("file/dst");
        } else if (kind == "subdir-over-file") {
            QVERIFY(CTreeSnapshot::writeFile(src + "/b/inner", "inner"));
            QVERIFY(CTreeSnapshot::writeFile(dst + "/b", "a file where the folder goes"));
        } else if (kind == "link") {
            QVERIFY(QFile::link(dir.filePath("outside"), src + "/b"));
        } else if (kind == "dst-link") {
            QVERIFY(CTreeSnapshot::writeFile(src + "/b/secret", "from the package"));
            QVERIFY(QDir().mkpath(dst));
            QVERIFY(QFile::link(dir.filePath("outside"), dst + "/b"));
        }

        QVERIFY(!m_worker->installDir(src, dst, 0));
        QCOMPARE(m_probe.texts('x').value(0), QString(message).replace("%1", src).replace("%2", dst));
        // Entries after the failure in name order are not copied.
        QVERIFY(!QFile::exists(dst + "/c"));
        QCOMPARE(QFile::exists(dst + "/a"),
                 kind == "link" || kind == "subdir-over-file" || kind == "dst-link");
        if (kind != "dst-link")
            QVERIFY(!QFile::exists(dst + "/b/secret"));
        // Nothing reached the folder a link points at.
        QFile secret(dir.filePath("outside/secret"));
        QVERIFY(secret.open(QIODevice::ReadOnly));
        QCOMPARE(secret.readAll(), QByteArray("secret"));
        QCOMPARE(QDir(dir.filePath("outside")).entryList(QDir::Files).size(), 1);
    }

    void unpacksThePackage_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("message");
        QTest::newRow("sound package") << "sound" << true << "";
        QTest::newRow("missing package") << "missing" << false << "%1 not exist!";
        QTest::newRow("hostile package") << "hostile" << false << "is refused: '..' component!";
    }

    void unpacksThePackage()
    {
        QFETCH(QString, kind);
        QFETCH(bool, result);
        QFETCH(QString, message);
        serverAppXml("pkg/Tessaro-2.7z");
        const QString package = CController::instance()->localModel()->downloadTarget();
        QCOMPARE(package, workDir() + "/2.0.0/pkg/Tessaro-2.7z");
        const QString folder = QFileInfo(package).absolutePath();
        QVERIFY(QDir(folder).removeRecursively() || !QFile::exists(folder));
        QVERIFY(QDir().mkpath(folder));
        if (kind == "sound") {
            QTemporaryDir src;
            QVERIFY(CTreeSnapshot::writeFile(src.filePath("Tessaro-2/Resources/css/dark.css"), "css"));
            QVERIFY(CUpdatePackage::pack(src.path(), "Tessaro-2", package));
        } else if (kind == "hostile") {
            CTarWriter tar;
            tar.addFile("../../evil.txt", "evil");
            QVERIFY(tar.save(package));
        }

        QCOMPARE(m_worker->unpackPackage(), result);
        const QStringList errors = m_probe.texts('x');
        if (result) {
            QVERIFY(errors.isEmpty());
            QVERIFY(QFile::exists(folder + "/Tessaro-2/Resources/css/dark.css"));
            // Without a public key in the local app.xml the package is unpacked, with a notice.
            QVERIFY(m_probe.texts('!').join('\n').contains("not verified"));
        } else {
            QVERIFY2(errors.value(0).contains(QString(message).replace("%1", package)),
                     qPrintable(errors.join('\n')));
            QVERIFY(!QFile::exists(package));
            QVERIFY(!QFile::exists(workDir() + "/evil.txt"));
        }
    }
};

QTEST_GUILESS_MAIN(TestInstallThread)
#include "tst_installthread.moc"

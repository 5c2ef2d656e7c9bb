#include "core/log.h"
#include "core/runlogs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

// Run logs never overwrite each other and do not pile up.
class TestRunLogs : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        CLog::clear();
        QVERIFY(m_dir.isValid());
        m_work = m_dir.path() + "/" + QString::number(++m_case);
        QVERIFY(QDir().mkpath(m_work));
    }
    void cleanupTestCase() { CLog::clear(); }

    void takenNameGetsSuffix();
    void oldestBeyondKeepRemoved();
    void unwritableFolder();

private:
    QTemporaryDir m_dir;
    QString m_work;
    int m_case = 0;
};

void TestRunLogs::takenNameGetsSuffix()
{
    const QDateTime time(QDate(2026, 12, 31), QTime(20, 5, 9));
    // A link in the way is never written through.
    const QString target = m_dir.path() + "/target";
    QVERIFY(writeFile(target, "keep"));
    QVERIFY(QFile::link(target, m_work + "/run-2026-12-31-20-05-09-2.log"));

    QStringList written;
    for (int i = 0; i < 3; ++i) {
        CLog::log(QStringLiteral("run %1").arg(i), 'i');
        written << CRunLogs::write(m_work, time);
    }
    QCOMPARE(written,
             QStringList({m_work + "/run-2026-12-31-20-05-09.log", m_work + "/run-2026-12-31-20-05-09-3.log",
                          m_work + "/run-2026-12-31-20-05-09-4.log"}));
    QCOMPARE(readAll(written.at(0)), QByteArray("[Main][i]run 0\n"));
    QCOMPARE(readAll(written.at(2)), QByteArray("[Main][i]run 0\n[Main][i]run 1\n[Main][i]run 2\n"));
    QCOMPARE(readAll(target), QByteArray("keep"));
    QCOMPARE(CRunLogs::list(m_work),
             QStringList({"run-2026-12-31-20-05-09.log", "run-2026-12-31-20-05-09-3.log",
                          "run-2026-12-31-20-05-09-4.log"}));
}

void TestRunLogs::oldestBeyondKeepRemoved()
{
    // 60 earlier runs: three a second, so suffixes -2 and -10 sort by number, not by text.
    QStringList earlier;
    const QDateTime start(QDate(2026, 1, 2), QTime(3, 4, 5));
    for (int i = 0; i < 20; ++i) {
        for (int attempt : {1, 2, 10}) {
            const QString name = CRunLogs::fileName(start.addSecs(i), attempt);
            QVERIFY(writeFile(m_work + "/" + name, "old"));
            earlier << name;
        }
    }
    // Not run logs: they stay.
    const QStringList others{"crash.log", "run-notes.log", "run-2026-01-02.log",
                             "my-run-2026-01-02-03-04-05.log", "run-2026-01-02-03-04-05.log.bak"};
    for (const QString& name : others)
        QVERIFY(writeFile(m_work + "/" + name, "other"));
    QVERIFY(QDir().mkpath(m_work + "/run-2000-01-01-00-00-00.log"));

    const QString written = CRunLogs::write(m_work, start.addDays(1));
    QVERIFY(!written.isEmpty());
    const QStringList kept = CRunLogs::list(m_work);
    QCOMPARE(kept.size(), CRunLogs::KeepCount);
    QCOMPARE(kept, earlier.mid(earlier.size() - (CRunLogs::KeepCount - 1)) << QFileInfo(written).fileName());
    for (const QString& name : others)
        QCOMPARE(readAll(m_work + "/" + name), QByteArray("other"));
    QVERIFY(QFileInfo(m_work + "/run-2000-01-01-00-00-00.log").isDir());
}

void TestRunLogs::unwritableFolder()
{
    CLog::log("x", 'i');
    QCOMPARE(CRunLogs::write(m_work + "/missing"), QString());
    QVERIFY(!QFileInfo::exists(m_work + "/missing"));
}

QTEST_GUILESS_MAIN(TestRunLogs)
#include "tst_runlogs.moc"

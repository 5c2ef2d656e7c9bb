// The path rule for names from outside: below a root means inside it, a sibling folder whose name
// merely starts with the root's name is outside, and no link on the way.
#include "core/pathguard.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestPathGuard : public QObject
{
    Q_OBJECT

private slots:
    void belowRoot_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("problem");
        QTest::newRow("a package below the root") << "work/2.0/pkg.7z"
                                                  << "";
        QTest::newRow("a folder below the root, not made yet") << "work/3.0/"
                                                               << "";
        QTest::newRow("the root itself") << "work"
                                         << "";
        QTest::newRow("sibling whose name starts with the root's") << "work-evil/2.0/pkg.7z"
                                                                   << "it lies outside";
        QTest::newRow("sibling with one letter more") << "workx"
                                                      << "it lies outside";
        QTest::newRow("a file beside the root, same start") << "work.7z"
                                                            << "it lies outside";
        QTest::newRow("the root's parent") << ""
                                           << "it lies outside";
        QTest::newRow("out through '..'") << "work/../work-evil/pkg.7z"
                                          << "'..' component";
        QTest::newRow("through a link below the root") << "work/link/pkg.7z"
                                                       << "is a link";
        QTest::newRow("a line break") << "work/2.0\n/pkg.7z"
                                      << "control character";
    }

    void belowRoot()
    {
        QFETCH(QString, path);
        QFETCH(QString, problem);
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.filePath("work/2.0")));
        QVERIFY(QDir().mkpath(dir.filePath("work-evil/2.0")));
        QVERIFY(QFile::link(dir.filePath("work-evil"), dir.filePath("work/link")));
        const QString full = path.isEmpty() ? dir.path() : dir.filePath(path);
        const QString why = CPathGuard::belowProblem(full, dir.filePath("work"));
        if (problem.isEmpty())
            QVERIFY2(why.isEmpty(), qPrintable(why));
        else
            QVERIFY2(why.contains(problem), qPrintable(why));
        // The same root written with a trailing separator holds the same rule.
        QCOMPARE(CPathGuard::belowProblem(full, dir.filePath("work") + "/").isEmpty(), problem.isEmpty());
        // Resolved through links, a sibling is no more inside than it is by name.
        if (!path.contains('\n') && !path.contains(".."))
            QCOMPARE(CPathGuard::isInside(full, dir.filePath("work")), problem.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestPathGuard)
#include "tst_pathguard.moc"

#include "app/singleinstance.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <future>

#include <sys/stat.h>

// The lock, not the channel's name, says whether an instance runs.
class TestSingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_dir.reset(new QTemporaryDir);
        QVERIFY(m_dir->isValid());
        m_channel = m_dir->path() + "/Tessaro";
    }

    void lockIsExclusive();
    void runningInstanceIsSignalled();
    void foreignListenerDoesNotCount();
    void waitsForInstanceToListen();
    void takesOverFromEndingInstance();
    void lockThroughLinkRefused();

private:
    QScopedPointer<QTemporaryDir> m_dir;
    QString m_channel;
};

void TestSingleInstance::lockIsExclusive()
{
    {
        CSingleInstance first(m_channel);
        QVERIFY(first.claim());
        QVERIFY(first.holdsLock());
        struct stat st;
        QCOMPARE(::lstat(QFile::encodeName(CSingleInstance::lockPath(m_channel)).constData(), &st), 0);
        QVERIFY(S_ISREG(st.st_mode));
        QCOMPARE(st.st_mode & 0777, mode_t(0600));

        // Nobody answers on the channel, yet an instance runs: the wait ends, and so does the start.
        CSingleInstance second(m_channel);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!second.claim(300));
        QVERIFY(!second.holdsLock());
        QVERIFY(clock.elapsed() < 3000);
    }
    // The instance ended: the next start is the instance.
    CSingleInstance third(m_channel);
    QVERIFY(third.claim());
}

void TestSingleInstance::runningInstanceIsSignalled()
{
    CSingleInstance first(m_channel);
    QVERIFY(first.claim());
    QLocalServer server;
    QVERIFY(server.listen(m_channel));
    QSignalSpy reached(&server, &QLocalServer::newConnection);
    CSingleInstance second(m_channel);
    QVERIFY(!second.claim());
    QVERIFY(reached.count() > 0 || reached.wait(2000));
}

// A process that accepts on the name and never answers does not keep the program from starting.
void TestSingleInstance::foreignListenerDoesNotCount()
{
    QLocalServer foreign;
    QVERIFY(foreign.listen(m_channel));
    CSingleInstance start(m_channel);
    QVERIFY(start.claim());
    QVERIFY(start.holdsLock());
    QVERIFY(!foreign.hasPendingConnections());
}

// A start while the instance is still starting reaches it once it listens.
void TestSingleInstance::waitsForInstanceToListen()
{
    CSingleInstance first(m_channel);
    QVERIFY(first.claim());
    auto second = std::async(std::launch::async, [this] {
        CSingleInstance start(m_channel);
        return start.claim();
    });
    QTest::qWait(200);
    QCOMPARE(second.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    QLocalServer server;
    QVERIFY(server.listen(m_channel));
    QCOMPARE(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    QVERIFY(!second.get());
    QTRY_VERIFY(server.hasPendingConnections());
}

// A start while the instance ends (its channel already closed) becomes the next instance.
void TestSingleInstance::takesOverFromEndingInstance()
{
    QScopedPointer<CSingleInstance> first(new CSingleInstance(m_channel));
    QVERIFY(first->claim());
    auto second = std::async(std::launch::async, [this] {
        CSingleInstance start(m_channel);
        return start.claim();
    });
    QTest::qWait(200);
    first.reset();
    QCOMPARE(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    QVERIFY(second.get());
}

void TestSingleInstance::lockThroughLinkRefused()
{
    const QString target = m_dir->path() + "/elsewhere";
    QVERIFY(QFile::link(target, CSingleInstance::lockPath(m_channel)));
    // The link is not followed: nothing is made at its target, and the channel decides alone.
    {
        CSingleInstance start(m_channel);
        QVERIFY(start.claim());
        QVERIFY(!start.holdsLock());
    }
    QVERIFY(!QFileInfo::exists(target));
    QLocalServer server;
    QVERIFY(server.listen(m_channel));
    CSingleInstance start(m_channel);
    QVERIFY(!start.claim());
}

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"

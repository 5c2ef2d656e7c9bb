#include "core/workthread.h"
#include "tests/testkit/workerprobe.h"

#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <functional>

// A worker whose task body is a function set by the test.
class TestWorker : public CWorkThread
{
    Q_OBJECT

public:
    using Body = std::function<bool(TestWorker*, ENUM_RUN_TYPE, AArray&)>;
    explicit TestWorker(Body body = {}) : m_body(std::move(body)) {}
    ~TestWorker() override { stopAndWait(); }

    bool runBody(ENUM_RUN_TYPE type, AArray& param) override
    {
        if (!m_body)
            return CWorkThread::runBody(type, param);
        return m_body(this, type, param);
    }

    int lingerMs = 0;
    void run() override
    {
        CWorkThread::run();
        if (lingerMs > 0)
            QThread::msleep(lingerMs);
    }

    int taskType() const { return m_taskType; }
    AArray param() const { return m_param; }
    bool stopFlag() const { return m_stop.load(); }

private:
    Body m_body;
};

class TestWorkThread : public QObject
{
    Q_OBJECT

private slots:
    void progressThrottle_data();
    void progressThrottle();
    void progressMemoryPerWorkerAndTask();
    void finishCarriesTypeAndResult_data();
    void finishCarriesTypeAndResult();
    void stopRequestTurnsSuccessIntoFailure();
    void setTaskRefusedWhileRunning();
    void setTaskAcceptedRightAfterFinish();
    void messagesFromTaskThreadOnly();
    void destroyIdleWorker();
    void destroyWhileTaskRuns();
    void destroyWhileWorkerBlocksInMessage();
    void destroyWaitsPastLimitForSlowTask();
};

using Floats = QList<float>;

void TestWorkThread::progressThrottle_data()
{
    QTest::addColumn<QList<double>>("ranges"); // rangeStart, rangeEnd, subStart, subEnd; empty = defaults
    QTest::addColumn<Floats>("reports");
    QTest::addColumn<Floats>("emitted");

    QTest::newRow("default range maps everything to 0")
        << QList<double>() << Floats{0.3f, 0.7f, 1.0f} << Floats{0.0f, 0.0f, 0.0f};
    QTest::newRow("steps below 0.0009 are held back")
        << QList<double>{0, 1, 0, 1} << Floats{0.4f, 0.5f, 0.5004f, 0.501f} << Floats{0.4f, 0.5f, 0.501f};
    QTest::newRow("the end always passes")
        << QList<double>{0, 1, 0, 1} << Floats{1, 1, 1, 1, 1, 1, 1, 1, 1, 1}
        << Floats{1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    QTest::newRow("after the end, a lower run waits until the end")
        << QList<double>{0, 1, 0, 1} << Floats{1.0f, 0.3f, 0.6f, 0.999995f} << Floats{1.0f, 0.999995f};
    QTest::newRow("a run restarting at 0 resets the memory")
        << QList<double>{0, 1, 0, 1} << Floats{1.0f, 0.0f, 0.3f} << Floats{1.0f, 0.0f, 0.3f};
    QTest::newRow("range and sub-range scale the step")
        << QList<double>{0.2, 0.6, 0.5, 1.0} << Floats{0.0f, 0.5f, 1.0f} << Floats{0.4f, 0.5f, 0.6f};
    QTest::newRow("a falling value is held back")
        << QList<double>{0, 1, 0, 1} << Floats{0.5f, 0.2f, 0.5005f, 0.52f} << Floats{0.5f, 0.52f};
}

void TestWorkThread::progressThrottle()
{
    QFETCH(QList<double>, ranges);
    QFETCH(Floats, reports);
    QFETCH(Floats, emitted);

    TestWorker worker;
    if (!ranges.isEmpty()) {
        worker.setProgressRange(ranges[0], ranges[1]);
        worker.setSubProgressRange(ranges[2], ranges[3]);
    }
    QSignalSpy spy(&worker, &CWorkThread::setProgressSignal);
    for (float r : reports)
        worker.setProgress(r);
    Floats got;
    for (const auto& args : spy)
        got << args.at(0).toFloat();
    QCOMPARE(got.size(), emitted.size());
    for (int i = 0; i < got.size(); ++i)
        QVERIFY2(qAbs(got[i] - emitted[i]) < 1e-6f,
                 qPrintable(QStringLiteral("#%1: %2 != %3").arg(i).arg(got[i]).arg(emitted[i])));
}

void TestWorkThread::progressMemoryPerWorkerAndTask()
{
    TestWorker first;
    TestWorker second;
    for (CWorkThread* w : {static_cast<CWorkThread*>(&first), static_cast<CWorkThread*>(&second)})
        w->setProgressRange(0, 1);
    QSignalSpy firstSpy(&first, &CWorkThread::setProgressSignal);
    QSignalSpy secondSpy(&second, &CWorkThread::setProgressSignal);

    first.setProgress(1.0f);
    second.setProgress(0.3f); // another worker's finished run does not hold this one back
    QCOMPARE(secondSpy.count(), 1);

    first.setProgress(0.3f);
    QCOMPARE(firstSpy.count(), 1); // held back within the same task
    QVERIFY(first.setTask(RUN_TYPE_DOWNLOAD, AArray()));
    first.setProgress(0.3f); // a new task starts afresh
    QCOMPARE(firstSpy.count(), 2);
}

void TestWorkThread::finishCarriesTypeAndResult_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("body"); // 0 base body, 1 succeeds, 2 fails
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("messages");

    QTest::newRow("base body") << int(RUN_TYPE_DEVICE_LIST) << 0 << false
                               << QStringList{QStringLiteral("x|Unimplement 'runBody(2,param)'!")};
    QTest::newRow("success") << int(RUN_TYPE_APP_XML) << 1 << true
                             << QStringList{QStringLiteral("i|working on b")};
    QTest::newRow("failure") << int(RUN_TYPE_DEVICE_INFO) << 2 << false
                             << QStringList{QStringLiteral("i|working on b")};
}

void TestWorkThread::finishCarriesTypeAndResult()
{
    QFETCH(int, type);
    QFETCH(int, body);
    QFETCH(bool, result);
    QFETCH(QStringList, messages);

    TestWorker::Body fn;
    if (body != 0) {
        fn = [body](TestWorker* self, ENUM_RUN_TYPE, AArray& param) {
            CWorkThread::postMessage(QStringLiteral("working on ") + param["a"].toQString(), QChar('i'));
            self->setProgressRange(0, 1);
            self->setProgress(1.0f);
            return body == 1;
        };
    }
    TestWorker worker(fn);
    CWorkerProbe probe;
    QVERIFY(probe.attach(&worker));
    AArray param;
    param["a"] = AArray::Value("b");
    QVERIFY(worker.setTask(type, param));
    param["a"] = AArray::Value("changed after hand-over");
    worker.start();
    QTRY_COMPARE(probe.finishes().size(), 1);
    QCOMPARE(probe.finishes().first(), qMakePair(type, result));
    QCOMPARE(probe.messages(), messages);
    QCOMPARE(probe.progress(), body == 0 ? QList<float>() : QList<float>{1.0f});
    QVERIFY(worker.wait(5000));
    QCOMPARE(worker.taskType(), type); // type and tree stay until the next task
    QCOMPARE(worker.param().get("a").toQString(), QStringLiteral("b"));
}

void TestWorkThread::stopRequestTurnsSuccessIntoFailure()
{
    std::atomic<bool> sawStop{false};
    std::atomic<bool> started{false};
    TestWorker worker([&](TestWorker* self, ENUM_RUN_TYPE, AArray&) {
        started = true;
        while (self->isWorking())
            QThread::msleep(1);
        sawStop = true;
        return true;
    });
    CWorkerProbe probe;
    QVERIFY(probe.attach(&worker));
    QVERIFY(worker.setTask(RUN_TYPE_DOWNLOAD, AArray()));
    worker.start();
    QTRY_VERIFY(started.load());
    QVERIFY(worker.isWorking());
    QVERIFY(worker.requestStop());
    QVERIFY(!worker.isWorking());
    QTRY_COMPARE(probe.finishes().size(), 1);
    QVERIFY(sawStop.load());
    QCOMPARE(probe.finishes().first(), qMakePair(int(RUN_TYPE_DOWNLOAD), false));
    QVERIFY(worker.wait(5000));
    QVERIFY(!worker.isWorking()); // the flag stays raised until the next task
    QVERIFY(worker.setTask(RUN_TYPE_DOWNLOAD, AArray()));
    QVERIFY(!worker.stopFlag());
}

void TestWorkThread::setTaskRefusedWhileRunning()
{
    std::atomic<bool> release{false};
    std::atomic<bool> started{false};
    QString seen;
    TestWorker worker([&](TestWorker*, ENUM_RUN_TYPE, AArray& param) {
        started = true;
        while (!release.load())
            QThread::msleep(1);
        seen = param.get("v").toQString();
        return true;
    });
    CWorkerProbe probe;
    QVERIFY(probe.attach(&worker));
    AArray first;
    first["v"] = AArray::Value("first");
    QVERIFY(worker.setTask(RUN_TYPE_DEVICE_INFO, first));
    worker.start();
    QTRY_VERIFY(started.load());
    worker.requestStop();

    AArray second;
    second["v"] = AArray::Value("second");
    QVERIFY(!worker.setTask(RUN_TYPE_DEVICE_LIST, second));
    QVERIFY(worker.stopFlag()); // the running task's stop request stands
    release = true;
    QTRY_COMPARE(probe.finishes().size(), 1);
    QVERIFY(worker.wait(5000));
    QCOMPARE(seen, QStringLiteral("first"));
    QCOMPARE(probe.finishes().first(), qMakePair(int(RUN_TYPE_DEVICE_INFO), false));
    QCOMPARE(worker.taskType(), int(RUN_TYPE_DEVICE_INFO));
}

void TestWorkThread::setTaskAcceptedRightAfterFinish()
{
    // Once a task has sent its finish, the next task is accepted even while the thread still
    // winds down; a caller reacting to finish at once must not see a spurious refusal.
    TestWorker worker([](TestWorker*, ENUM_RUN_TYPE, AArray&) { return true; });
    std::atomic<int> finishes{0};
    connect(&worker, &CWorkThread::finish, [&finishes] { ++finishes; }); // runs on the worker's thread
    worker.lingerMs = 10; // widens the moment between the finish and the end of the thread
    QVERIFY(worker.setTask(RUN_TYPE_DEVICE_INFO, AArray()));
    for (int i = 0; i < 20; ++i) {
        worker.start();
        while (finishes.load() <= i)
            QThread::yieldCurrentThread();
        QVERIFY2(worker.setTask(RUN_TYPE_DEVICE_INFO, AArray()), qPrintable(QString::number(i)));
    }
}

void TestWorkThread::messagesFromTaskThreadOnly()
{
    // On the GUI thread nothing is sent (a blocking call there would wait for itself).
    TestWorker idle;
    CWorkerProbe idleProbe;
    QVERIFY(idleProbe.attach(&idle));
    CWorkThread::postMessage(QStringLiteral("from the GUI thread"), QChar('x'));
    QCoreApplication::processEvents();
    QVERIFY(idleProbe.messages().isEmpty());

    // A plain thread that is no worker drops its messages too.
    std::atomic<bool> done{false};
    QThread* plain = QThread::create([&] {
        CWorkThread::postMessage(QStringLiteral("from a plain thread"), QChar('x'));
        done = true;
    });
    plain->start();
    QVERIFY(plain->wait(5000));
    delete plain;
    QVERIFY(done.load());

    // Inside a task the messages arrive in order, each handled before the task goes on.
    std::atomic<int> handledBefore{-1};
    CWorkerProbe probe;
    TestWorker worker([&](TestWorker*, ENUM_RUN_TYPE, AArray&) {
        CWorkThread::postMessage(QStringLiteral("one"), QChar('i'));
        handledBefore = probe.messages().size();
        CWorkThread::postMessage(QStringLiteral("two"), QChar('!'));
        return true;
    });
    QVERIFY(probe.attach(&worker));
    QVERIFY(worker.setTask(RUN_TYPE_APP_XML, AArray()));
    worker.start();
    QTRY_COMPARE(probe.finishes().size(), 1);
    QVERIFY(worker.wait(5000));
    QCOMPARE(handledBefore.load(), 1);
    QCOMPARE(probe.messages(), (QStringList{QStringLiteral("i|one"), QStringLiteral("!|two")}));
    QVERIFY(idleProbe.messages().isEmpty());
}

void TestWorkThread::destroyIdleWorker()
{
    auto* worker = new TestWorker;
    delete worker; // never started: nothing to wait for

    auto* finished = new TestWorker([](TestWorker*, ENUM_RUN_TYPE, AArray&) { return true; });
    QVERIFY(finished->setTask(RUN_TYPE_APP_XML, AArray()));
    finished->start();
    QVERIFY(finished->wait(5000));
    delete finished;
}

void TestWorkThread::destroyWhileTaskRuns()
{
    std::atomic<bool> started{false};
    std::atomic<bool> ended{false};
    auto* worker = new TestWorker([&](TestWorker* self, ENUM_RUN_TYPE, AArray&) {
        started = true;
        while (self->isWorking())
            QThread::msleep(1);
        QThread::msleep(50); // winds down a little after seeing the flag
        ended = true;
        return true;
    });
    QVERIFY(worker->setTask(RUN_TYPE_DEVICE_INFO, AArray()));
    worker->start();
    QTRY_VERIFY(started.load());
    delete worker;
    QVERIFY(ended.load());
}

void TestWorkThread::destroyWhileWorkerBlocksInMessage()
{
    // The worker logs several lines while the GUI thread is already inside the destructor and
    // runs no event loop: every line must still be handled and the worker must end by itself.
    std::atomic<bool> started{false};
    std::atomic<bool> ended{false};
    CWorkerProbe probe;
    auto* worker = new TestWorker([&](TestWorker* self, ENUM_RUN_TYPE, AArray&) {
        started = true;
        while (self->isWorking())
            QThread::msleep(1);
        for (int i = 0; i < 3; ++i)
            CWorkThread::postMessage(QStringLiteral("closing %1").arg(i), QChar('i'));
        ended = true;
        return true;
    });
    QVERIFY(probe.attach(worker));
    QVERIFY(worker->setTask(RUN_TYPE_DOWNLOAD, AArray()));
    worker->start();
    QTRY_VERIFY(started.load());
    delete worker;
    QVERIFY(ended.load());
    QCOMPARE(probe.messages(), (QStringList{QStringLiteral("i|closing 0"), QStringLiteral("i|closing 1"),
                                            QStringLiteral("i|closing 2")}));
}

void TestWorkThread::destroyWaitsPastLimitForSlowTask()
{
    // A body that needs longer than the 2000 ms wait still ends before the object goes away.
    std::atomic<bool> started{false};
    std::atomic<bool> ended{false};
    auto* worker = new TestWorker([&](TestWorker*, ENUM_RUN_TYPE, AArray&) {
        started = true;
        QThread::msleep(2300);
        ended = true;
        return true;
    });
    QVERIFY(worker->setTask(RUN_TYPE_DEVICE_LIST, AArray()));
    worker->start();
    QTRY_VERIFY(started.load());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("still runs")));
    delete worker;
    QVERIFY(ended.load());
}

QTEST_GUILESS_MAIN(TestWorkThread)
#include "tst_workthread.moc"

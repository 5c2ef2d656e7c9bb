/*
 * Runs CDeviceThread's burn() and readDeviceVersion() against a simulated device library and
 * compares four things: the return value, the emitted messages, the progress values and the
 * library's call log. The library and its fixture are built once for the whole run, while init()
 * reloads the device configuration before each test row, so an earlier burn does not leak into the
 * next row. Failures are injected by export name and call number. Most cases call the worker
 * directly on the test's thread; the stop request case needs a second thread, because burn()
 * blocks while it waits for the restart.
 */
#include "app/controller.h"
#include "device/devicethread.h"
#include "tests/testkit/devicefixture.h"
#include "tests/testkit/simlibrary.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <thread>

// The firmware burn and the version probe against the simulated library.
class TestDeviceBurn : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    // Qt Test pairs a slot with its _data() slot by name and runs it once per row, with init()
    // before each row.
    void missingParameters_data();
    void missingParameters();
    void burnsAndProbes();
    void burnFailures_data();
    void burnFailures();
    void stopRequestCutsWaitShort();
    void versionProbe_data();
    void versionProbe();

private:
    AArray burnParams() const;

    std::unique_ptr<CDeviceFixture> m_fixture;
    std::unique_ptr<CSimLibrary> m_sim;
    QTemporaryDir m_files;
    QString m_firmware;
};

namespace {

// A short restart wait keeps the burn tests quick; the program waits 4000 ms.
constexpr int TestBurnWaitMs = 200;

// burnParams() puts this pair into the map, versionProbe() passes it directly.
const int Vid = 0x2f8c;
const int Pid = 0x0a21;

// Takes the first argument of each recorded emission, in the order of emission.
QStringList messagesOf(const QSignalSpy& spy)
{
    QStringList out;
    for (const QList<QVariant>& args : spy)
        out << args.at(0).toString();
    return out;
}

QList<float> progressOf(const QSignalSpy& spy)
{
    QList<float> out;
    for (const QList<QVariant>& args : spy)
        out << args.at(0).toFloat();
    return out;
}

} // namespace

// The library path comes from the fixture, so the fixture has to exist first. A failed QVERIFY
// returns at once and leaves the later members unset.
void TestDeviceBurn::initTestCase()
{
    m_fixture = std::make_unique<CDeviceFixture>();
    QVERIFY(m_fixture->isValid());
    m_sim = std::make_unique<CSimLibrary>(m_fixture->frameworksDir() + "/libSDK_x86.so");
    QVERIFY2(m_sim->isLoaded(), qPrintable(m_sim->errorString()));
    m_firmware = m_files.filePath("firmware.bin");
    QFile file(m_firmware);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // burnsAndProbes() expects the device to report V1.09 after the burn, the same text this image
    // starts with, so change both together.
    file.write("V1.09 firmware image\n");
}

void TestDeviceBurn::cleanupTestCase()
{
    // Reverse order of creation: the library was loaded from the fixture's directory.
    m_sim.reset();
    m_fixture.reset();
    CController::releaseInstance();
}

void TestDeviceBurn::init()
{
    QFile file(CSimLibrary::builtFrameworksDir() + "/simulator-devices.json");
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The same devices, writing without delay.
    QByteArray config = file.readAll();
    // replace() changes nothing when the text is not found, so the spacing must match the JSON
    // file exactly; otherwise the 50 ms steps stay.
    config.replace("\"burnStepMs\": 50", "\"burnStepMs\": 0");
    QCOMPARE(m_sim->loadConfig(config), 0);
    // The arrow calls the library's own reset(); m_sim.reset() with a dot, as in
    // cleanupTestCase(), would destroy the object.
    m_sim->reset();
}

// Builds a new map on each call, so a test can erase a key without touching the other tests.
AArray TestDeviceBurn::burnParams() const
{
    AArray params;
    params["file"] = m_firmware;
    params["usb-serialNum"] = CSimLibrary::currentSerial();
    params["usb-vid"] = Vid;
    params["usb-pid"] = Pid;
    return params;
}

// One key is dropped per row. The two pairs, file with serial and vid with pid, each share one
// message.
void TestDeviceBurn::missingParameters_data()
{
    QTest::addColumn<QString>("dropKey");
    QTest::addColumn<QString>("message");
    QTest::newRow("file") << "file"
                          << "[burn]Miss 'file' or 'serialNum'!";
    QTest::newRow("serial") << "usb-serialNum"
                            << "[burn]Miss 'file' or 'serialNum'!";
    QTest::newRow("vid") << "usb-vid"
                         << "[burn]Miss 'usb-vid' or 'usb-pid'!";
    QTest::newRow("pid") << "usb-pid"
                         << "[burn]Miss 'usb-vid' or 'usb-pid'!";
}

void TestDeviceBurn::missingParameters()
{
    QFETCH(QString, dropKey);
    QFETCH(QString, message);
    CDeviceThread worker;
    QSignalSpy messages(&worker, &CWorkThread::setMessageSignal);
    QSignalSpy progress(&worker, &CWorkThread::setProgressSignal);
    AArray params = burnParams();
    // The temporary byte array lives until the end of this statement, long enough for erase() to
    // read the pointer.
    params.erase(dropKey.toUtf8().constData());
    m_sim->clearLog();

    QVERIFY(!worker.burn(params));
    QCOMPARE(messagesOf(messages), QStringList{message});
    QVERIFY(m_sim->calls().isEmpty());
    // The ranges are already set: the write's share is 0.98 of the whole.
    worker.setProgress(0.5f);
    // 0.5 * 0.98 = 0.49. A list of exactly one value also shows that the refused burn reported no
    // progress itself.
    QCOMPARE(progressOf(progress), QList<float>{0.49f});
}

void TestDeviceBurn::burnsAndProbes()
{
    CDeviceThread worker;
    // Checked before the override, as the other burn tests with a short wait would not notice a
    // changed default.
    QCOMPARE(worker.burnWaitMs(), 4000);
    worker.setBurnWaitMs(TestBurnWaitMs);
    QSignalSpy messages(&worker, &CWorkThread::setMessageSignal);
    QSignalSpy progress(&worker, &CWorkThread::setProgressSignal);
    m_sim->clearLog();

    QElapsedTimer clock;
    clock.start();
    QVERIFY(worker.burn(burnParams()));
    QVERIFY(clock.elapsed() >= TestBurnWaitMs);
    QVERIFY(messages.isEmpty());

    // The library's ten steps fill 0.98, the final report is 1.0.
    const QList<float> values = progressOf(progress);
    // Step i reports 0.098 * (i + 1): 0.098 first, 0.98 for the tenth. The tolerance absorbs float
    // rounding.
    QCOMPARE(values.size(), 11);
    for (int i = 0; i < 10; ++i)
        QVERIFY2(qAbs(values.at(i) - 0.098f * float(i + 1)) < 1e-4f,
                 qPrintable(QString::number(values.at(i))));
    QCOMPARE(values.last(), 1.0f);

    // setPort and setDevice each appear twice, first for the write and then for the probe.
    // burnFailures() relies on this to tell whether the probe began.
    QCOMPARE(m_sim->callNames(),
             QStringList({"closePort", "setPort", "setDevice", "burnToFlash", "closePort", "setPort",
                          "setDevice", "openPort", "enableLog", "AT_Get_Customer_Ver", "closePort"}));
    const QJsonObject setPort = m_sim->calls().at(1).toObject();
    QCOMPARE(setPort.value("args").toArray(), QJsonArray({2, CSimLibrary::currentSerial()}));
    QCOMPARE(m_sim->device(CSimLibrary::currentSerial()).value("version").toString(),
             QStringLiteral("V1.09"));
}

// nth selects which call of the export fails: setDevice 1 stops the burn before the write,
// setDevice 2 hits the probe after it. The 9 in the expected lines is the code burnFailures()
// injects.
void TestDeviceBurn::burnFailures_data()
{
    QTest::addColumn<QByteArray>("exportName");
    QTest::addColumn<int>("nth");
    QTest::addColumn<QString>("message"); // empty: none
    QTest::addColumn<bool>("probed");     // the version probe started

    const QString s = CSimLibrary::currentSerial();
    QTest::newRow("setPort") << QByteArray("setPort") << 1
                             << QStringLiteral("[serialNum:%1]Set port...[fail][Err:9]").arg(s) << false;
    QTest::newRow("setDevice") << QByteArray("setDevice") << 1
                               << QStringLiteral("[serialNum:%1]Set device...[fail][Err:9]").arg(s) << false;
    QTest::newRow("write fails") << QByteArray("burnToFlash") << 1 << QString() << false;
    QTest::newRow("probe setDevice") << QByteArray("setDevice") << 2
                                     << QStringLiteral("[serialNum:%1]Set device...[fail][Err:9]").arg(s)
                                     << true;
    QTest::newRow("probe version")
        << QByteArray("AT_Get_Customer_Ver") << 1
        << QStringLiteral("[readDeviceVersion][%1]Get customer version...[fail][Err:9]").arg(s) << true;
}

void TestDeviceBurn::burnFailures()
{
    QFETCH(QByteArray, exportName);
    QFETCH(int, nth);
    QFETCH(QString, message);
    QFETCH(bool, probed);
    CDeviceThread worker;
    worker.setBurnWaitMs(TestBurnWaitMs);
    QSignalSpy messages(&worker, &CWorkThread::setMessageSignal);
    QSignalSpy progress(&worker, &CWorkThread::setProgressSignal);
    QCOMPARE(m_sim->fail(exportName.constData(), 9, nth), 0);
    m_sim->clearLog();

    QElapsedTimer clock;
    clock.start();
    QVERIFY(!worker.burn(burnParams()));
    QCOMPARE(messagesOf(messages), message.isEmpty() ? QStringList() : QStringList{message});
    const QStringList names = m_sim->callNames();
    // A second setPort call means the probe was reached.
    QCOMPARE(names.count("setPort") == 2, probed);
    if (names.contains("burnToFlash")) {
        // The device gets its time to restart whatever the write returned.
        QVERIFY(clock.elapsed() >= TestBurnWaitMs);
    }
    // 1.0 is reserved for a successful burn. Rows that stop before the write may have no values at
    // all, which passes too.
    for (float value : progressOf(progress))
        QVERIFY(value < 1.0f);
}

void TestDeviceBurn::stopRequestCutsWaitShort()
{
    CDeviceThread worker; // the program's own 4000 ms wait
    QElapsedTimer clock;
    bool ok = true;
    clock.start();
    std::thread burner([&] { ok = worker.burn(burnParams()); });
    // Asking for the stop earlier could end the burn before the write. QTRY_VERIFY polls until the
    // call shows up in the log.
    QTRY_VERIFY(m_sim->callNames().contains("burnToFlash"));
    worker.requestStop();
    // join() also makes the thread's write to ok visible here.
    burner.join();
    // Well under the 4000 ms default, so this passes only if the wait was cut.
    QVERIFY(clock.elapsed() < 3000);
    // The probe still ran: the result tells whether the device answered.
    QVERIFY(ok);
}

// An empty export name injects nothing. The setDevice row has the same line prefix as in a burn,
// unlike the other steps of the probe.
void TestDeviceBurn::versionProbe_data()
{
    QTest::addColumn<QByteArray>("exportName");
    QTest::addColumn<QString>("message"); // empty: the probe succeeds
    const QString s = CSimLibrary::currentSerial();
    QTest::newRow("answers") << QByteArray() << QString();
    QTest::newRow("setPort") << QByteArray("setPort")
                             << QStringLiteral("[readDeviceVersion][%1]Set port...[fail][Err:9]").arg(s);
    QTest::newRow("setDevice") << QByteArray("setDevice")
                               << QStringLiteral("[serialNum:%1]Set device...[fail][Err:9]").arg(s);
    QTest::newRow("openPort") << QByteArray("openPort")
                              << QStringLiteral("[readDeviceVersion][%1]Open port...[fail][Err:9]").arg(s);
    QTest::newRow("version")
        << QByteArray("AT_Get_Customer_Ver")
        << QStringLiteral("[readDeviceVersion][%1]Get customer version...[fail][Err:9]").arg(s);
}

void TestDeviceBurn::versionProbe()
{
    QFETCH(QByteArray, exportName);
    QFETCH(QString, message);
    CDeviceThread worker;
    QSignalSpy messages(&worker, &CWorkThread::setMessageSignal);
    if (!exportName.isEmpty())
        QCOMPARE(m_sim->fail(exportName.constData(), 9), 0);
    // Whichever step fails, the caller gets the same error code; the message alone tells the steps
    // apart.
    QCOMPARE(worker.readDeviceVersion(CSimLibrary::currentSerial(), Vid, Pid),
             message.isEmpty() ? 0 : SDK_ERR_READ_VERSION);
    QCOMPARE(messagesOf(messages), message.isEmpty() ? QStringList() : QStringList{message});
    if (message.isEmpty())
        QCOMPARE(m_sim->dump().value("session").toObject().value("logValue").toInt(), 23790);
}

// The Q_OBJECT class is defined in this source file, so its moc output has to be included here as
// well.
QTEST_MAIN(TestDeviceBurn)
#include "tst_deviceburn.moc"

#include "app/controller.h"
#include "core/localmodel.h"
#include "device/devicethread.h"
#include "tests/testkit/devicefixture.h"
#include "tests/testkit/simlibrary.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QtTest>

#include <memory>

// Device commands on the GUI thread while the worker reads and enumerates, for several seconds:
// the library must never be entered by both threads at once.
class TestDeviceStress : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void commandsAndReadsNeverOverlap();

private:
    std::unique_ptr<CDeviceFixture> m_fixture;
    std::unique_ptr<CSimLibrary> m_sim;
};

void TestDeviceStress::initTestCase()
{
    m_fixture = std::make_unique<CDeviceFixture>();
    QVERIFY(m_fixture->isValid());
    m_sim = std::make_unique<CSimLibrary>(m_fixture->frameworksDir() + "/libSDK_x86.so");
    QVERIFY2(m_sim->isLoaded(), qPrintable(m_sim->errorString()));
    QCOMPARE(m_sim->loadDefaultConfig(), 0);
    QCOMPARE(m_sim->reset(), 0);
}

void TestDeviceStress::cleanupTestCase()
{
    CController::releaseInstance();
    m_sim.reset();
    m_fixture.reset();
}

void TestDeviceStress::commandsAndReadsNeverOverlap()
{
    CController* controller = CController::instance();
    CDeviceThread* worker = controller->deviceThread();
    int finished = 0;
    connect(worker, &CWorkThread::finish, this, [&finished](ENUM_RUN_TYPE, bool) { ++finished; });

    AArray device;
    device["usb-serialNum"] = CSimLibrary::currentSerial();
    device["usb-version"] = "V1.07";
    device["usb-vid"] = 0x2f8c;
    device["usb-pid"] = 0x0a21;
    controller->setCurrentDeviceForTests(device);
    QTimer* detect = controller->installDetectTimerForTests(5);
    connect(detect, &QTimer::timeout, worker, [worker, device] {
        // As the detect tick does: a new reading whenever the worker is idle, now and then a
        // whole enumeration.
        const bool enumerate = QRandomGenerator::global()->bounded(6) == 0;
        if (worker->setTask(enumerate ? RUN_TYPE_DEVICE_LIST : RUN_TYPE_DEVICE_INFO, device))
            worker->start();
    });
    // Steps longer than the commands' pause, so that a command often arrives while the worker
    // is inside the library (the enumeration does not even look at the stop request).
    QCOMPARE(m_sim->delay("AT_Get_OSD_Mode_Level", 120), 0);
    QCOMPARE(m_sim->delay("AT_Get_Customer_Ver", 150), 0);
    QCOMPARE(m_sim->clearLog(), 0);
    detect->start();

    QElapsedTimer clock;
    clock.start();
    int commands = 0;
    uint8_t lastStrength = 0;
    while (clock.elapsed() < 4000) {
        QTest::qWait(int(QRandomGenerator::global()->bounded(25)));
        lastStrength = uint8_t(commands);
        switch (commands % 4) {
        case 0:
            controller->CustomerBaseSetting({SCENE_SKY, 1, 2, lastStrength});
            break;
        case 1:
            controller->setOSDModeLevel(OSD_MODE_SKY, uint8_t(commands % 4));
            break;
        case 2:
            controller->resumePreview({{SCENE_SKY, 1, 2, lastStrength}, {SCENE_FACE, 3, 4, 5}});
            break;
        default: {
            unsigned char mode = 0;
            controller->getOSDMode(&mode);
            break;
        }
        }
        ++commands;
    }
    detect->stop();
    QVERIFY(worker->wait(5000));
    QCoreApplication::processEvents();

    const QJsonObject dump = m_sim->dump();
    QCOMPARE(dump.value("overlaps").toInt(), 0);
    QCOMPARE(dump.value("maxInside").toInt(), 1);
    QVERIFY2(dump.value("threads").toInt() >= 2, "both threads used the library");
    QVERIFY(commands >= 5);
    QVERIFY(finished >= 3);
    // No command was lost or garbled on the way.
    const QJsonObject state = m_sim->device(CSimLibrary::currentSerial());
    QCOMPARE(state.value("scenes").toArray().at(SCENE_SKY).toObject().value("enhance").toInt(), 1);
    QVERIFY(CController::logLines().filter("[Main][x]").isEmpty());
    qInfo("%d commands, %d worker tasks finished", commands, finished);
    m_sim->delay("AT_Get_OSD_Mode_Level", 0);
    m_sim->delay("AT_Get_Customer_Ver", 0);
}

QTEST_MAIN(TestDeviceStress)
#include "tst_devicestress.moc"

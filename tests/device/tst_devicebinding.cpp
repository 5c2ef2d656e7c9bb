#include "app/controller.h"
#include "device/devicethread.h"
#include "tests/testkit/devicefixture.h"
#include "tests/testkit/simlibrary.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// The binding over the simulated library: load failures, missing exports, library codes passed
// on, device selection and the worker's lifetime.
class TestDeviceBinding : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void withoutUsableLibrary_data();
    void withoutUsableLibrary();
    void missingExportFailsOnlyThatCall();
    void libraryCodesPassThrough_data();
    void libraryCodesPassThrough();
    void enableLogIgnoresLibraryResult();
    void selectDevice_data();
    void selectDevice();
    void selectDevicePassesUtf8Serial();
    void instanceFollowsLifetime();
    void destructorWaitsForRunningTask();

private:
    std::unique_ptr<CDeviceFixture> m_fixture;
    std::unique_ptr<CSimLibrary> m_sim;
};

namespace {

AArray entryFor(const QString& serial, int vid, int pid)
{
    AArray entry;
    entry["usb-serialNum"] = serial;
    entry["usb-vid"] = vid;
    entry["usb-pid"] = pid;
    return entry;
}

AArray currentDevice()
{
    return entryFor(CSimLibrary::currentSerial(), 0x2f8c, 0x0a21);
}

// Opens a session on the default configuration's current device.
bool openCurrent(CDeviceThread& worker)
{
    return worker.initialize() == 0 && worker.tryClosePort() && worker.selectDevice(currentDevice()) &&
           worker.tryOpenPort();
}

} // namespace

void TestDeviceBinding::initTestCase()
{
    m_fixture = std::make_unique<CDeviceFixture>();
    QVERIFY(m_fixture->isValid());
    m_sim = std::make_unique<CSimLibrary>(m_fixture->frameworksDir() + "/libSDK_x86.so");
    QVERIFY2(m_sim->isLoaded(), qPrintable(m_sim->errorString()));
}

void TestDeviceBinding::cleanupTestCase()
{
    m_sim.reset();
    m_fixture.reset();
    CController::releaseInstance();
}

void TestDeviceBinding::init()
{
    QCOMPARE(m_sim->loadDefaultConfig(), 0);
    m_sim->reset();
}

void TestDeviceBinding::withoutUsableLibrary_data()
{
    QTest::addColumn<QString>("frameworks");
    QTest::newRow("no library file") << QString();
    QTest::newRow("file is not a library") << QString::fromLocal8Bit(qgetenv("TESSARO_SIM_NOTLIB_DIR"));
}

void TestDeviceBinding::withoutUsableLibrary()
{
    QFETCH(QString, frameworks);
    QTemporaryDir empty;
    QVERIFY(empty.isValid());
    CDeviceFixture fixture(frameworks.isEmpty() ? empty.path() : frameworks);
    QVERIFY(fixture.isValid());

    CDeviceThread worker;
    int count = -1;
    int vid = -1;
    int pid = -1;
    char serial[SDK_TEXT_BUFFER_SIZE] = {};
    char name[SDK_TEXT_BUFFER_SIZE] = {};
    unsigned char byte = 0;
    SqeCustomerBaseSetting base = {};
    SqeCustomerGroupSetting group = {};

    const QList<int> codes = {
        worker.initialize(),
        worker.uninitialize(),
        worker.setPort(2, QString()),
        worker.openPort(),
        worker.closePort(),
        worker.enableLog(23790),
        worker.deviceCount(&count),
        worker.deviceSerialNumAndUVCName(0, serial, name, SDK_TEXT_BUFFER_SIZE, &vid, &pid),
        worker.setDevice(QStringLiteral("x"), QString(), 1, 2),
        worker.AT_Get_Customer_Ver(serial, SDK_TEXT_BUFFER_SIZE),
        worker.AT_USB_Get_iProduct(1, 2),
        worker.burnToFlash(QStringLiteral("/nonexistent"), &burnProgressCallback)};
    for (int code : codes)
        QCOMPARE(code, int(SDK_ERR_NOT_LOADED));
    QCOMPARE(count, -1);

    QVERIFY(!worker.AT_Get_OSD_Mode(&byte));
    QVERIFY(!worker.AT_Set_OSD_Mode(OSD_MODE_GAME));
    QVERIFY(!worker.AT_Get_OSD_Mode_Level(OSD_MODE_VIDEO, &byte));
    QVERIFY(!worker.AT_Set_OSD_Mode_Level(OSD_MODE_VIDEO, 1));
    QVERIFY(!worker.AT_Set_SqeCustomerBaseSetting(&base));
    QVERIFY(!worker.AT_Get_SqeCustomerGroupSetting(&group));
    QVERIFY(!worker.AT_Set_SqeCustomerGroupSetting(&group));
    QVERIFY(!worker.tryOpenPort());
    QVERIFY(!worker.tryClosePort());
    QVERIFY(!worker.selectDevice(currentDevice()));
    QCOMPARE(byte, (unsigned char)0);
}

void TestDeviceBinding::missingExportFailsOnlyThatCall()
{
    const QString dir = QString::fromLocal8Bit(qgetenv("TESSARO_SIM_MISSING_DIR"));
    CDeviceFixture fixture(dir);
    QVERIFY(fixture.isValid());
    CSimLibrary sim(dir + "/libSDK_x86.so");
    QVERIFY(sim.isLoaded());
    sim.reset();

    CDeviceThread worker;
    QVERIFY(openCurrent(worker));
    sim.clearLog();
    unsigned char level = 0xff;
    QVERIFY(worker.AT_Set_OSD_Mode(OSD_MODE_SKY));
    QVERIFY(!worker.AT_Set_OSD_Mode_Level(OSD_MODE_SKY, 3));
    QVERIFY(worker.AT_Get_OSD_Mode_Level(OSD_MODE_SKY, &level));
    QCOMPARE(level, (unsigned char)1); // the configured level, untouched
    QCOMPARE(sim.callNames(), QStringList({"AT_Set_OSD_Mode", "AT_Get_OSD_Mode_Level"}));
}

void TestDeviceBinding::libraryCodesPassThrough_data()
{
    QTest::addColumn<QByteArray>("exportName");
    QTest::addColumn<int>("code");
    QTest::newRow("initialize") << QByteArray("initialize") << 37;
    QTest::newRow("setPort") << QByteArray("setPort") << 1;
    QTest::newRow("deviceCount") << QByteArray("deviceCount") << 255;
    QTest::newRow("setDevice") << QByteArray("setDevice") << -4;
    QTest::newRow("openPort") << QByteArray("openPort") << 99;
    QTest::newRow("AT_Get_Customer_Ver") << QByteArray("AT_Get_Customer_Ver") << 102;
    QTest::newRow("AT_Get_OSD_Mode") << QByteArray("AT_Get_OSD_Mode") << 7;
    QTest::newRow("AT_Set_SqeCustomerBaseSetting") << QByteArray("AT_Set_SqeCustomerBaseSetting") << 3;
}

void TestDeviceBinding::libraryCodesPassThrough()
{
    QFETCH(QByteArray, exportName);
    QFETCH(int, code);
    CDeviceThread worker;
    QVERIFY(openCurrent(worker));
    QCOMPARE(m_sim->fail(exportName.constData(), code), 0);

    int count = 0;
    char text[SDK_TEXT_BUFFER_SIZE] = {};
    unsigned char mode = 0;
    SqeCustomerBaseSetting base = {SCENE_SKY, 128, 128, 128};
    int result = 0;
    bool ok = true;
    if (exportName == "initialize")
        result = worker.initialize();
    else if (exportName == "setPort")
        result = worker.setPort(2, QString());
    else if (exportName == "deviceCount")
        result = worker.deviceCount(&count);
    else if (exportName == "setDevice")
        result = worker.setDevice(CSimLibrary::currentSerial(), QString(), 0x2f8c, 0x0a21);
    else if (exportName == "openPort")
        result = worker.openPort();
    else if (exportName == "AT_Get_Customer_Ver")
        result = worker.AT_Get_Customer_Ver(text, SDK_TEXT_BUFFER_SIZE);
    else if (exportName == "AT_Get_OSD_Mode")
        ok = worker.AT_Get_OSD_Mode(&mode);
    else if (exportName == "AT_Set_SqeCustomerBaseSetting")
        ok = worker.AT_Set_SqeCustomerBaseSetting(&base);

    if (exportName.startsWith("AT_Get_OSD") || exportName.startsWith("AT_Set_Sqe"))
        QVERIFY(!ok);
    else
        QCOMPARE(result, code);
    m_sim->fail(exportName.constData(), 0);
}

void TestDeviceBinding::enableLogIgnoresLibraryResult()
{
    CDeviceThread worker;
    QVERIFY(openCurrent(worker));
    m_sim->clearLog();
    QCOMPARE(m_sim->fail("enableLog", 9), 0);
    QCOMPARE(worker.enableLog(23790), 0);
    const QJsonArray calls = m_sim->calls();
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.at(0).toObject().value("args").toArray(), QJsonArray({23790}));
}

void TestDeviceBinding::selectDevice_data()
{
    QTest::addColumn<QString>("dropKey");
    QTest::addColumn<bool>("selected");
    QTest::newRow("complete entry") << QString() << true;
    QTest::newRow("without serial") << QStringLiteral("usb-serialNum") << false;
    QTest::newRow("without vid") << QStringLiteral("usb-vid") << false;
    QTest::newRow("without pid") << QStringLiteral("usb-pid") << false;
}

void TestDeviceBinding::selectDevice()
{
    QFETCH(QString, dropKey);
    QFETCH(bool, selected);
    CDeviceThread worker;
    QCOMPARE(worker.initialize(), 0);
    AArray entry = currentDevice();
    entry["usb-name"] = "ignored";
    if (!dropKey.isEmpty())
        entry.erase(dropKey.toUtf8().constData());
    m_sim->clearLog();

    QCOMPARE(worker.selectDevice(entry), selected);
    const QJsonArray calls = m_sim->calls();
    if (!selected) {
        QVERIFY(calls.isEmpty());
        return;
    }
    QCOMPARE(calls.size(), 1);
    const QJsonObject call = calls.at(0).toObject();
    QCOMPARE(call.value("name").toString(), QStringLiteral("setDevice"));
    QCOMPARE(call.value("args").toArray(),
             QJsonArray({CSimLibrary::currentSerial(), QString(), 0x2f8c, 0x0a21}));
    QCOMPARE(m_sim->dump().value("session").toObject().value("selected").toString(),
             CSimLibrary::currentSerial());
}

void TestDeviceBinding::selectDevicePassesUtf8Serial()
{
    const QString serial = QStringLiteral("Kamera-\u00c4\u00df-\u4e00");
    QCOMPARE(m_sim->loadConfig(
                 QStringLiteral(R"({"devices":[{"serialNum":"%1","vid":1,"pid":2,"version":"V1.9"}]})")
                     .arg(serial)
                     .toUtf8()),
             0);
    CDeviceThread worker;
    QCOMPARE(worker.initialize(), 0);
    QVERIFY(worker.selectDevice(entryFor(serial, 1, 2)));
    QVERIFY(!worker.selectDevice(entryFor(serial.left(8), 1, 2)));
}

void TestDeviceBinding::instanceFollowsLifetime()
{
    QVERIFY(!CDeviceThread::instance());
    auto first = std::make_unique<CDeviceThread>();
    QCOMPARE(CDeviceThread::instance(), first.get());
    auto second = std::make_unique<CDeviceThread>();
    QCOMPARE(CDeviceThread::instance(), second.get());
    first.reset();
    QCOMPARE(CDeviceThread::instance(), second.get());
    second.reset();
    QVERIFY(!CDeviceThread::instance());
    burnProgressCallback(0.5f); // no worker: nothing happens
}

void TestDeviceBinding::destructorWaitsForRunningTask()
{
    auto worker = std::make_unique<CDeviceThread>();
    QCOMPARE(m_sim->delay("AT_Get_OSD_Mode_Level", 60), 0);
    m_sim->clearLog();
    AArray entry = currentDevice();
    entry["usb-version"] = "V1.07";
    QVERIFY(worker->setTask(RUN_TYPE_DEVICE_INFO, entry));
    worker->start();
    QTRY_VERIFY(m_sim->callNames().contains("AT_Get_OSD_Mode_Level"));
    worker.reset();

    const QStringList names = m_sim->callNames();
    QVERIFY(!names.isEmpty());
    QCOMPARE(names.last(), QStringLiteral("uninitialize"));
    QCOMPARE(names.count("uninitialize"), 1);
    QCOMPARE(m_sim->overlaps(), 0);
    QCOMPARE(m_sim->dump().value("session").toObject().value("initialized").toBool(), false);
    m_sim->delay("AT_Get_OSD_Mode_Level", 0);
}

QTEST_MAIN(TestDeviceBinding)
#include "tst_devicebinding.moc"

// The simulated device library behaves like a device: it keeps the calling discipline, remembers
// its state across loads, and its test controls (failures, delays, overlap count, dump) work.

#include "device/sdkapi.h"
#include "device/simulator/simapi.h"
#include "tests/testkit/simlibrary.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <functional>
#include <thread>
#include <vector>

using SimCall = std::function<int(CSimLibrary&)>;
// Lets a SimCall travel through QVariant, which the test tables use for their columns; QFETCH
// needs it to get the call back.
Q_DECLARE_METATYPE(SimCall)

namespace {

// The ids are given both as hexadecimal text and as numbers, so both forms are read: 12172 is
// 0x2f8c and 2578 is 0x0a12. The devices thus share the vendor id and differ in the product id.
const QByteArray kConfig = R"({"burnStepMs": 0, "devices": [
    {"serialNum": "SIM-A", "name": "Cam A", "vid": "0x2f8c", "pid": "0x0a21", "version": "V1.07"},
    {"serialNum": "SIM-B", "name": "Cam B", "vid": 12172, "pid": 2578, "version": "V1.03"}]})";
const int kVid = 0x2f8c;
const int kPid = 0x0a21;

// Each stage includes the ones before it, and prepare() compares them with >=, so their order
// matters. A new stage belongs at the place where its step happens.
enum Stage
{
    Fresh,       // nothing called yet
    Initialized, // initialize
    Selected,    // + setPort(2, ""), setDevice(SIM-A)
    Open,        // + openPort
    Unplugged    // + SIM-A unplugged
};

// Turns one name into both the function type and the text looked up in the library, so the two
// cannot drift apart. The result is called directly; an export that may be missing has to be
// resolved and checked by hand.
#define SIM_FN(lib, name) (lib).resolve<PFN_##name>(#name)

// Global because the progress callback is a plain function without a context argument. A test that
// burns has to clear it first.
std::vector<float> g_progress;
void SDK_CALL recordProgress(float value)
{
    g_progress.push_back(value);
}

// Every device export, called with valid arguments for SIM-A.
int invoke(CSimLibrary& lib, const QString& name)
{
    // Targets for whatever the exports return. Callers look only at the result code, so the values
    // are dropped.
    char a[SDK_TEXT_BUFFER_SIZE] = {};
    char b[SDK_TEXT_BUFFER_SIZE] = {};
    int n = 0, vid = 0, pid = 0;
    uint8_t byte = 0;
    SqeCustomerBaseSetting base{SCENE_SKY, 130, 120, 128};
    // All zero, which asks whether the first preset is stored; that succeeds on an empty preset
    // too. Asking for its contents would fail there.
    SqeCustomerGroupSetting group{};
    if (name == "initialize")
        return SIM_FN(lib, initialize)();
    if (name == "uninitialize")
        return SIM_FN(lib, uninitialize)();
    if (name == "setPort")
        return SIM_FN(lib, setPort)(2, "");
    if (name == "openPort")
        return SIM_FN(lib, openPort)();
    if (name == "closePort")
        return SIM_FN(lib, closePort)();
    if (name == "enableLog")
        return SIM_FN(lib, enableLog)(23790);
    if (name == "deviceCount")
        return SIM_FN(lib, deviceCount)(&n);
    if (name == "deviceSerialNumAndUVCName")
        return SIM_FN(lib, deviceSerialNumAndUVCName)(0, a, b, SDK_TEXT_BUFFER_SIZE, &vid, &pid);
    // Serial number and both ids must fit SIM-A; the rows of the calling discipline rely on this
    // choice being accepted.
    if (name == "setDevice")
        return SIM_FN(lib, setDevice)("SIM-A", "", kVid, kPid);
    if (name == "AT_Get_Customer_Ver")
        return SIM_FN(lib, AT_Get_Customer_Ver)(a, SDK_TEXT_BUFFER_SIZE);
    // The path does not exist, so even with a device chosen nothing is burnt and the call ends
    // with a file error.
    if (name == "burnToFlash")
        return SIM_FN(lib, burnToFlash)("/nonexistent/firmware.bin", nullptr);
    if (name == "AT_USB_Get_iProduct")
        return SIM_FN(lib, AT_USB_Get_iProduct)(1, 2);
    if (name == "AT_Get_OSD_Mode")
        return SIM_FN(lib, AT_Get_OSD_Mode)(&byte);
    if (name == "AT_Set_OSD_Mode")
        return SIM_FN(lib, AT_Set_OSD_Mode)(OSD_MODE_SKY);
    if (name == "AT_Get_OSD_Mode_Level")
        return SIM_FN(lib, AT_Get_OSD_Mode_Level)(OSD_MODE_GAME, &byte);
    if (name == "AT_Set_OSD_Mode_Level")
        return SIM_FN(lib, AT_Set_OSD_Mode_Level)(OSD_MODE_TREE, 2);
    if (name == "AT_Set_SqeCustomerBaseSetting")
        return SIM_FN(lib, AT_Set_SqeCustomerBaseSetting)(&base);
    if (name == "AT_Get_SqeCustomerGroupSetting")
        return SIM_FN(lib, AT_Get_SqeCustomerGroupSetting)(&group);
    if (name == "AT_Set_SqeCustomerGroupSetting") {
        // Control 1 stores the record. With the 0 it starts with, the same call would delete the
        // preset.
        group.control = 1;
        return SIM_FN(lib, AT_Set_SqeCustomerGroupSetting)(&group);
    }
    // Ends the test program. The AT_ names come from the library's export list, so a new export
    // without a branch above is noticed here instead of going untested.
    qFatal("no such export in the test: %s", qPrintable(name));
}

// The exports that need an open port: every AT_ one.
const QStringList kAtExports = [] {
    // Filled once at start-up from the export list, so an AT_ export added there gets its five
    // rows in callingDiscipline_data() without a change here.
    QStringList names;
    for (const char* name : SdkExportNames)
        if (QLatin1String(name).startsWith(QLatin1String("AT_")))
            names << QString::fromLatin1(name);
    return names;
}();

} // namespace

// All tests work on one loaded library. init() loads the configuration before each of them, and
// most then call prepare() to bring the session to the stage they need.
class TestSimulator : public QObject
{
    Q_OBJECT

private:
    CSimLibrary m_lib;

    // Brings SIM-A from a fresh session to the given stage. It has to start fresh: after Open, a
    // second run would fail at setDevice, which is refused while a port is open. A failing
    // QCOMPARE in here records the failure but returns only from this helper.
    void prepare(Stage stage)
    {
        if (stage >= Initialized)
            QCOMPARE(invoke(m_lib, "initialize"), 0);
        if (stage >= Selected) {
            QCOMPARE(invoke(m_lib, "setPort"), 0);
            QCOMPARE(invoke(m_lib, "setDevice"), 0);
        }
        if (stage >= Open)
            QCOMPARE(invoke(m_lib, "openPort"), 0);
        // Unplugged through the test control, not through an export, so it adds a change from
        // outside to an open session.
        if (stage >= Unplugged)
            QCOMPARE(m_lib.plug("SIM-A", false), 0);
    }

    // A new snapshot at each call, so a copy taken before an action can be compared with one taken
    // after it.
    QJsonObject deviceA() { return m_lib.device("SIM-A"); }

    // Asked from the library itself, so the tests open the very file it writes.
    QString statePath() { return m_lib.dump().value("statePath").toString(); }

private slots:
    void initTestCase()
    {
        // Checked first: with no library loaded, no export would resolve and the tests would call
        // null pointers.
        QVERIFY2(m_lib.isLoaded(), qPrintable(m_lib.errorString()));
        // The tests' own state file, never the user's.
        QVERIFY(!qEnvironmentVariable("TESSARO_SIM_STATE").isEmpty());
    }

    // Runs before each test function and data row. It must also end the session, since the Fresh
    // rows expect SIM_ERR_NOT_INITIALIZED after rows that had a port open.
    void init() { QCOMPARE(m_lib.loadConfig(kConfig), 0); }

    // Each row gives a stage, one call with valid arguments and its result, so a refusal can only
    // come from the order of calls.
    void callingDiscipline_data()
    {
        QTest::addColumn<int>("stage");
        QTest::addColumn<QString>("call");
        QTest::addColumn<int>("expected");

        QTest::newRow("initialize twice") << int(Initialized) << "initialize" << 0;
        QTest::newRow("uninitialize before initialize")
            << int(Fresh) << "uninitialize" << int(SIM_ERR_NOT_INITIALIZED);
        // closePort succeeds at any stage, with or without an open port, so callers may close
        // first without asking.
        QTest::newRow("closePort before anything") << int(Fresh) << "closePort" << 0;
        QTest::newRow("closePort with no port open") << int(Selected) << "closePort" << 0;
        QTest::newRow("closePort with the port open") << int(Open) << "closePort" << 0;
        QTest::newRow("setPort before initialize") << int(Fresh) << "setPort" << int(SIM_ERR_NOT_INITIALIZED);
        QTest::newRow("deviceCount before initialize")
            << int(Fresh) << "deviceCount" << int(SIM_ERR_NOT_INITIALIZED);
        QTest::newRow("enumerate before initialize")
            << int(Fresh) << "deviceSerialNumAndUVCName" << int(SIM_ERR_NOT_INITIALIZED);
        QTest::newRow("setDevice before initialize")
            << int(Fresh) << "setDevice" << int(SIM_ERR_NOT_INITIALIZED);
        QTest::newRow("setDevice with the port closed") << int(Selected) << "setDevice" << 0;
        // A device cannot be changed under an open port; the port has to be closed first.
        QTest::newRow("setDevice with the port open") << int(Open) << "setDevice" << int(SIM_ERR_PORT_OPEN);
        QTest::newRow("openPort without a device")
            << int(Initialized) << "openPort" << int(SIM_ERR_NO_DEVICE);
        QTest::newRow("openPort of an unplugged device")
            << int(Unplugged) << "openPort" << int(SIM_ERR_NO_DEVICE);
        QTest::newRow("enableLog after initialize") << int(Initialized) << "enableLog" << 0;
        QTest::newRow("burnToFlash without a device")
            << int(Initialized) << "burnToFlash" << int(SIM_ERR_NO_DEVICE);
        // A chosen device is enough for burning. The call gets as far as the missing file, so the
        // closed port was not what stopped it.
        QTest::newRow("burnToFlash with the port closed")
            << int(Selected) << "burnToFlash" << int(SIM_ERR_FILE);
        // The five rows show which check comes first: initialization, then the device, then the
        // port. Unplugging gives SIM_ERR_NO_DEVICE and not SIM_ERR_PORT_CLOSED, because the choice
        // of device is lost along with the port.
        for (const QString& name : kAtExports) {
            const QByteArray n = name.toLatin1();
            QTest::newRow(n + " before initialize") << int(Fresh) << name << int(SIM_ERR_NOT_INITIALIZED);
            QTest::newRow(n + " without a device") << int(Initialized) << name << int(SIM_ERR_NO_DEVICE);
            QTest::newRow(n + " with the port closed") << int(Selected) << name << int(SIM_ERR_PORT_CLOSED);
            QTest::newRow(n + " with the port open") << int(Open) << name << 0;
            QTest::newRow(n + " after unplugging") << int(Unplugged) << name << int(SIM_ERR_NO_DEVICE);
        }
    }

    void callingDiscipline()
    {
        QFETCH(int, stage);
        QFETCH(QString, call);
        QFETCH(int, expected);
        prepare(Stage(stage));
        QCOMPARE(invoke(m_lib, call), expected);
    }

    // Calls made at a stage where they are allowed, with one argument out of range, so the code
    // returned belongs to the argument. A few rows check the accepted or follow-up case instead.
    void argumentErrors_data()
    {
        QTest::addColumn<int>("stage");
        QTest::addColumn<SimCall>("call");
        QTest::addColumn<int>("expected");

        QTest::newRow("setPort kind 1")
            << int(Initialized) << SimCall([](CSimLibrary& l) { return SIM_FN(l, setPort)(1, ""); })
            << int(SIM_ERR_BAD_ARGUMENT);
        // The text may be empty or the serial number of a configured device; an unknown one is
        // refused.
        QTest::newRow("setPort unknown serial")
            << int(Initialized) << SimCall([](CSimLibrary& l) { return SIM_FN(l, setPort)(2, "NOPE"); })
            << int(SIM_ERR_NO_DEVICE);
        QTest::newRow("setPort with a serial")
            << int(Initialized) << SimCall([](CSimLibrary& l) { return SIM_FN(l, setPort)(2, "SIM-B"); })
            << 0;
        // A matching serial number is not enough: the ids must fit as well, here the product id is
        // one too high.
        QTest::newRow("setDevice wrong product id") << int(Initialized) << SimCall([](CSimLibrary& l) {
            return SIM_FN(l, setDevice)("SIM-A", "", kVid, kPid + 1);
        }) << int(SIM_ERR_NO_DEVICE);
        QTest::newRow("setDevice unknown serial") << int(Initialized) << SimCall([](CSimLibrary& l) {
            return SIM_FN(l, setDevice)("NOPE", "", kVid, kPid);
        }) << int(SIM_ERR_NO_DEVICE);
        // The result of the failing choice is ignored on purpose. Falling back to SIM-A would let
        // openPort succeed on a device the caller no longer wants.
        QTest::newRow("failed setDevice drops the earlier choice")
            << int(Selected) << SimCall([](CSimLibrary& l) {
                   SIM_FN(l, setDevice)("NOPE", "", kVid, kPid);
                   return SIM_FN(l, openPort)();
               })
            << int(SIM_ERR_NO_DEVICE);
        // With two devices the valid indexes are 0 and 1, so 2 is the first one past the end.
        QTest::newRow("enumerate past the last device") << int(Initialized) << SimCall([](CSimLibrary& l) {
            char s[64], u[64];
            int vid, pid;
            return SIM_FN(l, deviceSerialNumAndUVCName)(2, s, u, 64, &vid, &pid);
        }) << int(SIM_ERR_NO_DEVICE);
        // "SIM-A" has five characters and needs six bytes with the terminating zero. The call
        // fails rather than cutting the text short.
        QTest::newRow("enumerate into a small buffer") << int(Initialized) << SimCall([](CSimLibrary& l) {
            char s[5], u[5];
            int vid, pid;
            return SIM_FN(l, deviceSerialNumAndUVCName)(0, s, u, 5, &vid, &pid);
        }) << int(SIM_ERR_BUFFER_TOO_SMALL);
        // The same limit for the version: "V1.07" needs six bytes.
        QTest::newRow("version into a small buffer") << int(Open) << SimCall([](CSimLibrary& l) {
            char v[5];
            return SIM_FN(l, AT_Get_Customer_Ver)(v, 5);
        }) << int(SIM_ERR_BUFFER_TOO_SMALL);
        // Modes run from 0 to 8.
        QTest::newRow("mode 9") << int(Open)
                                << SimCall([](CSimLibrary& l) { return SIM_FN(l, AT_Set_OSD_Mode)(9); })
                                << int(SIM_ERR_BAD_ARGUMENT);
        // The game flag appears in the byte that is read back but is not accepted when setting a
        // mode; the side is changed by setting video or game.
        QTest::newRow("flagged mode byte") << int(Open) << SimCall([](CSimLibrary& l) {
            return SIM_FN(l, AT_Set_OSD_Mode)(OSD_MODE_SKY | OSD_GAME_FLAG);
        }) << int(SIM_ERR_BAD_ARGUMENT);
        // Levels run from 0 to 3.
        QTest::newRow("level 4") << int(Open) << SimCall([](CSimLibrary& l) {
            return SIM_FN(l, AT_Set_OSD_Mode_Level)(0, 4);
        }) << int(SIM_ERR_BAD_ARGUMENT);
        QTest::newRow("level of mode 9") << int(Open) << SimCall([](CSimLibrary& l) {
            uint8_t level;
            return SIM_FN(l, AT_Get_OSD_Mode_Level)(9, &level);
        }) << int(SIM_ERR_BAD_ARGUMENT);
        // The scenes are 0 to 4, Overall included; the other three bytes are valid here.
        QTest::newRow("scene 5") << int(Open) << SimCall([](CSimLibrary& l) {
            SqeCustomerBaseSetting s{5, 128, 128, 128};
            return SIM_FN(l, AT_Set_SqeCustomerBaseSetting)(&s);
        }) << int(SIM_ERR_BAD_ARGUMENT);
        // There are three presets, numbered 0 to 2. Control 1 asks for storing, so only the number
        // is wrong.
        QTest::newRow("preset 3") << int(Open) << SimCall([](CSimLibrary& l) {
            SqeCustomerGroupSetting g{};
            g.preset = 3;
            g.control = 1;
            return SIM_FN(l, AT_Set_SqeCustomerGroupSetting)(&g);
        }) << int(SIM_ERR_BAD_ARGUMENT);
        // Control is 0 or 1 for reading as well: 0 asks whether the preset is stored, 1 asks for
        // its contents.
        QTest::newRow("control byte 2") << int(Open) << SimCall([](CSimLibrary& l) {
            SqeCustomerGroupSetting g{};
            g.control = 2;
            return SIM_FN(l, AT_Get_SqeCustomerGroupSetting)(&g);
        }) << int(SIM_ERR_BAD_ARGUMENT);
        // The presets are empty after init(). Asking for contents is then an error of its own, not
        // a record of zeros.
        QTest::newRow("contents of an empty preset") << int(Open) << SimCall([](CSimLibrary& l) {
            SqeCustomerGroupSetting g{};
            g.preset = 1;
            g.control = 1;
            return SIM_FN(l, AT_Get_SqeCustomerGroupSetting)(&g);
        }) << int(SIM_ERR_PRESET_EMPTY);
        QTest::newRow("null out-pointer")
            << int(Open) << SimCall([](CSimLibrary& l) { return SIM_FN(l, AT_Get_OSD_Mode)(nullptr); })
            << int(SIM_ERR_BAD_ARGUMENT);
    }

    void argumentErrors()
    {
        QFETCH(int, stage);
        QFETCH(SimCall, call);
        QFETCH(int, expected);
        prepare(Stage(stage));
        // Taken after prepare(), so the steps leading to the stage do not count as a change.
        const QJsonObject before = deviceA();
        QCOMPARE(call(m_lib), expected);
        QCOMPARE(deviceA(), before); // a refused call changes nothing
    }

    // Indexes count the connected devices only. With SIM-A unplugged the count falls from 2 to 1,
    // and SIM-B moves from index 1 to 0.
    void enumeration()
    {
        prepare(Initialized);
        // Starts at -1, which no count can be, so a call that succeeds without writing would show.
        int count = -1;
        QCOMPARE(SIM_FN(m_lib, deviceCount)(&count), 0);
        QCOMPARE(count, 2);
        QCOMPARE(m_lib.plug("SIM-A", false), 0);
        QCOMPARE(SIM_FN(m_lib, deviceCount)(&count), 0);
        QCOMPARE(count, 1);
        char serial[SDK_TEXT_BUFFER_SIZE], name[SDK_TEXT_BUFFER_SIZE];
        int vid = 0, pid = 0;
        QCOMPARE(SIM_FN(m_lib, deviceSerialNumAndUVCName)(0, serial, name, SDK_TEXT_BUFFER_SIZE, &vid, &pid),
                 0);
        QCOMPARE(QString(serial), QString("SIM-B"));
        QCOMPARE(QString(name), QString("Cam B"));
        QCOMPARE(vid, 12172);
        QCOMPARE(pid, 2578);
        // The test control knows only configured devices and reports the others instead of
        // ignoring them.
        QCOMPARE(m_lib.plug("NOPE", true), int(SIM_ERR_NO_DEVICE));
    }

    // Another process (a test driving the running program) plugs through the plug file and
    // follows the calls in the trace.
    void outsideControls()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("plugged.json");
        // Writes to a second name and then renames it over the real one, so the library sees
        // either the old content or the whole new one. The C function is used because
        // QFile::rename() does not replace an existing file.
        const auto writePlugs = [&](const QByteArray& json) {
            QFile file(path + ".tmp");
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(json);
            file.close();
            QVERIFY(::rename(QFile::encodeName(path + ".tmp").constData(),
                             QFile::encodeName(path).constData()) == 0);
        };
        const QString tracePath = dir.filePath("trace.jsonl");
        // Both variables are read while the library loads, so they have to be set before reload().
        qputenv("TESSARO_SIM_PLUGGED", path.toLocal8Bit());
        qputenv("TESSARO_SIM_TRACE", tracePath.toLocal8Bit());
        QCOMPARE(m_lib.reload(), 0);
        // Removed straight after loading. The library keeps the paths for this load, and the next
        // reload() no longer finds them.
        qunsetenv("TESSARO_SIM_PLUGGED");
        qunsetenv("TESSARO_SIM_TRACE");
        QCOMPARE(m_lib.dump().value("plugPath").toString(), path);
        // The reload began a new session, so it has to be built up again.
        prepare(Open);
        int count = -1;
        uint8_t mode = 0;

        // Unplugging the open device closes its port and drops the choice, as sim_plug does.
        writePlugs(R"({"SIM-A": false})");
        // Nothing tells the library about the change: it looks at the file when an export is
        // called, and this call already finds the device gone.
        QCOMPARE(SIM_FN(m_lib, AT_Get_OSD_Mode)(&mode), int(SIM_ERR_NO_DEVICE));
        QCOMPARE(m_lib.dump().value("session").toObject().value("selected").toString(), QString());
        QCOMPARE(SIM_FN(m_lib, deviceCount)(&count), 0);
        QCOMPARE(count, 1);
        QCOMPARE(deviceA().value("plugged").toBool(), false);

        // Each call is a line of the trace, as in the call log.
        QFile trace(tracePath);
        QVERIFY(trace.open(QIODevice::ReadOnly));
        // Each line ends with a newline, so splitting leaves an empty piece at the end. Taking it
        // off also proves that the last line was complete.
        QList<QByteArray> lines = trace.readAll().split('\n');
        QCOMPARE(lines.takeLast(), QByteArray());
        const QJsonArray calls = m_lib.calls();
        QCOMPARE(lines.size(), calls.size());
        for (int i = 0; i < lines.size(); ++i)
            QCOMPARE(QJsonDocument::fromJson(lines.at(i)).object(), calls.at(i).toObject());
        // The last call is deviceCount; the one before it is the AT_Get_OSD_Mode that found the
        // device unplugged. Failed calls are traced too.
        QCOMPARE(calls.at(calls.size() - 2).toObject().value("result").toInt(), int(SIM_ERR_NO_DEVICE));

        // Plugged again: the device can be chosen and opened again.
        writePlugs(R"({"SIM-A": true, "SIM-B": false})");
        QCOMPARE(SIM_FN(m_lib, deviceCount)(&count), 0);
        // Still one device, but now SIM-A instead of SIM-B.
        QCOMPARE(count, 1);
        // The choice was dropped on unplugging, so plugging in is not enough: the device must be
        // chosen and then opened again.
        QCOMPARE(invoke(m_lib, "setDevice"), 0);
        QCOMPARE(invoke(m_lib, "openPort"), 0);
        QCOMPARE(SIM_FN(m_lib, AT_Get_OSD_Mode)(&mode), 0);

        // A file that is no object changes nothing; an unknown serial is skipped, the rest applies.
        writePlugs("not json");
        QCOMPARE(SIM_FN(m_lib, deviceCount)(&count), 0);
        QCOMPARE(count, 1);
        // The failure shows in the dump only; the export that noticed the file still succeeds.
        QVERIFY(!m_lib.dump().value("plugError").toString().isEmpty());
        writePlugs(R"({"NOPE": false, "SIM-B": true})");
        QCOMPARE(SIM_FN(m_lib, deviceCount)(&count), 0);
        QCOMPARE(count, 2);
        QVERIFY(m_lib.dump().value("plugError").toString().contains("NOPE"));

        // The file is applied once per change: a plug by the test controls stands until it changes.
        QCOMPARE(m_lib.plug("SIM-B", false), 0);
        QCOMPARE(SIM_FN(m_lib, deviceCount)(&count), 0);
        QCOMPARE(count, 1);
        // Without the variable the plug file is no longer followed; the tests after this one must
        // not depend on it.
        QCOMPARE(m_lib.reload(), 0); // without the variable again
    }

    // Video or game sets the side, and a scene chosen afterwards keeps it. Game then sky gives 5
    // with the flag of 16, that is 21; video then building gives plain 7. Game itself is reported
    // as 1 without the flag.
    void modeByte_data()
    {
        QTest::addColumn<QList<int>>("modes");
        QTest::addColumn<int>("byte");
        QTest::addColumn<bool>("videoOn");

        QTest::newRow("fresh") << QList<int>{} << 0 << true;
        QTest::newRow("sky on video") << QList<int>{OSD_MODE_SKY} << 5 << true;
        QTest::newRow("sky on game") << QList<int>{OSD_MODE_GAME, OSD_MODE_SKY} << (5 | OSD_GAME_FLAG)
                                     << false;
        QTest::newRow("face on game")
            << QList<int>{OSD_MODE_GAME, OSD_MODE_FACE} << (8 | OSD_GAME_FLAG) << false;
        QTest::newRow("game") << QList<int>{OSD_MODE_TREE, OSD_MODE_GAME} << 1 << false;
        // The building chosen on the game side must leave nothing behind: only the last choice of
        // video or game counts.
        QTest::newRow("back to video")
            << QList<int>{OSD_MODE_GAME, OSD_MODE_BUILDING, OSD_MODE_VIDEO, OSD_MODE_BUILDING} << 7 << true;
    }

    void modeByte()
    {
        QFETCH(QList<int>, modes);
        QFETCH(int, byte);
        QFETCH(bool, videoOn);
        prepare(Open);
        for (int m : modes)
            QCOMPARE(SIM_FN(m_lib, AT_Set_OSD_Mode)(uint8_t(m)), 0);
        // Starts at 0xFF, which no row expects, so a call that leaves it untouched fails the
        // comparison.
        uint8_t reported = 0xFF;
        QCOMPARE(SIM_FN(m_lib, AT_Get_OSD_Mode)(&reported), 0);
        QCOMPARE(int(reported), byte);
        QCOMPARE(deviceA().value("videoOn").toBool(), videoOn);
    }

    void levelsAndBaseSettings()
    {
        prepare(Open);
        // The levels repeat from 0 to 3 over the nine modes, so neighbouring modes differ and a
        // wrong index would show.
        for (uint8_t mode = 0; mode < OSD_MODE_COUNT; ++mode)
            QCOMPARE(SIM_FN(m_lib, AT_Set_OSD_Mode_Level)(mode, uint8_t(mode % 4)), 0);
        // Read back in a loop of its own: a write that also changed an earlier mode would not be
        // seen if each level were read right after it was set.
        for (uint8_t mode = 0; mode < OSD_MODE_COUNT; ++mode) {
            uint8_t level = 0xFF;
            QCOMPARE(SIM_FN(m_lib, AT_Get_OSD_Mode_Level)(mode, &level), 0);
            QCOMPARE(int(level), mode % 4);
        }
        // The order is scene, enhance, contrast, strength. The values reach both ends of a byte, 0
        // and 255, so neither limit is cut off.
        SqeCustomerBaseSetting face{SCENE_FACE, 0, 255, 1};
        QCOMPARE(SIM_FN(m_lib, AT_Set_SqeCustomerBaseSetting)(&face), 0);
        const QJsonObject scene = deviceA().value("scenes").toArray().at(SCENE_FACE).toObject();
        QCOMPARE(scene, (QJsonObject{{"enhance", 0}, {"contrast", 255}, {"strength", 1}}));
        // The other device is untouched.
        QCOMPARE(m_lib.device("SIM-B").value("levels").toArray().at(3).toInt(), 0);
    }

    // Stores a preset, asks for it, reads it, makes it active, deletes it and activates the empty
    // one. The order matters: the deletion has to hit the active preset.
    void presetLifecycle()
    {
        prepare(Open);
        SqeCustomerGroupSetting record{};
        record.preset = 2;
        record.control = 1;
        // Fills the scenes with a rising pattern, so a swapped or shifted byte shows in the
        // comparison. The record must be plain bytes without padding for this to work.
        for (int i = 0; i < int(sizeof(record.scenes)); ++i)
            reinterpret_cast<uint8_t*>(record.scenes)[i] = uint8_t(100 + i);
        QCOMPARE(SIM_FN(m_lib, AT_Set_SqeCustomerGroupSetting)(&record), 0);

        // Control 0 asks whether preset 2 is stored, and the answer comes back in the same field,
        // non-zero for yes.
        SqeCustomerGroupSetting query{};
        query.preset = 2;
        QCOMPARE(SIM_FN(m_lib, AT_Get_SqeCustomerGroupSetting)(&query), 0);
        QVERIFY(query.control != 0);
        // A new record for each question, since the call before wrote its answer into this one.
        query = SqeCustomerGroupSetting{};
        query.preset = 1;
        query.control = 0;
        QCOMPARE(SIM_FN(m_lib, AT_Get_SqeCustomerGroupSetting)(&query), 0);
        QCOMPARE(int(query.control), 0);

        SqeCustomerGroupSetting contents{};
        contents.preset = 2;
        contents.control = 1;
        QCOMPARE(SIM_FN(m_lib, AT_Get_SqeCustomerGroupSetting)(&contents), 0);
        QCOMPARE(memcmp(contents.scenes, record.scenes, sizeof(record.scenes)), 0);

        QCOMPARE(SIM_FN(m_lib, AT_Set_OSD_Mode)(OSD_MODE_CUSTOMIZE3), 0);
        // Deleting uses the same export as storing; control 0 is what makes it a deletion.
        SqeCustomerGroupSetting removal{};
        removal.preset = 2;
        removal.control = 0;
        QCOMPARE(SIM_FN(m_lib, AT_Set_SqeCustomerGroupSetting)(&removal), 0);
        query = SqeCustomerGroupSetting{};
        query.preset = 2;
        QCOMPARE(SIM_FN(m_lib, AT_Get_SqeCustomerGroupSetting)(&query), 0);
        QCOMPARE(int(query.control), 0);
        // Deleting the active preset leaves the device on its plain side.
        uint8_t mode = 0xFF;
        QCOMPARE(SIM_FN(m_lib, AT_Get_OSD_Mode)(&mode), 0);
        // Either side is accepted here; what counts is that the deleted preset is no longer the
        // mode.
        QVERIFY(mode == OSD_MODE_VIDEO || mode == OSD_MODE_GAME);

        // An empty preset can be made the mode (nothing is applied), but has no contents to read.
        const QJsonObject before = deviceA();
        QCOMPARE(SIM_FN(m_lib, AT_Set_OSD_Mode)(OSD_MODE_CUSTOMIZE3), 0);
        QCOMPARE(SIM_FN(m_lib, AT_Get_OSD_Mode)(&mode), 0);
        QCOMPARE(int(mode), int(OSD_MODE_CUSTOMIZE3));
        QCOMPARE(deviceA().value("levels"), before.value("levels"));
        QCOMPARE(deviceA().value("scenes"), before.value("scenes"));
        contents = SqeCustomerGroupSetting{};
        contents.preset = 2;
        contents.control = 1;
        QCOMPARE(SIM_FN(m_lib, AT_Get_SqeCustomerGroupSetting)(&contents), int(SIM_ERR_PRESET_EMPTY));
    }

    // The Overall byte holds both side and level: below 16 it is a video level, from 16 on a game
    // level plus 16. So 3 is video 3, 18 is game 2, and 16 is game 0, not video 16.
    void activatingPresetAppliesIt_data()
    {
        QTest::addColumn<int>("overall");
        QTest::addColumn<bool>("videoOn");
        QTest::addColumn<int>("videoLevel");
        QTest::addColumn<int>("gameLevel");

        QTest::newRow("video level 3") << 3 << true << 3 << 0;
        QTest::newRow("game level 2") << (16 + 2) << false << 0 << 2;
        QTest::newRow("game level 0") << 16 << false << 0 << 0;
    }

    void activatingPresetAppliesIt()
    {
        QFETCH(int, overall);
        QFETCH(bool, videoOn);
        QFETCH(int, videoLevel);
        QFETCH(int, gameLevel);
        prepare(Open);
        SqeCustomerGroupSetting record{};
        record.preset = 0;
        record.control = 1;
        // The order is level, enhance, contrast, strength. The values differ between scenes and
        // fields, so a mix-up shows.
        record.scenes[SCENE_OVERALL] = {uint8_t(overall), 140, 141, 142};
        record.scenes[SCENE_SKY] = {1, 10, 11, 12};
        record.scenes[SCENE_TREE] = {2, 20, 21, 22};
        record.scenes[SCENE_BUILDING] = {3, 30, 31, 32};
        record.scenes[SCENE_FACE] = {0, 40, 41, 42};
        // Storing and activating are separate steps: the record goes into the preset first, and
        // setting the mode then copies it to the device.
        QCOMPARE(SIM_FN(m_lib, AT_Set_SqeCustomerGroupSetting)(&record), 0);
        QCOMPARE(SIM_FN(m_lib, AT_Set_OSD_Mode)(OSD_MODE_CUSTOMIZE1), 0);

        const QJsonObject d = deviceA();
        // The byte is the preset's id without the flag, also when the preset is on the game side;
        // the side shows in videoOn.
        QCOMPARE(d.value("modeByte").toInt(), int(OSD_MODE_CUSTOMIZE1));
        QCOMPARE(d.value("videoOn").toBool(), videoOn);
        const QJsonArray levels = d.value("levels").toArray();
        // Only the level of the preset's side is set. The other stays at the configured 0, as the
        // rows expect.
        QCOMPARE(levels.at(OSD_MODE_VIDEO).toInt(), videoLevel);
        QCOMPARE(levels.at(OSD_MODE_GAME).toInt(), gameLevel);
        QCOMPARE(levels.at(OSD_MODE_SKY).toInt(), 1);
        QCOMPARE(levels.at(OSD_MODE_BUILDING).toInt(), 3);
        QCOMPARE(levels.at(OSD_MODE_FACE).toInt(), 0);
        const QJsonArray scenes = d.value("scenes").toArray();
        QCOMPARE(scenes.at(SCENE_OVERALL).toObject().value("strength").toInt(), 142);
        QCOMPARE(scenes.at(SCENE_TREE).toObject().value("enhance").toInt(), 20);
    }

    void statePersistsAcrossReload()
    {
        prepare(Open);
        // Game first and tree second, so that the side has to be saved along with the scene: the
        // expected byte is 6 + 16 = 22.
        QCOMPARE(SIM_FN(m_lib, AT_Set_OSD_Mode)(OSD_MODE_GAME), 0);
        QCOMPARE(SIM_FN(m_lib, AT_Set_OSD_Mode)(OSD_MODE_TREE), 0);
        QCOMPARE(SIM_FN(m_lib, AT_Set_OSD_Mode_Level)(OSD_MODE_TREE, 3), 0);
        SqeCustomerBaseSetting sky{SCENE_SKY, 1, 2, 3};
        QCOMPARE(SIM_FN(m_lib, AT_Set_SqeCustomerBaseSetting)(&sky), 0);
        SqeCustomerGroupSetting preset{};
        preset.preset = 1;
        preset.control = 1;
        preset.scenes[SCENE_FACE].strength = 77;
        QCOMPARE(SIM_FN(m_lib, AT_Set_SqeCustomerGroupSetting)(&preset), 0);
        // The whole device list, so modes, levels, settings, presets and plugs are compared at
        // once after loading.
        const QJsonArray devicesBefore = m_lib.dump().value("devices").toArray();

        QCOMPARE(m_lib.reload(), 0);
        const QJsonObject after = m_lib.dump();
        QCOMPARE(after.value("devices").toArray(), devicesBefore);
        QCOMPARE(after.value("devices").toArray().at(0).toObject().value("modeByte").toInt(),
                 OSD_MODE_TREE | OSD_GAME_FLAG);
        // A new process starts with a new session.
        QCOMPARE(after.value("session").toObject().value("initialized").toBool(), false);
        // The devices come back but the session does not; a program has to initialize again before
        // it reads the mode.
        QCOMPARE(invoke(m_lib, "AT_Get_OSD_Mode"), int(SIM_ERR_NOT_INITIALIZED));

        // Written atomically: a complete JSON file and no temporary left beside it.
        QFile file(statePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(QJsonDocument::fromJson(file.readAll()).isObject());
        const QFileInfo info(statePath());
        // The pattern also finds names that start with the state file's name, and hidden files are
        // included, so a leftover temporary would appear as a second entry.
        QCOMPARE(info.dir().entryList({info.fileName() + "*"}, QDir::Files | QDir::Hidden),
                 QStringList{info.fileName()});
    }

    // Content that is no JSON, JSON that breaks off, and well-formed JSON with values out of
    // range. The last needs checks of its own, as the parser accepts it.
    void badStateFileIsIgnored_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("garbage") << QByteArray("\x01\x02not json");
        QTest::newRow("truncated") << QByteArray(R"({"devices": [{"serialNum": "SIM-A", "levels": [3,)");
        QTest::newRow("wrong values") << QByteArray(
            R"({"devices": [{"serialNum": "SIM-A", "mode": 12, "levels": [9, -1, "x", 1e300, 2.5], "presets": [{"stored": true, "data": [1]}]}]})");
    }

    void badStateFileIsIgnored()
    {
        QFETCH(QByteArray, content);
        // The state right after init(), which the library has to fall back to.
        const QJsonObject configured = deviceA();
        QFile file(statePath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        // Closed before loading, so that the content is on disk when the library reads it.
        file.close();
        QCOMPARE(m_lib.reload(), 0);
        QCOMPARE(deviceA(), configured);
        // The next change writes a sound file again.
        prepare(Open);
        // A change makes the library write its state, and the next load proves that the file can
        // be read again.
        QCOMPARE(SIM_FN(m_lib, AT_Set_OSD_Mode_Level)(OSD_MODE_FACE, 1), 0);
        QCOMPARE(m_lib.reload(), 0);
        QCOMPARE(deviceA().value("levels").toArray().at(OSD_MODE_FACE).toInt(), 1);
    }

    // A level and an injected failure are left behind on purpose, one for each kind of thing a
    // reset has to clear.
    void resetRestoresConfiguration()
    {
        prepare(Open);
        QCOMPARE(SIM_FN(m_lib, AT_Set_OSD_Mode_Level)(OSD_MODE_SKY, 2), 0);
        // Nothing calls deviceCount before the reset, so this failure is still waiting when the
        // reset comes.
        QCOMPARE(m_lib.fail("deviceCount", 5), 0);
        QCOMPARE(m_lib.reset(), 0);
        const QJsonObject d = m_lib.dump();
        QCOMPARE(d.value("calls").toArray().size(), 0);
        QCOMPARE(deviceA().value("levels").toArray().at(OSD_MODE_SKY).toInt(), 0);
        // The level must be gone from the state file too, or loading would bring the 2 back.
        QCOMPARE(m_lib.reload(), 0);
        QCOMPARE(deviceA().value("levels").toArray().at(OSD_MODE_SKY).toInt(), 0);
        prepare(Initialized);
        // Succeeds only if the reset also removed the injected failure.
        QCOMPARE(invoke(m_lib, "deviceCount"), 0);
    }

    void configurationSources()
    {
        // Back to the file beside the library: the shipped two devices.
        QCOMPARE(m_lib.loadConfig(QByteArray()), 0);
        QJsonObject d = m_lib.dump();
        // The directories are compared, not the file names: the file has to lie next to the
        // library that was loaded.
        QCOMPARE(QFileInfo(d.value("configPath").toString()).absolutePath(),
                 QFileInfo(m_lib.path()).absolutePath());
        QJsonArray devices = d.value("devices").toArray();
        QCOMPARE(devices.size(), 2);
        QCOMPARE(devices.at(0).toObject().value("version").toString(), QString("V1.07"));
        QCOMPARE(devices.at(1).toObject().value("version").toString(), QString("V1.03"));
        QVERIFY(devices.at(0).toObject().value("vid").toInt() > 0);

        // A configuration named by the environment.
        QTemporaryDir dir;
        const QString path = dir.filePath("devices.json");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"devices": [{"serialNum": "ENV-1", "vid": 1, "pid": 2, "version": "V9.9"}]})");
        file.close();
        // This variable is read when the configuration is loaded, so it is set just for this one
        // call and removed before a check can leave the test.
        qputenv("TESSARO_SIM_CONFIG", path.toLocal8Bit());
        QCOMPARE(m_lib.loadConfig(QByteArray()), 0);
        qunsetenv("TESSARO_SIM_CONFIG");
        d = m_lib.dump();
        QCOMPARE(d.value("configPath").toString(), path);
        devices = d.value("devices").toArray();
        QCOMPARE(devices.size(), 1);
        QCOMPARE(devices.at(0).toObject().value("serialNum").toString(), QString("ENV-1"));

        // A configuration file that is missing: no devices, and the dump says why; what the state
        // file kept for the configured devices survives.
        qputenv("TESSARO_SIM_CONFIG", dir.filePath("absent.json").toLocal8Bit());
        // A missing file is not a failing call. The library goes on with no devices and gives the
        // reason in the dump.
        QCOMPARE(m_lib.loadConfig(QByteArray()), 0);
        qunsetenv("TESSARO_SIM_CONFIG");
        d = m_lib.dump();
        QCOMPARE(d.value("devices").toArray().size(), 0);
        QVERIFY(!d.value("configError").toString().isEmpty());
        prepare(Initialized);
        int count = -1;
        // Counting succeeds with 0: no devices is a valid answer, not an error.
        QCOMPARE(SIM_FN(m_lib, deviceCount)(&count), 0);
        QCOMPARE(count, 0);
        QCOMPARE(m_lib.loadConfig(kConfig), 0);
        QCOMPARE(m_lib.reload(), 0);
        QCOMPARE(m_lib.dump().value("devices").toArray().size(), 2);
        QFile state(statePath());
        QVERIFY(state.open(QIODevice::ReadOnly));
        // ENV-1 is in none of the configurations loaded since, yet its entry is still there, so
        // writing the state keeps devices that are not configured at the moment.
        QVERIFY(state.readAll().contains("ENV-1"));
    }

    // Each text has one mistake, so the refusal can be traced to it. Apart from that the devices
    // are valid.
    void configErrors_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("not json") << QByteArray("{devices");
        QTest::newRow("no object") << QByteArray("[]");
        QTest::newRow("devices no list") << QByteArray(R"({"devices": {}})");
        QTest::newRow("no serial") << QByteArray(R"({"devices": [{"vid": 1, "pid": 1}]})");
        // The ids are 16 bits wide, so 65535 is the highest; cutting 70000 down would give 4464,
        // another vendor.
        QTest::newRow("vid too big") << QByteArray(
            R"({"devices": [{"serialNum": "X", "vid": 70000, "pid": 1}]})");
        // 1e300 is valid JSON, but converting it to an integer type is undefined in C++. The range
        // has to be checked on the floating-point value before the conversion.
        QTest::newRow("vid far too big")
            << QByteArray(R"({"devices": [{"serialNum": "X", "vid": 1e300, "pid": 1}]})");
        QTest::newRow("burn step far too big")
            << QByteArray(R"({"burnStepMs": 1e300, "devices": [{"serialNum": "X", "vid": 1, "pid": 1}]})");
        QTest::newRow("pid no number")
            << QByteArray(R"({"devices": [{"serialNum": "X", "vid": 1, "pid": "abc"}]})");
        // The serial number names a device in the test controls and in the state file, so two
        // devices cannot share one, even with different product ids.
        QTest::newRow("serial twice") << QByteArray(
            R"({"devices": [{"serialNum": "X", "vid": 1, "pid": 1}, {"serialNum": "X", "vid": 1, "pid": 2}]})");
        QTest::newRow("negative burn step")
            << QByteArray(R"({"burnStepMs": -1, "devices": [{"serialNum": "X", "vid": 1, "pid": 1}]})");
    }

    void configErrors()
    {
        QFETCH(QByteArray, json);
        const QJsonArray before = m_lib.dump().value("devices").toArray();
        QCOMPARE(m_lib.loadConfig(json), int(SIM_ERR_BAD_ARGUMENT));
        // A refused configuration is not applied in part: the devices from before stay.
        QCOMPARE(m_lib.dump().value("devices").toArray(), before);
    }

    // The results are those of calls made one after the other. Call number 0 fails each call,
    // number 2 the second one only, so closePort gives 0, 7, 0, 0.
    void faultInjection_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("nth");
        QTest::addColumn<QList<int>>("results");

        QTest::newRow("always") << "closePort" << 42 << 0 << QList<int>{42, 42, 42};
        QTest::newRow("second call only") << "closePort" << 7 << 2 << QList<int>{0, 7, 0, 0};
        QTest::newRow("first call only") << "AT_Get_OSD_Mode" << 9 << 1 << QList<int>{9, 0};
        // 100 is also the code for a library that could not be loaded. The simulator must pass it
        // on like any other.
        QTest::newRow("a code like the binding's") << "deviceCount" << 100 << 0 << QList<int>{100};
        QTest::newRow("negative code") << "enableLog" << -3 << 0 << QList<int>{-3, -3};
    }

    void faultInjection()
    {
        QFETCH(QString, call);
        QFETCH(int, code);
        QFETCH(int, nth);
        QFETCH(QList<int>, results);
        // With the port open the exports used here would succeed, so a code other than 0 can only
        // be the injected one.
        prepare(Open);
        // The calls are counted from here on; closePort calls made before do not use up the
        // number.
        QCOMPARE(m_lib.fail(call.toLatin1().constData(), code, nth), 0);
        QList<int> seen;
        for (int i = 0; i < results.size(); ++i)
            seen << invoke(m_lib, call);
        QCOMPARE(seen, results);
        // Code 0 removes the failure, whatever its call number was.
        QCOMPARE(m_lib.fail(call.toLatin1().constData(), 0, 0), 0);
        QCOMPARE(invoke(m_lib, call), 0);
    }

    void injectedFailureChangesNothing()
    {
        prepare(Open);
        // Leaves the log empty, so that the first entry below is the call that fails.
        QCOMPARE(m_lib.clearLog(), 0);
        QCOMPARE(m_lib.fail("AT_Set_OSD_Mode", SIM_ERR_INJECTED), 0);
        QCOMPARE(SIM_FN(m_lib, AT_Set_OSD_Mode)(OSD_MODE_FACE), int(SIM_ERR_INJECTED));
        // The mode is still the configured video: the failure comes before the device is changed.
        QCOMPARE(deviceA().value("mode").toInt(), int(OSD_MODE_VIDEO));
        const QJsonObject entry = m_lib.calls().at(0).toObject();
        QCOMPARE(entry.value("name").toString(), QString("AT_Set_OSD_Mode"));
        // A failed call is logged with its arguments like any other, and the extra mark tells an
        // injected code from one of the simulator's own.
        QCOMPARE(entry.value("args").toArray(), QJsonArray{OSD_MODE_FACE});
        QCOMPARE(entry.value("injected").toBool(), true);
        QCOMPARE(entry.value("result").toInt(), int(SIM_ERR_INJECTED));

        // Every export at once, and cleared at once.
        QCOMPARE(m_lib.fail("*", 13), 0);
        for (const char* name : {"initialize", "closePort", "deviceCount", "AT_Get_OSD_Mode", "burnToFlash"})
            QCOMPARE(invoke(m_lib, name), 13);
        QCOMPARE(m_lib.fail("*", 0), 0);
        QCOMPARE(invoke(m_lib, "closePort"), 0);

        QCOMPARE(m_lib.fail("noSuchExport", 1), int(SIM_ERR_BAD_ARGUMENT));
        // The test controls cannot be delayed or made to fail; only device exports are accepted
        // here.
        QCOMPARE(m_lib.delay("sim_dump", 10), int(SIM_ERR_BAD_ARGUMENT));
    }

    void delayMakesCallSlow()
    {
        prepare(Initialized);
        QCOMPARE(m_lib.delay("deviceCount", 150), 0);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(invoke(m_lib, "deviceCount"), 0);
        // Only the lower limit is checked: a busy machine may take longer, but not less.
        QVERIFY(timer.elapsed() >= 150);
        QCOMPARE(m_lib.delay("deviceCount", 0), 0);
    }

    void overlappingCallsAreCounted()
    {
        prepare(Initialized);
        QCOMPARE(m_lib.clearLog(), 0);
        // Resolved here: the threads only call into the library.
        const auto count = SIM_FN(m_lib, deviceCount);
        const auto close = SIM_FN(m_lib, closePort);
        int n = 0;
        // Calls one after the other from two threads do not overlap.
        std::thread first([&] { count(&n); });
        // Joined before the next call, so the two calls cannot overlap and the count must stay at
        // 0.
        first.join();
        QCOMPARE(count(&n), 0);
        QCOMPARE(m_lib.dump().value("overlaps").toInt(), 0);

        // Long enough for the main thread to notice the sleeping call and enter while it is still
        // inside.
        QCOMPARE(m_lib.delay("closePort", 300), 0);
        std::thread slow([&] { close(); });
        // Waits until the other thread has really entered. A fixed pause could end too early or
        // too late. Reading the dump does not count as being inside, or the value would be 2.
        QTRY_COMPARE(m_lib.dump().value("inside").toInt(), 1);
        QCOMPARE(count(&n), 0); // enters while closePort sleeps inside
        slow.join();
        const QJsonObject d = m_lib.dump();
        // One entry found another call inside, which makes one overlap and a peak of 2. After the
        // join nobody is inside any more.
        QCOMPARE(d.value("overlaps").toInt(), 1);
        QCOMPARE(d.value("maxInside").toInt(), 2);
        QCOMPARE(d.value("inside").toInt(), 0);
        QSet<int> threads;
        for (const QJsonValue& c : d.value("calls").toArray())
            threads.insert(c.toObject().value("thread").toInt());
        QCOMPARE(threads.size(), 2);
    }

    void dumpFormat()
    {
        prepare(Open);
        QCOMPARE(m_lib.clearLog(), 0);
        uint8_t level = 0;
        QCOMPARE(SIM_FN(m_lib, AT_Set_OSD_Mode_Level)(OSD_MODE_SKY, 2), 0);
        QCOMPARE(SIM_FN(m_lib, AT_Get_OSD_Mode_Level)(OSD_MODE_SKY, &level), 0);
        // Refused because the port is open, which also gives the log a failed call to check.
        QCOMPARE(SIM_FN(m_lib, setDevice)("SIM-B", "", 12172, 2578), int(SIM_ERR_PORT_OPEN));
        SqeCustomerBaseSetting base{SCENE_TREE, 1, 2, 3};
        QCOMPARE(SIM_FN(m_lib, AT_Set_SqeCustomerBaseSetting)(&base), 0);

        const QJsonObject d = m_lib.dump();
        const QJsonArray calls = d.value("calls").toArray();
        QCOMPARE(calls.size(), 4);
        const auto entry = [&](int i) { return calls.at(i).toObject(); };
        QCOMPARE(entry(0).value("name").toString(), QString("AT_Set_OSD_Mode_Level"));
        // Numbers are logged as numbers, in the order of the parameters; 5 is the sky mode.
        QCOMPARE(entry(0).value("args").toArray(), (QJsonArray{5, 2}));
        // Values handed back through pointers are kept apart from the arguments under "out". Here
        // it is the level set by the call before.
        QCOMPARE(entry(1).value("out").toArray(), QJsonArray{2});
        QCOMPARE(entry(2).value("args").toArray(), (QJsonArray{"SIM-B", "", 12172, 2578}));
        QCOMPARE(entry(2).value("result").toInt(), int(SIM_ERR_PORT_OPEN));
        QCOMPARE(entry(3).value("args").toArray(), (QJsonArray{2, 1, 2, 3}));
        // The sequence number rises with each call, so it can put entries in order.
        for (int i = 1; i < calls.size(); ++i)
            QVERIFY(entry(i).value("seq").toDouble() > entry(i - 1).value("seq").toDouble());
        QCOMPARE(d.value("counts").toObject().value("AT_Get_OSD_Mode_Level").toInt(), 1);

        const QJsonObject session = d.value("session").toObject();
        QCOMPARE(session.value("portOpen").toBool(), true);
        // The refused setDevice did not change the choice.
        QCOMPARE(session.value("selected").toString(), QString("SIM-A"));
        const QJsonObject a = deviceA();
        for (const char* key : {"serialNum", "name", "vid", "pid", "version", "plugged", "videoOn", "mode",
                                "modeByte", "levels", "scenes", "presets"})
            QVERIFY2(a.contains(key), key);
        QCOMPARE(a.value("levels").toArray().size(), int(OSD_MODE_COUNT));
        QCOMPARE(a.value("scenes").toArray().size(), int(SCENE_COUNT));
        QCOMPARE(a.value("presets").toArray().size(), int(SDK_PRESET_COUNT));
        // Also an empty preset shows its full data: five scenes of four bytes, 20 in all.
        QCOMPARE(a.value("presets").toArray().at(0).toObject().value("data").toArray().size(), 20);
    }

    // An image that contains a version text gives the device that version; one without leaves
    // V1.07 in place, though the burn succeeds. An empty file is refused like a missing one.
    void burn_data()
    {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("version");

        QTest::newRow("image with a version")
            << QByteArray("V1.09 build 7\n\x7f\x45") << true << 0 << "V1.09";
        QTest::newRow("image without one") << QByteArray("\x7f\x45LF") << true << 0 << "V1.07";
        QTest::newRow("empty image") << QByteArray() << true << int(SIM_ERR_FILE) << "V1.07";
        QTest::newRow("no file") << QByteArray() << false << int(SIM_ERR_FILE) << "V1.07";
    }

    void burn()
    {
        QFETCH(QByteArray, image);
        QFETCH(bool, exists);
        QFETCH(int, expected);
        QFETCH(QString, version);
        QTemporaryDir dir;
        const QString path = dir.filePath("firmware.bin");
        // The file object ends with this block, which writes and closes the image before the
        // library opens it.
        if (exists) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(image);
        }
        prepare(Open);
        // The values of an earlier row would break the checks on the progress below.
        g_progress.clear();
        QCOMPARE(SIM_FN(m_lib, burnToFlash)(path.toUtf8().constData(), &recordProgress), expected);
        QCOMPARE(deviceA().value("version").toString(), version);
        if (expected != 0) {
            // A bad file is noticed before the write starts, so no progress is reported for it.
            QVERIFY(g_progress.empty());
            return;
        }
        // The progress has to come in several steps that rise strictly and end at exactly 1.
        QVERIFY(g_progress.size() > 1);
        for (size_t i = 1; i < g_progress.size(); ++i)
            QVERIFY(g_progress[i] > g_progress[i - 1]);
        QCOMPARE(g_progress.back(), 1.0f);
        // The device restarts after the write: the port must be opened again.
        QCOMPARE(invoke(m_lib, "AT_Get_Customer_Ver"), int(SIM_ERR_PORT_CLOSED));
        // Opening is enough: the device stays chosen through its restart, so setDevice is not
        // needed again.
        QCOMPARE(invoke(m_lib, "openPort"), 0);
        QCOMPARE(invoke(m_lib, "AT_Get_Customer_Ver"), 0);
    }

    // A program that never uses a test control (the application) keeps no call log, so reading the
    // device every half second does not grow its memory; the counts are kept all the same.
    void callLogStartsWithTestControls()
    {
        QTemporaryDir dir;
        // A copy under another path is loaded as a library of its own with its own variables. The
        // main one has already been used with test controls, so its log is running.
        const QString copy = dir.filePath("libSDK_x86.so");
        QVERIFY(QFile::copy(m_lib.path(), copy));
        CSimLibrary fresh(copy);
        QVERIFY2(fresh.isLoaded(), qPrintable(fresh.errorString()));
        int count = -1;
        QCOMPARE(SIM_FN(fresh, initialize)(), 0);
        for (int i = 0; i < 100; ++i)
            QCOMPARE(SIM_FN(fresh, deviceCount)(&count), 0);
        // This dump is itself the first test control. The 100 calls before it appear in the counts
        // but not in the log.
        QJsonObject dump = fresh.dump();
        QCOMPARE(dump.value("calls").toArray().size(), 0);
        QCOMPARE(dump.value("counts").toObject().value("deviceCount").toInt(), 100);
        QCOMPARE(SIM_FN(fresh, deviceCount)(&count), 0);
        // The log runs from the dump on, so it holds just the one call made after it.
        QCOMPARE(fresh.callNames(), QStringList{"deviceCount"});
    }

    void secondBuildAndNonLibrary()
    {
        CSimLibrary missing(qEnvironmentVariable("TESSARO_SIM_MISSING_DIR") + "/libSDK_x86.so");
        QVERIFY2(missing.isLoaded(), qPrintable(missing.errorString()));
        // This build lacks one export. Resolving it gives null while the library still loads, so a
        // caller has to check each function and not just the library.
        QVERIFY(!missing.resolve<PFN_AT_Set_OSD_Mode_Level>("AT_Set_OSD_Mode_Level"));
        QVERIFY(missing.resolve<PFN_AT_Get_OSD_Mode_Level>("AT_Get_OSD_Mode_Level"));
        QVERIFY(m_lib.resolve<PFN_AT_Set_OSD_Mode_Level>("AT_Set_OSD_Mode_Level"));
        // A separate library with its own state: the main one is untouched by it.
        QCOMPARE(missing.loadConfig(R"({"devices": []})"), 0);
        QCOMPARE(m_lib.dump().value("devices").toArray().size(), 2);

        CSimLibrary notLibrary(qEnvironmentVariable("TESSARO_SIM_NOTLIB_DIR") + "/libSDK_x86.so");
        // The file has to be there, so that the failed load below is due to its content and not to
        // a wrong path.
        QVERIFY(QFile::exists(notLibrary.path()));
        QVERIFY(!notLibrary.isLoaded());
    }
};

// No window is used, so a core application without a display is enough to run these tests.
QTEST_GUILESS_MAIN(TestSimulator)
#include "tst_simulator.moc"

/*
 * Checks how a /dev/videoN path is turned into a USB vendor id, product id and serial, how these
 * pick one camera out of a list, and which create, start, stop and delete events a series of
 * previews causes. initTestCase() builds one fake sysfs tree that the later tests share through
 * its root, so a row's expected result depends on what was added there. The look-up tests compare
 * the critical log lines as well. The last two tests load a real camera module, found through
 * environment variables, and use its back end.
 */
#include "support/aarray.h"
#include "support/aarrayjson.h"
#include "tests/testkit/fakecamerasource.h"
#include "tests/testkit/fakesysfs.h"
#include "ui/views/backendcamerasource.h"
#include "ui/views/cameramodule.h"
#include "ui/views/usbdevicetree.h"

#include <QtTest>

#include <memory>

// Lets an AArray be a column of a Qt Test table, as findCamera_data() needs. It has to stand
// outside any namespace and before the first use.
Q_DECLARE_METATYPE(AArray)

// The camera preview's look-up of a camera's USB device in sysfs, its choice of camera for a
// device entry, and what it does to the camera when the preview starts, stops and moves on.
class TestCameraPreview : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    // Qt Test calls the function ending in _data to fill the table, then runs the one without the
    // ending once for each row.
    void parseDevicePath_data();
    void parseDevicePath();
    void findCamera_data();
    void findCamera();
    void previewSequence_data();
    void previewSequence();
    void moduleLoads_data();
    void moduleLoads();
    void qtSourceRefusesUnknownCamera();

private:
    // Built once in initTestCase(); the tests take nothing but its root folder from it, so they do
    // not depend on each other's order.
    std::unique_ptr<CFakeSysfs> m_sysfs;
};

namespace {

// The root hub's folder. Below it the kernel's naming applies: 1-1.2 is port 2 of the hub on port
// 1 of bus 1, and 1-1.2:1.0 is interface 0 of that device's configuration 1.
const QString Bus = QStringLiteral("pci0000:00/0000:00:14.0/usb1");

// A device entry as the camera search receives it, with the ids as integers.
AArray device(int vid, int pid, const QString& serial)
{
    AArray entry;
    entry["usb-serialNum"] = serial;
    entry["usb-name"] = "camera";
    entry["usb-vid"] = vid;
    entry["usb-pid"] = pid;
    return entry;
}

// The devices the table rows refer to by name.
AArray namedDevice(const QString& name)
{
    // The tree spells this serial "sn01", so finding A also shows that the case of a serial does
    // not matter.
    if (name == QLatin1String("A"))
        return device(0x04b4, 0x00f9, QStringLiteral("SN01"));
    // Matches two cameras in the tree, video2 and video3, whose serials differ from this one and
    // from each other in case.
    if (name == QLatin1String("B"))
        return device(0x2f8c, 0x0a21, QStringLiteral("sn-upper"));
    // Present in the tree as video14, but previewSequence() tells the source that this camera has
    // gone.
    if (name == QLatin1String("gone"))
        return device(0x0bda, 0x58b0, QStringLiteral("G1"));
    // Reached for "none" and any other name; no device in the tree has these ids.
    return device(0x1234, 0x5678, QStringLiteral("none"));
}

// Collects the critical lines logged while it lives.
class CCriticalLog
{
public:
    // Installs itself in place of the current message handler, which the destructor puts back.
    // While it lives, messages of other types are dropped and nothing is passed on.
    CCriticalLog() : m_previous(qInstallMessageHandler(handler)) { s_lines.clear(); }
    ~CCriticalLog() { qInstallMessageHandler(m_previous); }
    QStringList lines() const { return s_lines; }

private:
    static void handler(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        if (type == QtCriticalMsg)
            s_lines.append(text);
    }
    // Static because Qt's message handler is a plain function with no object to go with it. Two
    // logs alive at once would therefore share these lines.
    static QStringList s_lines;
    QtMessageHandler m_previous;
};
QStringList CCriticalLog::s_lines;

} // namespace

// Qt Test runs this before the first test, and runs no test when it fails.
void TestCameraPreview::initTestCase()
{
    m_sysfs = std::make_unique<CFakeSysfs>();
    CFakeSysfs& s = *m_sysfs;
    // The root hub and an external hub with a camera behind it: the camera's ids, not a hub's.
    s.addUsbDevice(Bus, "1d6b", "0003", "0000:00:14.0", "09");
    // The hub has ids and a serial of its own and lies on the path from the camera up to the bus,
    // so a look-up that climbed too far would report 05e3:0610.
    s.addUsbDevice(Bus + "/1-1", "05e3", "0610", "HUB1", "09");
    s.addUsbDevice(Bus + "/1-1/1-1.2", "04b4", "00f9", "sn01");
    s.addVideoNode("video0", Bus + "/1-1/1-1.2/1-1.2:1.0");
    // One camera with two nodes on the same interface: both must lead to the same ids.
    s.addVideoNode("video1", Bus + "/1-1/1-1.2/1-1.2:1.0");
    // Two cameras that both match one device entry, ids in upper case.
    s.addUsbDevice(Bus + "/1-2", "2F8C", "0A21", "SN-UPPER");
    s.addVideoNode("video2", Bus + "/1-2/1-2:1.0");
    s.addUsbDevice(Bus + "/1-3", "2f8c", "0a21", "Sn-Upper");
    s.addVideoNode("video3", Bus + "/1-3/1-3:1.0");
    // No serial is given here, while 1-8 further down has an empty one; neither camera may be
    // identified.
    s.addUsbDevice(Bus + "/1-4", "046d", "0825");
    s.addVideoNode("video4", Bus + "/1-4/1-4:1.0");
    s.addFolder("platform/vivid.0");
    s.addVideoNode("video5", "platform/vivid.0");
    // A node directly on the hub's own interface: the nearest USB device is the hub, which must
    // not pass for a camera.
    s.addVideoNode("video6", Bus + "/1-1/1-1:1.0");
    s.addBrokenNode("video7");
    s.addUsbDevice(Bus + "/1-5", "0c45", "6366", "V10");
    // An attribute that exists but cannot be read is an error and gets logged, unlike a missing
    // serial, which is passed over in silence.
    s.makeUnreadable(Bus + "/1-5/idVendor");
    s.addVideoNode("video10", Bus + "/1-5/1-5:1.0");
    s.addUsbDevice(Bus + "/1-6", "0c45", "6366", "V11");
    s.makeUnreadable(Bus + "/1-6/serial");
    s.addVideoNode("video11", Bus + "/1-6/1-6:1.0");
    // The vendor id has three digits where sysfs writes four, so it must be turned down and not
    // read as 0x0c4.
    s.addUsbDevice(Bus + "/1-7", "0c4", "6366", "V12");
    s.addVideoNode("video12", Bus + "/1-7/1-7:1.0");
    s.addUsbDevice(Bus + "/1-8", "0c45", "6366", "");
    s.addVideoNode("video13", Bus + "/1-8/1-8:1.0");
    s.addUsbDevice(Bus + "/1-9", "0bda", "58b0", "G1");
    s.addVideoNode("video14", Bus + "/1-9/1-9:1.0");
    // One check after the last addition covers the whole tree.
    QVERIFY(s.isValid());
}

void TestCameraPreview::parseDevicePath_data()
{
    QTest::addColumn<QString>("path");
    // vid -1: not identified.
    QTest::addColumn<int>("vid");
    QTest::addColumn<int>("pid");
    QTest::addColumn<QString>("serial");
    // The one critical line the look-up must log; empty when it must log nothing.
    QTest::addColumn<QString>("logged");

    QTest::newRow("camera behind a hub") << "/dev/video0" << 0x04b4 << 0x00f9 << "sn01"
                                         << "";
    QTest::newRow("second node of the camera") << "/dev/video1" << 0x04b4 << 0x00f9 << "sn01"
                                               << "";
    QTest::newRow("upper-case ids") << "/dev/video2" << 0x2f8c << 0x0a21 << "SN-UPPER"
                                    << "";
    QTest::newRow("no serial") << "/dev/video4" << -1 << 0 << ""
                               << "";
    QTest::newRow("empty serial") << "/dev/video13" << -1 << 0 << ""
                                  << "";
    QTest::newRow("not on USB") << "/dev/video5" << -1 << 0 << ""
                                << "";
    QTest::newRow("hub") << "/dev/video6" << -1 << 0 << ""
                         << "";
    QTest::newRow("id of three digits") << "/dev/video12" << -1 << 0 << ""
                                        << "";
    QTest::newRow("broken device link") << "/dev/video7" << -1 << 0 << ""
                                        << "Get parent device failed(link='/dev/video7')!";
    // No video9 was added to the tree, so the look-up already fails at the node itself.
    QTest::newRow("unknown node") << "/dev/video9" << -1 << 0 << ""
                                  << "Locate video4linux node failed(link='/dev/video9')!";
    QTest::newRow("unreadable id") << "/dev/video10" << -1 << 0 << ""
                                   << "Read idVendor failed(link='/dev/video10')!";
    QTest::newRow("unreadable serial") << "/dev/video11" << -1 << 0 << ""
                                       << "Read serial failed(link='/dev/video11')!";
    QTest::newRow("not a device node") << "video0" << -1 << 0 << ""
                                       << "";
    // The part after /dev/ must be a plain node name; otherwise the path could lead out of the
    // folder of video nodes.
    QTest::newRow("path out of the node folder") << "/dev/../video0" << -1 << 0 << ""
                                                 << "";
    QTest::newRow("deeper path") << "/dev/v4l/video0" << -1 << 0 << ""
                                 << "";
    QTest::newRow("empty") << "" << -1 << 0 << ""
                           << "";
    // A Windows device path. It contains the ids of camera A, 04b4 and 00f9, and still must give
    // nothing.
    QTest::newRow("other platform's form") << "@device:pnp:\\\\?\\usb#vid_04b4&pid_00f9&mi_00#6&1b2c3d&0&"
                                              "0000#{65e8773d-8f56-11d0-a3b9-00a0c9223196}"
                                              "\\global"
                                           << -1 << 0 << ""
                                           << "";
}

void TestCameraPreview::parseDevicePath()
{
    QFETCH(QString, path);
    QFETCH(int, vid);
    QFETCH(int, pid);
    QFETCH(QString, serial);
    QFETCH(QString, logged);

    CCriticalLog log;
    const AArray identity = CUsbDeviceTree::parseDevicePath(path, m_sysfs->root());
    // Compares the whole list, so a second or repeated line fails the row too.
    QCOMPARE(log.lines(), logged.isEmpty() ? QStringList() : QStringList(logged));
    // An unidentified camera gives an empty result, not one with some of the keys filled in.
    if (vid < 0) {
        QVERIFY(identity.isEmpty());
        return;
    }
    QCOMPARE(identity.keyCount(), 3);
    // toInt() alone might also accept an id stored as another type, so the type is checked first.
    QVERIFY(identity.get("usb-vid").isInt());
    QCOMPARE(identity.get("usb-vid").toInt(), vid);
    QCOMPARE(identity.get("usb-pid").toInt(), pid);
    // The serial comes back as sysfs spells it; ignoring case is left to the comparison in
    // findCamera().
    QCOMPARE(identity.get("usb-serialNum").toQString(), serial);
}

void TestCameraPreview::findCamera_data()
{
    QTest::addColumn<AArray>("device");
    QTest::addColumn<QStringList>("cameras");
    QTest::addColumn<int>("index");

    // The order decides the expected indexes. For B, video5 (0) is not on USB and video4 (1) has
    // no serial, so video3 at 2 wins over video2 at 3. For A, the match is video0 at 4.
    const QStringList all{"/dev/video5", "/dev/video4", "/dev/video3", "/dev/video2", "/dev/video0"};
    QTest::newRow("first of two matches") << namedDevice("B") << all << 2;
    QTest::newRow("serial in other case")
        << device(0x2f8c, 0x0a21, "SN-upper") << QStringList{"/dev/video2"} << 0;
    QTest::newRow("skips unidentified cameras") << namedDevice("A") << all << 4;
    // The controller's current device has been through JSON, where the ids became doubles.
    QTest::newRow("device from JSON text") << fromJson(toJson(namedDevice("A"))) << all << 4;
    // This row and the next two each change one field of camera A, so each field must take part in
    // the comparison.
    QTest::newRow("other vendor") << device(0x04b5, 0x00f9, "SN01") << all << -1;
    QTest::newRow("other product") << device(0x04b4, 0x00fa, "SN01") << all << -1;
    QTest::newRow("other serial") << device(0x04b4, 0x00f9, "SN02") << all << -1;
    // These are the ids of video4, which has no serial. Without this rule an entry with an empty
    // serial would match any such camera.
    QTest::newRow("no serial is no match for an empty one") << device(0x046d, 0x0825, "") << all << -1;
    QTest::newRow("no cameras") << namedDevice("A") << QStringList() << -1;
    // The unknown node after the match would log if it were looked up.
    QTest::newRow("stops at the first match")
        << namedDevice("A") << QStringList{"/dev/video0", "/dev/video9"} << 0;
}

void TestCameraPreview::findCamera()
{
    QFETCH(AArray, device);
    QFETCH(QStringList, cameras);
    QFETCH(int, index);

    CFakeCameraSource source;
    source.setSysfsRoot(m_sysfs->root());
    CCriticalLog log;
    QCOMPARE(source.findCamera(device, cameras), index);
    // Passing over cameras that are not on USB or have no serial must not log anything critical.
    QCOMPARE(log.lines(), QStringList());
}

void TestCameraPreview::previewSequence_data()
{
    // Steps: "start <device>" (see namedDevice) or "stop"; the expected result is the last
    // start's.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<bool>("started");
    QTest::addColumn<QString>("camera");
    QTest::addColumn<bool>("running");

    // The events of one full start and one full release, which the rows join together. A camera is
    // stopped before it is deleted.
    const QStringList startA{"create /dev/video0", "start /dev/video0"};
    const QStringList releaseA{"stop /dev/video0", "delete /dev/video0"};
    QTest::newRow("first match") << QStringList{"start B"}
                                 << QStringList{"create /dev/video3", "start /dev/video3"} << true
                                 << "/dev/video3" << true;
    QTest::newRow("another device replaces the camera")
        << QStringList{"start B", "start A"}
        << QStringList{"create /dev/video3", "start /dev/video3", "stop /dev/video3", "delete /dev/video3"} +
               startA
        << true << "/dev/video0" << true;
    // The camera is not reused: the expected events are create, start, stop, delete, create,
    // start.
    QTest::newRow("the same device again")
        << QStringList{"start A", "start A"} << startA + releaseA + startA << true << "/dev/video0" << true;
    QTest::newRow("no match releases the previous device's camera")
        << QStringList{"start A", "start none"} << startA + releaseA << false << "" << false;
    QTest::newRow("no match without a camera")
        << QStringList{"start none"} << QStringList() << false << "" << false;
    // "started" is still true because it holds the result of the last start, which a stop does not
    // change.
    QTest::newRow("stop keeps the camera")
        << QStringList{"start A", "stop"} << startA + QStringList{"stop /dev/video0"} << true << "/dev/video0"
        << false;
    // The camera is stopped twice: once by the step itself and once more when the next start
    // releases it.
    QTest::newRow("start after stop makes a new camera")
        << QStringList{"start A", "stop", "start A"}
        << startA + QStringList{"stop /dev/video0"} + releaseA + startA << true << "/dev/video0" << true;
    QTest::newRow("stop without a camera") << QStringList{"stop"} << QStringList() << false << "" << false;
    QTest::newRow("start after stop without a match releases the camera")
        << QStringList{"start A", "stop", "start none"} << startA + QStringList{"stop /dev/video0"} + releaseA
        << false << "" << false;
    // The entry matches video14, yet there is no create event for it. The previous camera is
    // released all the same.
    QTest::newRow("camera gone before it opens")
        << QStringList{"start A", "start gone"} << startA + releaseA << false << "" << false;
}

void TestCameraPreview::previewSequence()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, events);
    QFETCH(bool, started);
    QFETCH(QString, camera);
    QFETCH(bool, running);

    // Declared before the source so that it outlives it; the source is given a pointer to this
    // widget.
    QWidget viewfinder;
    CFakeCameraSource source;
    source.setSysfsRoot(m_sysfs->root());
    source.setCameras({"/dev/video5", "/dev/video0", "/dev/video3", "/dev/video2", "/dev/video14"});
    source.setGone({"/dev/video14"});
    // Stays false in rows without a start step.
    bool result = false;
    for (const QString& step : steps) {
        // Any step other than "stop" is a start, and the word after the space names the device:
        // "start gone" gives "gone".
        if (step == QLatin1String("stop"))
            source.stopPreview();
        else
            result = source.startPreview(namedDevice(step.section(' ', 1)), &viewfinder);
    }
    QCOMPARE(source.takeEvents(), events);
    QCOMPARE(result, started);
    QCOMPARE(source.camera(), camera);
    QCOMPARE(source.isRunning(), running);
    // The viewfinder is held exactly as long as a camera is, so it is still set after a plain
    // stop.
    QCOMPARE(source.viewfinder(), camera.isEmpty() ? nullptr : &viewfinder);
}

namespace {

QString moduleIn(const QString& dir)
{
    return QDir(dir).filePath(QLatin1String(CCameraModule::FileName));
}

// Loads a camera module the way the content view does and waits for the answer.
TessaroCameraBackendFactory loadModule(const QString& path, QString* error)
{
    // Declared outside the inner block, like the flag and the result, so that all three outlive
    // the module whose callback refers to them.
    QObject context;
    bool done = false;
    TessaroCameraBackendFactory result = nullptr;
    {
        // The module object is gone when the factory is returned, so the factory has to stay
        // usable without it.
        CCameraModule module(path);
        module.load(&context, [&](TessaroCameraBackendFactory factory, const QString& why) {
            result = factory;
            *error = why;
            done = true;
        });
        // Runs the event loop while waiting, which the answer needs to arrive on this thread. The
        // flag is separate from the result because a null factory is a valid answer.
        if (!QTest::qWaitFor([&] { return done; }, 20000))
            return nullptr;
    }
    return result;
}

} // namespace

// The camera module is loaded off the GUI thread and gives its factory back on it; a module that
// is missing or no library says why and gives none.
void TestCameraPreview::moduleLoads_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("loads");
    QTest::newRow("the built module")
        << moduleIn(qEnvironmentVariable("TESSARO_BUILD_APP_DIR") + "/Frameworks") << true;
    QTest::newRow("missing") << moduleIn(QDir::tempPath() + "/no-such-folder") << false;
    QTest::newRow("not a library") << qEnvironmentVariable("TESSARO_SIM_NOTLIB_DIR") + "/libSDK_x86.so"
                                   << false;
}

void TestCameraPreview::moduleLoads()
{
    QFETCH(QString, path);
    QFETCH(bool, loads);
    // Not empty to begin with, so an empty text afterwards shows that the callback has set it.
    QString error = QStringLiteral("untouched");
    const TessaroCameraBackendFactory factory = loadModule(path, &error);
    QCOMPARE(factory != nullptr, loads);
    QCOMPARE(error.isEmpty(), loads);
    if (factory) {
        // The caller owns the back end the factory makes. The parent widget is declared later, so
        // it and the viewfinder are destroyed before the back end.
        std::unique_ptr<ICameraBackend> backend(factory());
        QVERIFY(backend);
        QWidget parent;
        QWidget* viewfinder = backend->createViewfinder(&parent);
        QVERIFY(viewfinder);
        QCOMPARE(viewfinder->parentWidget(), &parent);
    }
}

// Without a camera of that name the real back end must not fall back on another camera, and a
// widget that is no viewfinder of its own gets no camera either.
void TestCameraPreview::qtSourceRefusesUnknownCamera()
{
    QString error;
    const TessaroCameraBackendFactory factory =
        loadModule(moduleIn(qEnvironmentVariable("TESSARO_BUILD_APP_DIR") + "/Frameworks"), &error);
    QVERIFY2(factory, qPrintable(error));
    ICameraBackend* backend = factory();
    QWidget parent;
    QWidget* viewfinder = backend->createViewfinder(&parent);
    CBackendCameraSource source(backend);
    // The name must not exist on the machine running the test, or the refusal below would prove
    // nothing.
    QVERIFY(!source.cameraNames().contains("/dev/video-none"));
    QVERIFY(!source.createCamera("/dev/video-none", viewfinder));
    QVERIFY(!source.hasCamera());
    QWidget plain;
    // Goes through the cameras the machine really has; without any, the loop checks nothing. The
    // plain widget did not come from createViewfinder(), so it must be refused for each of them.
    for (const QString& name : source.cameraNames()) {
        QVERIFY(!source.createCamera(name, &plain));
        QVERIFY(!source.hasCamera());
    }
    source.setSysfsRoot(m_sysfs->root());
    QVERIFY(!source.startPreview(namedDevice("A"), viewfinder));
    QVERIFY(!source.hasCamera());
}

// Supplies main() and runs the private slots. The moc output is included after it because the
// Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestCameraPreview)
#include "tst_camerapreview.moc"

/*
 * Feeds hand-built kernel messages to CUeventWatcher::isDeviceChange and compares its verdict,
 * then starts a real watcher and checks that its state and error text agree. deviceChanges_data()
 * builds its messages with kernelEvent(), and QtTest runs deviceChanges() once per row. Those rows
 * call a static function, so they need neither a device nor a started watcher.
 */
#include "device/ueventwatcher.h"

#include <QtTest>

// Which kernel device events count as a device coming or going.
class TestUeventWatcher : public QObject
{
    Q_OBJECT

private slots:
    void deviceChanges_data();
    void deviceChanges();
    void startsOrSaysWhy();
};

namespace {

QByteArray kernelEvent(const QByteArray& action, const QByteArray& path, const QByteArray& subsystem)
{
    QByteArray m = action + '@' + path + '\0';
    m += "ACTION=" + action + '\0';
    m += "DEVPATH=" + path + '\0';
    // A null subsystem leaves the field out altogether; an empty but non-null one would still
    // write "SUBSYSTEM=".
    if (!subsystem.isNull())
        m += "SUBSYSTEM=" + subsystem + '\0';
    // Without the QByteArray wrapper, literal + '\0' would be pointer arithmetic by 0 and the
    // field would lose its closing NUL.
    m += QByteArray("SEQNUM=4711") + '\0';
    return m;
}

} // namespace

void TestUeventWatcher::deviceChanges_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("change");
    const QByteArray video = "/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/video4linux/video0";
    const QByteArray usb = "/devices/pci0000:00/0000:00:14.0/usb1/1-2";
    QTest::newRow("video node added") << kernelEvent("add", video, "video4linux") << true;
    QTest::newRow("video node removed") << kernelEvent("remove", video, "video4linux") << true;
    QTest::newRow("usb device added") << kernelEvent("add", usb, "usb") << true;
    QTest::newRow("usb device removed") << kernelEvent("remove", usb, "usb") << true;
    QTest::newRow("usb bound") << kernelEvent("bind", usb, "usb") << false;
    QTest::newRow("video changed") << kernelEvent("change", video, "video4linux") << false;
    QTest::newRow("other subsystem") << kernelEvent("add", "/devices/virtual/net/tap0", "net") << false;
    QTest::newRow("no subsystem") << kernelEvent("add", usb, QByteArray()) << false;
    // Both names stand in the path while the field says input, so matching on the path would fail
    // this row.
    QTest::newRow("subsystem only in the path")
        << kernelEvent("add", "/devices/usb/video4linux", "input") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestUeventWatcher::deviceChanges()
{
    QFETCH(QByteArray, message);
    QFETCH(bool, change);
    QCOMPARE(CUeventWatcher::isDeviceChange(message), change);
}

// Where the kernel's events cannot be had (a sandbox), the watcher says why, so the caller can
// log it and rely on its periodic check.
void TestUeventWatcher::startsOrSaysWhy()
{
    CUeventWatcher watcher;
    const bool started = watcher.start();
    // Either outcome passes, but the answers must agree, and a second start() must repeat the
    // first result.
    QCOMPARE(watcher.isActive(), started);
    QCOMPARE(watcher.errorString().isEmpty(), started);
    QCOMPARE(watcher.start(), started);
}

QTEST_GUILESS_MAIN(TestUeventWatcher)
#include "tst_ueventwatcher.moc"

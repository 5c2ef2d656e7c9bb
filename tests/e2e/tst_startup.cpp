// The program comes up as a user sees it: the window with the first device and the server's
// version, the message when no device is there, the firmware notice for an outdated device.

#include "tests/testkit/e2eapp.h"
#include "tests/testkit/httpfixture.h"
#include "tests/testkit/xserver.h"

#include <QJsonArray>
#include <QProcess>
#include <QtTest>

namespace {

const QString CurrentName = QStringLiteral("Tessaro 4K UVC Camera");
const QString OutdatedName = QStringLiteral("Tessaro HD UVC Camera");
const QString Notice =
    QStringLiteral("The firmware of this device is out of date. Please update it to the latest version.");

// Outdated firmware first, then a current one.
const QByteArray OutdatedFirst = R"({"devices": [
    {"serialNum": "TSRHD1B0042F9", "name": "Tessaro HD UVC Camera", "vid": "0x2f8c", "pid": "0x0a12", "version": "V1.03"},
    {"serialNum": "TSR4K2C0017A3", "name": "Tessaro 4K UVC Camera", "vid": "0x2f8c", "pid": "0x0a21", "version": "V1.07"}]})";

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private:
    CXServer m_x;
    CHttpFixture m_server;

private slots:
    void initTestCase()
    {
        QVERIFY2(m_x.start(), qPrintable(m_x.errorString()));
        QVERIFY(m_server.start());
        m_server.setRoute("/app.xml", FixtureRoute::text(CE2eApp::serverAppXml(
                                          "1.2.0", "Tessaro-1.2.0.7z", m_server.url("/Tessaro-1.2.0.7z"))));
    }

    void windowShowsFirstDevice()
    {
        CE2eApp app(m_x);
        QVERIFY(app.isValid());
        QVERIFY(app.writeLocalAppXml(m_server.url("/app.xml")));
        m_server.clearRequests();
        app.start();
        const qint64 pid = app.waitForProbe();
        QVERIFY(pid);
        E2E_VERIFY(app.mainWindow().mapped);

        // The first device is chosen and its state was read (which lets the user pick another).
        QJsonObject combo;
        E2E_VERIFY((combo = app.probe().find("cbxDevices")).value("enabled").toBool());
        QCOMPARE(combo.value("currentText").toString(), CurrentName);
        QCOMPARE(combo.value("items").toArray(), (QJsonArray{CurrentName, OutdatedName}));
        // The server's app.xml was fetched and the start-up task ended with it, once.
        QVERIFY(app.waitForLine("Task finish(type: '1', ret: '1')!"));
        QCOMPARE(app.countLines("Task finish(type: '1'"), 1);
        QCOMPARE(m_server.requests("/app.xml").size(), 1);
        // No dialog: the main window is the one window shown.
        QVERIFY(!app.probe().find("CDialogMsgView").value("visible").toBool());
        app.screenshot("first-device");
    }

    void noDevices()
    {
        CE2eApp app(m_x);
        QVERIFY(app.isValid());
        QVERIFY(app.writeLocalAppXml(m_server.url("/app.xml")));
        QVERIFY(app.writeDevices(R"({"devices": []})"));
        app.start();
        const qint64 pid = app.waitForProbe();
        QVERIFY(pid);

        const QJsonObject message = app.waitForWidget("CDialogMsgView/lblMeggage");
        QCOMPARE(message.value("text").toString(), QStringLiteral("There is no devices!"));
        // A window of its own on the screen, above the main window.
        E2E_VERIFY(m_x.windowsOf(pid).size() >= 2);
        // The start-up task ends while the message is still open.
        QVERIFY(app.waitForLine("Task finish(type: '1', ret: '1')!"));
        app.screenshot("no-devices");

        QVERIFY(app.clickWidget("CDialogMsgView/btnOk"));
        E2E_VERIFY(!app.probe().find("CDialogMsgView").value("visible").toBool());
        const QJsonObject combo = app.probe().find("cbxDevices");
        QCOMPARE(combo.value("items").toArray(), QJsonArray());
        QVERIFY(app.mainWindow().mapped);
        QCOMPARE(app.process()->state(), QProcess::Running);
    }

    void outdatedDeviceFirst()
    {
        CE2eApp app(m_x);
        QVERIFY(app.isValid());
        QVERIFY(app.writeLocalAppXml(m_server.url("/app.xml")));
        QVERIFY(app.writeDevices(OutdatedFirst));
        app.start();
        QVERIFY(app.waitForProbe());

        const QJsonObject message = app.waitForWidget("CDialogMsgView/lblMeggage");
        QCOMPARE(message.value("text").toString(), Notice);
        QCOMPARE(app.probe().find("cbxDevices").value("currentText").toString(), OutdatedName);
        app.screenshot("firmware-notice");
        QVERIFY(app.clickWidget("CDialogMsgView/btnOk"));
        E2E_VERIFY(!app.probe().find("CDialogMsgView").value("visible").toBool());

        // The outdated device does not lock the choice: the user picks the other one, whose state
        // is read (the combo is enabled again by that reading) without a further notice.
        E2E_VERIFY(app.probe().find("cbxDevices").value("enabled").toBool());
        QVERIFY(app.chooseComboItem("cbxDevices", CurrentName));
        E2E_COMPARE(app.probe().find("cbxDevices").value("currentText").toString(), CurrentName);
        E2E_VERIFY(app.probe().find("cbxDevices").value("enabled").toBool());
        app.screenshot("other-device");
        QVERIFY(!app.probe().find("CDialogMsgView").value("visible").toBool());
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"

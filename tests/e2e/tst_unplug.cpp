// A device pulled out while the program runs, and put back: the program goes on answering, the
// device combo stays usable (also when the chosen device cannot be read), and reading resumes.

#include "device/simulator/simapi.h"
#include "tests/testkit/e2eapp.h"
#include "tests/testkit/httpfixture.h"
#include "tests/testkit/xserver.h"

#include <QProcess>
#include <QtTest>

#include <csignal>

namespace {

const QString SerialA = QStringLiteral("TSR4K2C0017A3");
const QString SerialB = QStringLiteral("TSRFHD3C0099B1");
const QString NameA = QStringLiteral("Tessaro 4K UVC Camera");
const QString NameB = QStringLiteral("Tessaro FHD UVC Camera");
// Two devices with current firmware.
const QByteArray TwoDevices = R"({"devices": [
    {"serialNum": "TSR4K2C0017A3", "name": "Tessaro 4K UVC Camera", "vid": "0x2f8c", "pid": "0x0a21", "version": "V1.07"},
    {"serialNum": "TSRFHD3C0099B1", "name": "Tessaro FHD UVC Camera", "vid": "0x2f8c", "pid": "0x0a30", "version": "V1.09"}]})";

} // namespace

class TestUnplug : public QObject
{
    Q_OBJECT

private:
    CXServer m_x;
    CHttpFixture m_server;

    static bool comboEnabled(CE2eApp& app)
    {
        return app.probe().find("cbxDevices").value("enabled").toBool();
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_x.start(), qPrintable(m_x.errorString()));
        QVERIFY(m_server.start());
        m_server.setRoute("/app.xml",
                          FixtureRoute::text(CE2eApp::serverAppXml("1.0.0", "Tessaro-1.0.0.7z", "")));
    }

    void unplugAndPlugAgain()
    {
        CE2eApp app(m_x);
        QVERIFY(app.isValid());
        QVERIFY(app.writeLocalAppXml(m_server.url("/app.xml")));
        QVERIFY(app.writeDevices(TwoDevices));
        app.start();
        const qint64 pid = app.waitForProbe();
        QVERIFY(pid);
        E2E_VERIFY(comboEnabled(app));
        QCOMPARE(app.probe().find("cbxDevices").value("currentText").toString(), NameA);
        // The detect timer reads A.
        QVERIFY(app.waitForLine("Task finish(type: '1', ret: '1')!"));
        int seen = app.waitForSimCall(app.simCalls().size(), "AT_Get_OSD_Mode", 0);
        QVERIFY(seen);

        // Pulled out: the readings of A fail from the next one on.
        QVERIFY(app.setPlugged(SerialA, false));
        seen = app.waitForSimCall(seen, "setDevice", SIM_ERR_NO_DEVICE, SerialA);
        QVERIFY(seen);
        // The window still answers the user, and the program keeps trying.
        QVERIFY(app.chooseTab("tvwMain", 3));
        QVERIFY(app.chooseTab("tvwMain", 0));
        seen = app.waitForSimCall(seen, "setDevice", SIM_ERR_NO_DEVICE, SerialA);
        QVERIFY(seen);
        QVERIFY(comboEnabled(app));
        app.screenshot("a-unplugged");

        // The user picks the other device, which is read.
        QVERIFY(app.chooseComboItem("cbxDevices", NameB));
        seen = app.waitForSimCall(seen, "setDevice", 0, SerialB);
        QVERIFY(seen);
        QVERIFY(app.waitForSimCall(seen, "AT_Get_OSD_Mode", 0));
        E2E_VERIFY(comboEnabled(app));
        QCOMPARE(app.probe().find("cbxDevices").value("currentText").toString(), NameB);

        // Picking the unplugged one: its first reading fails, and the choice is not locked.
        QVERIFY(app.chooseComboItem("cbxDevices", NameA));
        seen = app.waitForSimCall(seen, "setDevice", SIM_ERR_NO_DEVICE, SerialA);
        QVERIFY(seen);
        E2E_VERIFY(comboEnabled(app));
        app.screenshot("unplugged-chosen");

        // Plugged again: A is read again without anything done by the user.
        QVERIFY(app.setPlugged(SerialA, true));
        seen = app.waitForSimCall(seen, "setDevice", 0, SerialA);
        QVERIFY(seen);
        QVERIFY(app.waitForSimCall(seen, "AT_Get_OSD_Mode", 0));
        QVERIFY(comboEnabled(app));
        QCOMPARE(app.probe().find("cbxDevices").value("currentText").toString(), NameA);
        QCOMPARE(app.probe().ping(), pid);

        // It never crashed: it ends as asked, with its run log.
        QVERIFY(::kill(pid_t(pid), SIGTERM) == 0);
        QVERIFY(app.waitForExit());
        QCOMPARE(app.process()->exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.process()->exitCode(), 0);
        QCOMPARE(app.runLogs().size(), 1);
    }

    // A level click after the device was pulled out: the page draws the last reading again (the
    // scene buttons that level 0 would turn off come back) and the window says why.
    void failedClickAfterUnplug()
    {
        CE2eApp app(m_x);
        QVERIFY(app.isValid());
        QVERIFY(app.writeLocalAppXml(m_server.url("/app.xml")));
        // Video at level 2, so the scene tiles are on.
        QVERIFY(app.writeDevices(R"({"devices": [{"serialNum": "TSR4K2C0017A3", "name": "Tessaro 4K UVC Camera",
            "vid": "0x2f8c", "pid": "0x0a21", "version": "V1.07", "levels": [2, 1, 0, 0, 0, 1, 1, 0, 2]}]})"));
        app.start();
        QVERIFY(app.waitForProbe());
        QVERIFY(app.waitForLine("Task finish(type: '1', ret: '1')!"));
        E2E_VERIFY(app.probe().find("btnSkyLevel1").value("enabled").toBool());
        QVERIFY(app.setPlugged(SerialA, false));
        QVERIFY(app.waitForSimCall(app.simCalls().size(), "setDevice", SIM_ERR_NO_DEVICE, SerialA));

        QVERIFY(app.clickWidget("btnVideoLevel0"));
        QVERIFY(app.waitForLine("[setOSDModeLevel]Fail to set uvc device!"));
        E2E_COMPARE(app.probe().find("lblMessage").value("text").toString(),
                    QStringLiteral("The device did not take the change; the page shows what the device has."));
        E2E_VERIFY(app.probe().find("btnSkyLevel1").value("enabled").toBool());
        QVERIFY(!app.probe().find("CDialogMsgView").value("visible").toBool());
        app.screenshot("failed-click");
    }

    // No device at all: the preset buttons only say so, with no chooser and no firmware notice.
    void presetButtonsWithoutDevice()
    {
        CE2eApp app(m_x);
        QVERIFY(app.isValid());
        QVERIFY(app.writeLocalAppXml(m_server.url("/app.xml")));
        QVERIFY(app.writeDevices(R"({"devices": []})"));
        app.start();
        QVERIFY(app.waitForProbe());
        // The start-up message of the empty list.
        QVERIFY(app.clickWidget("CDialogMsgView/btnOk"));
        E2E_VERIFY(!app.probe().find("CDialogMsgView").value("visible").toBool());
        QVERIFY(app.chooseTab("tvwMain", 1));
        for (const char* button : {"btnSave", "btnLoad"}) {
            QVERIFY(app.clickWidget(button));
            E2E_COMPARE(app.probe().find("lblMessage").value("text").toString(), QStringLiteral("There is no devices!"));
            QTest::qWait(700); // longer than a detect interval: no reading may start meanwhile
            QVERIFY(!app.probe().find("CDlgView").value("visible").toBool());
            QVERIFY(!app.probe().find("CDialogMsgView").value("visible").toBool());
        }
        QCOMPARE(app.countLines("Fail to"), 0);
    }
};

QTEST_GUILESS_MAIN(TestUnplug)
#include "tst_unplug.moc"

// Devices plugged in and pulled out while the program runs: the device list follows within moments,
// the chosen device stays chosen while it is there, and when it goes the window says so (no
// dialog), it is not read, and reading resumes when it comes back or another one is chosen.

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
    static QString comboText(CE2eApp& app)
    {
        return app.probe().find("cbxDevices").value("currentText").toString();
    }
    static QStringList comboItems(CE2eApp& app)
    {
        QStringList items;
        for (const QJsonValue& item : app.probe().find("cbxDevices").value("items").toArray())
            items << item.toString();
        return items;
    }
    static QString notice(CE2eApp& app) { return app.probe().find("lblMessage").value("text").toString(); }
    // Library calls after the first `from` that select the device.
    static int selections(CE2eApp& app, int from, const QString& serial)
    {
        const QList<QJsonObject> calls = app.simCalls();
        int n = 0;
        for (int i = from; i < calls.size(); ++i) {
            const QJsonObject& call = calls.at(i);
            n += call.value("name").toString() == "setDevice" &&
                 call.value("args").toArray().at(0).toString() == serial;
        }
        return n;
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
        // B is not plugged in yet when the program starts.
        QVERIFY(app.setPlugged(SerialB, false));
        app.start();
        const qint64 pid = app.waitForProbe();
        QVERIFY(pid);
        QVERIFY(app.waitForLine("Task finish(type: '1', ret: '1')!"));
        E2E_VERIFY(comboEnabled(app));
        QCOMPARE(comboItems(app), QStringList{NameA});
        int seen = app.waitForSimCall(0, "AT_Get_OSD_Mode", 0);
        QVERIFY(seen);

        // B plugged in: listed, and A stays the chosen device and is read.
        QVERIFY(app.setPlugged(SerialB, true));
        E2E_COMPARE(comboItems(app), (QStringList{NameA, NameB}));
        QCOMPARE(comboText(app), NameA);
        seen = app.waitForSimCall(app.simCalls().size(), "setDevice", 0, SerialA);
        QVERIFY(app.waitForSimCall(seen, "AT_Get_OSD_Mode", 0));
        app.screenshot("b-plugged");

        // A pulled out: it leaves the list, the window says so, and it is no longer read.
        QVERIFY(app.setPlugged(SerialA, false));
        E2E_COMPARE(comboItems(app), QStringList{NameB});
        QCOMPARE(comboText(app), QString());
        QCOMPARE(notice(app), QString("Device unplugged"));
        QCOMPARE(app.probe().find("cbxDevices").value("placeholderText").toString(), NameA);
        E2E_VERIFY(comboEnabled(app));
        const int gone = app.simCalls().size();
        // Two presence checks later (about a second, many detect intervals) nothing has tried A.
        seen = app.waitForSimCall(app.waitForSimCall(gone, "deviceCount", 0), "deviceCount", 0);
        QVERIFY(seen);
        QCOMPARE(selections(app, gone, SerialA), 0);
        app.screenshot("a-unplugged");
        // The window still answers the user.
        QVERIFY(app.chooseTab("tvwMain", 3));
        QVERIFY(app.chooseTab("tvwMain", 0));

        // The user picks B, which is read; the notice goes.
        QVERIFY(app.chooseComboItem("cbxDevices", NameB));
        seen = app.waitForSimCall(seen, "setDevice", 0, SerialB);
        QVERIFY(seen);
        QVERIFY(app.waitForSimCall(seen, "AT_Get_OSD_Mode", 0));
        E2E_VERIFY(comboEnabled(app));
        QCOMPARE(comboText(app), NameB);
        E2E_COMPARE(notice(app), QString());

        // A back: listed again, and B stays chosen.
        QVERIFY(app.setPlugged(SerialA, true));
        E2E_COMPARE(comboItems(app), (QStringList{NameA, NameB}));
        QCOMPARE(comboText(app), NameB);

        // B, the chosen one, pulled out and put back: reading resumes without the user.
        QVERIFY(app.setPlugged(SerialB, false));
        E2E_COMPARE(comboItems(app), QStringList{NameA});
        QCOMPARE(notice(app), QString("Device unplugged"));
        QVERIFY(app.setPlugged(SerialB, true));
        E2E_COMPARE(comboItems(app), (QStringList{NameA, NameB}));
        QCOMPARE(comboText(app), NameB);
        QCOMPARE(notice(app), QString());
        seen = app.waitForSimCall(app.simCalls().size(), "setDevice", 0, SerialB);
        QVERIFY(app.waitForSimCall(seen, "AT_Get_OSD_Mode", 0));

        // Everything pulled out: an empty list and a line in the window, no dialog.
        QVERIFY(app.setPlugged(SerialA, false));
        QVERIFY(app.setPlugged(SerialB, false));
        E2E_COMPARE(comboItems(app), QStringList());
        QCOMPARE(notice(app), QString("No device connected"));
        for (const QJsonObject& window : app.probe().windows())
            QVERIFY2(!(window.value("visible").toBool() && window.value("modal").toBool()),
                     qPrintable(window.value("class").toString()));
        app.screenshot("none");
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

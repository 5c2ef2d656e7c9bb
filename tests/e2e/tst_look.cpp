// What a user sees and does with the window itself: the border resizes over the content with
// the matching cursor, the idle preview says how to start one, Tab starts at the device list and
// shows where it is, the slider column stays put between scenes, and the maximise button shows
// the restore glyph while the window is maximised.

#include "tests/testkit/e2eapp.h"
#include "tests/testkit/xserver.h"

#include <QJsonArray>
#include <QtTest>

namespace {

bool hasClass(const QJsonObject& widget, const QString& name)
{
    return widget.value("classes").toArray().contains(name);
}

} // namespace

class TestLook : public QObject
{
    Q_OBJECT

private:
    CXServer m_x;
    std::unique_ptr<CE2eApp> m_app;

    CE2eApp& app() { return *m_app; }
    QRect window() { return CProbeClient::rectOf(app().probe().find("CWindow")); }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_x.start(), qPrintable(m_x.errorString()));
        m_app = std::make_unique<CE2eApp>(m_x);
        QVERIFY(m_app->isValid());
        app().start();
        QVERIFY(app().waitForProbe());
        QVERIFY(app().waitForLine("Task finish(type: '1'"));
        // The device list is usable once the start-up has listed the devices.
        E2E_VERIFY(app().probe().find("cbxDevices").value("enabled").toBool());
    }

    void cleanupTestCase() { m_app.reset(); }

    // From 3 px inside the right edge, over the content: the resize cursor, and a drag widens it.
    void resizeFromInsideTheEdge_data()
    {
        QTest::addColumn<int>("edge"); // 0 right, 1 bottom, 2 bottom right corner
        QTest::addColumn<int>("cursor");
        QTest::newRow("right") << 0 << int(Qt::SizeHorCursor);
        QTest::newRow("bottom") << 1 << int(Qt::SizeVerCursor);
        QTest::newRow("bottom right") << 2 << int(Qt::SizeFDiagCursor);
    }

    void resizeFromInsideTheEdge()
    {
        QFETCH(int, edge);
        QFETCH(int, cursor);
        const QRect before = window();
        QVERIFY(before.isValid());
        const QPoint at(edge == 1 ? before.center().x() : before.right() - 3,
                        edge == 0 ? before.center().y() : before.bottom() - 3);
        QVERIFY(app().input().move(at));
        E2E_COMPARE(app().probe().find("CWindow").value("cursor").toInt(), cursor);
        const QPoint by(edge == 1 ? 0 : 60, edge == 0 ? 0 : 40);
        QVERIFY(app().input().drag(at, at + by));
        E2E_COMPARE(window().size(), before.size() + QSize(by.x(), by.y()));
        QCOMPARE(window().topLeft(), before.topLeft());
        app().screenshot(QStringLiteral("resized-%1").arg(edge));
    }

    void idlePreviewCaption()
    {
        const QJsonObject caption = app().waitForWidget("CContentView/lblPreviewIdle");
        QCOMPARE(
            caption.value("text").toString(),
            QString(
                "No camera preview is running. Choose your device below and press Activate to start it."));
        // Under the faint camera, in the preview area above the device row.
        QVERIFY(CProbeClient::rectOf(caption).bottom() <
                CProbeClient::rectOf(app().probe().find("cbxDevices")).top());
    }

    // The keyboard starts at the device list and goes on in reading order; focus shows.
    void tabStartsAtDeviceList()
    {
        QVERIFY(app().chooseTab("tvwMain", 1));
        // Clicking an inert place activates the window without moving the focus anywhere.
        QVERIFY(app().input().click(CProbeClient::rectOf(app().probe().find("lblPreviewIdle")).center()));
        E2E_VERIFY(app().probe().find("CWindow").value("active").toBool());
        E2E_VERIFY(app().probe().find("cbxDevices").value("focus").toBool());
        const QStringList order{"qt_tabwidget_tabbar",
                                "btnOverAll",
                                "btnSky",
                                "btnBuilding",
                                "btnTree",
                                "btnFace",
                                "sliderEnhance",
                                "sliderContrast",
                                "sliderStrength",
                                "btnSave",
                                "btnLoad",
                                "btnDelete",
                                "btnReset",
                                "cbxDevices"};
        for (const QString& name : order) {
            QVERIFY(app().input().key("Tab"));
            E2E_VERIFY(app().probe().find(name).value("focus").toBool());
        }
        app().screenshot("focus");
    }

    void sliderColumnStaysPut()
    {
        QVERIFY(app().chooseTab("tvwMain", 1));
        QMap<int, QStringList> lefts;
        for (const char* scene : {"Sky", "Building", "Tree", "Face", "OverAll"}) {
            QVERIFY(app().clickWidget(QStringLiteral("btn%1").arg(scene)));
            const QString page = QStringLiteral("C%1View").arg(scene);
            const QJsonObject slider = app().waitForWidget(page + "/sliderContrast");
            lefts[slider.value("x").toInt()] << scene;
        }
        QVERIFY2(lefts.size() == 1, qPrintable(QString::number(lefts.size()) + " columns"));
    }

    void maximiseShowsRestoreGlyph()
    {
        const QString max = QStringLiteral(".btn-title-max");
        QVERIFY(!hasClass(app().probe().find(max), "btn-title-restore"));
        QVERIFY(app().clickWidget(max));
        E2E_VERIFY(hasClass(app().probe().find(max), "btn-title-restore"));
        app().screenshot("maximised");
        QVERIFY(app().clickWidget(max));
        E2E_VERIFY(!hasClass(app().probe().find(max), "btn-title-restore"));
    }
};

QTEST_GUILESS_MAIN(TestLook)
#include "tst_look.moc"

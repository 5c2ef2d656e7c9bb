// The Setting page: the language list and the saved language, the versions and the Update button,
// the status codes, the progress bar and the two intents it reports.

#include "app/controller.h"
#include "tests/testkit/pagefixture.h"
#include "ui/kit/button.h"
#include "ui/kit/combobox.h"
#include "ui/kit/label.h"
#include "ui/kit/progressbar.h"
#include "ui/views/settingview.h"

#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <limits>
#include <memory>

namespace {

const QString Language = "<Language>Sprache</Language><Application>Programm</Application>"
                         "<Currtent_Version>Jetzt</Currtent_Version><New_Version>Neu</New_Version>"
                         "<Update>Aktualisieren</Update><Updating>Läuft</Updating>";

template <class T> T* child(QWidget& page, const char* name)
{
    return page.findChild<T*>(name);
}

AArray versions(const QString& local, const QString& server)
{
    AArray tree;
    if (local != "<none>")
        tree["local"] = local;
    if (server != "<none>")
        tree["server"] = server;
    return tree;
}

} // namespace

class TestSettingView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void startState();
    void versions_data();
    void versions();
    void status_data();
    void status();
    void progress_data();
    void progress();
    void languages();
    void syncLanguage_data();
    void syncLanguage();
    void intents();
    void retranslate();

private:
    std::unique_ptr<CPageFixture> m_fixture;
};

void TestSettingView::initTestCase()
{
    m_fixture = std::make_unique<CPageFixture>(Language);
    QVERIFY(m_fixture->isValid());
}

void TestSettingView::cleanupTestCase()
{
    m_fixture.reset();
}

void TestSettingView::startState()
{
    CSettingView page(CController::instance());
    QVERIFY(child<CButton>(page, "btnStatusOK")->isHidden());
    QVERIFY(child<CButton>(page, "btnStatusFail")->isHidden());
    QVERIFY(child<CProgressBar>(page, "pbr")->isHidden());
    QCOMPARE(child<CProgressBar>(page, "pbr")->maximum(), 100);
    QCOMPARE(child<CButton>(page, "btnStatusOK")->size(), QSize(20, 20));
    QCOMPARE(child<CButton>(page, "btnStatusOK")->classes(), QString("btn-icon btn-status-success"));
    QCOMPARE(child<CButton>(page, "btnStatusFail")->classes(), QString("btn-icon btn-status-fail"));
    QCOMPARE(child<CLabel>(page, "lblAppCurVerNo")->text(), QString("1.0.0"));
    QVERIFY(child<CButton>(page, "btnUpdate")->isEnabled());
}

void TestSettingView::versions_data()
{
    QTest::addColumn<QString>("local");
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("update");

    QTest::newRow("1.9.9 < 1.10.0") << "1.9.9"
                                    << "1.10.0" << true;
    QTest::newRow("1.10.0 < 2.0") << "1.10.0"
                                  << "2.0" << true;
    QTest::newRow("2.0 > 1.10.0") << "2.0"
                                  << "1.10.0" << false;
    QTest::newRow("equal") << "1.2.3"
                           << "1.2.3" << false;
    QTest::newRow("trailing zeros are equal") << "1.2"
                                              << "1.2.0" << false;
    QTest::newRow("a longer newer version") << "1.2"
                                            << "1.2.0.1" << true;
    QTest::newRow("many parts") << "1.2.3.4.5.6"
                                << "1.2.3.4.5.7" << true;
    QTest::newRow("blanks around") << " 1.0.0 "
                                   << "1.0.1\n"
                                   << true;
    QTest::newRow("current no version") << "abc"
                                        << "1.0.0" << true;
    QTest::newRow("new no version") << "1.0.0"
                                    << "abc" << false;
    QTest::newRow("text behind the numbers") << "1.2beta"
                                             << "1.0" << true;
    QTest::newRow("negative is no version") << "-1.0"
                                            << "1.0.0" << true;
    QTest::newRow("both no version") << "x"
                                     << "y" << false;
    QTest::newRow("local missing") << "<none>"
                                   << "0.1" << true;
    QTest::newRow("server missing") << "1.0.0"
                                    << "<none>" << false;
}

void TestSettingView::versions()
{
    QFETCH(QString, local);
    QFETCH(QString, server);
    QFETCH(bool, update);

    CSettingView page(CController::instance());
    AArray tree = ::versions(local, server);
    page.setAppVersions(tree);
    QCOMPARE(child<CLabel>(page, "lblAppCurVerNo")->text(), local == "<none>" ? QString() : local);
    QCOMPARE(child<CLabel>(page, "lblAppNewVerNo")->text(), server == "<none>" ? QString() : server);
    QCOMPARE(child<CButton>(page, "btnUpdate")->isEnabled(), update);
}

void TestSettingView::status_data()
{
    QTest::addColumn<QList<int>>("codes");
    QTest::addColumn<bool>("failShown");
    QTest::addColumn<bool>("okShown");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");

    // From an idle page whose Update is offered.
    QTest::newRow("updating") << QList<int>{16} << false << false << "Läuft" << false;
    QTest::newRow("failed") << QList<int>{16, 32} << true << false << "Aktualisieren" << true;
    QTest::newRow("succeeded") << QList<int>{16, 64} << false << true << "Aktualisieren" << false;
    QTest::newRow("retry after a failure") << QList<int>{16, 32, 16} << false << false << "Läuft" << false;
    QTest::newRow("failure then success") << QList<int>{32, 64} << true << true << "Aktualisieren" << true;
    QTest::newRow("unknown codes") << QList<int>{0, 17, 128, -16} << false << false << "Update" << true;
}

void TestSettingView::status()
{
    QFETCH(QList<int>, codes);
    QFETCH(bool, failShown);
    QFETCH(bool, okShown);
    QFETCH(QString, text);
    QFETCH(bool, enabled);

    CSettingView page(CController::instance());
    AArray tree = ::versions("1.0.0", "1.1.0");
    page.setAppVersions(tree);
    for (int code : codes)
        page.setUpdateStatus(code);
    QCOMPARE(!child<CButton>(page, "btnStatusFail")->isHidden(), failShown);
    QCOMPARE(!child<CButton>(page, "btnStatusOK")->isHidden(), okShown);
    QCOMPARE(child<CButton>(page, "btnUpdate")->text(), text);
    QCOMPARE(child<CButton>(page, "btnUpdate")->isEnabled(), enabled);
}

void TestSettingView::progress_data()
{
    QTest::addColumn<double>("percent");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("classes");

    QTest::newRow("start") << 0.0 << 0 << "pro";
    QTest::newRow("99.6 truncates") << 99.6 << 99 << "pro";
    QTest::newRow("100") << 100.0 << 100 << "pro pro-success";
    QTest::newRow("nearly 100") << 100.0 - 1e-13 << 99 << "pro pro-success";
    QTest::newRow("above the range") << 150.0 << 100 << "pro pro-success";
    QTest::newRow("below the range") << -3.0 << 0 << "pro";
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << 100 << "pro pro-success";
    QTest::newRow("not a number") << std::nan("") << 0 << "pro";
}

void TestSettingView::progress()
{
    QFETCH(double, percent);
    QFETCH(int, value);
    QFETCH(QString, classes);

    CSettingView page(CController::instance());
    auto* bar = child<CProgressBar>(page, "pbr");
    page.setUpdateProgress(100);
    page.setUpdateProgress(percent);
    QVERIFY(!bar->isHidden());
    QCOMPARE(bar->value(), value);
    QCOMPARE(bar->classes(), classes);
    // A class that was dropped keeps its property, switched off.
    QCOMPARE(bar->property("pro-success").toBool(), classes.contains("pro-success"));
}

void TestSettingView::languages()
{
    CSettingView page(CController::instance());
    QSignalSpy changes(&page, &CSettingView::languageChange);
    AArray names;
    names.append("Chinese").append("English");
    page.setLanguages(names);
    auto* combo = child<CComboBox>(page, "cbxLanguage");
    QCOMPARE(combo->items(), QString("Chinese;English"));
    QCOMPARE(combo->currentText(), QString("Chinese"));
    // Filling the empty list selects its first item before anyone listens.
    QCOMPARE(changes.count(), 0);
    combo->setCurrentIndex(1);
    QCOMPARE(changes.count(), 1);
    QCOMPARE(changes.at(0).at(0).toString(), QString("English"));
    // More names go behind the present ones; a choice is still reported once.
    AArray more;
    more.append("German");
    page.setLanguages(more);
    QCOMPARE(combo->items(), QString("Chinese;English;German"));
    combo->setCurrentIndex(2);
    QCOMPARE(changes.count(), 2);
}

void TestSettingView::syncLanguage_data()
{
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<int>("changes");

    QTest::newRow("saved in another case") << "english"
                                           << "English" << 1;
    QTest::newRow("saved is the first") << "Chinese"
                                        << "Chinese" << 0;
    QTest::newRow("saved is unknown") << "Klingon"
                                      << "Chinese" << 0;
    QTest::newRow("nothing saved: English") << "<none>"
                                            << "English" << 1;
}

void TestSettingView::syncLanguage()
{
    QFETCH(QString, saved);
    QFETCH(QString, selected);
    QFETCH(int, changes);

    CController* controller = CController::instance();
    controller->setValue("Global", "language", saved == "<none>" ? QString() : saved);
    CSettingView page(CController::instance());
    AArray names;
    names.append("Chinese").append("English");
    page.setLanguages(names);
    QSignalSpy spy(&page, &CSettingView::languageChange);
    page.syncLanguage(true);
    QCOMPARE(child<CComboBox>(page, "cbxLanguage")->currentText(), selected);
    QCOMPARE(spy.count(), changes);
    // The default is stored on first read.
    QCOMPARE(controller->getValue("Global", "language", "none"), saved == "<none>" ? "English" : saved);

    child<CComboBox>(page, "cbxLanguage")->setCurrentIndex(0);
    page.syncLanguage(false);
    QCOMPARE(controller->getValue("Global", "language", "none"), QString("Chinese"));
    controller->setValue("Global", "language", "English");
}

void TestSettingView::intents()
{
    CSettingView page(CController::instance());
    QSignalSpy updates(&page, &CSettingView::btnUpdateAppClick);
    QTest::mouseClick(child<CButton>(page, "btnUpdate"), Qt::LeftButton);
    QCOMPARE(updates.count(), 1);
    AArray tree = ::versions("2.0", "2.0");
    page.setAppVersions(tree);
    QTest::mouseClick(child<CButton>(page, "btnUpdate"), Qt::LeftButton);
    QCOMPARE(updates.count(), 1);
}

void TestSettingView::retranslate()
{
    CSettingView page(CController::instance());
    page.setUpdateStatus(UPDATE_STATUS_UPDATING);
    page.retranslate();
    QCOMPARE(child<CLabel>(page, "lblLanguage")->text(), QString("Sprache"));
    QCOMPARE(child<CLabel>(page, "lblApplication")->text(), QString("Programm"));
    QCOMPARE(child<CLabel>(page, "lblAppCurVersion")->text(), QString("Jetzt"));
    QCOMPARE(child<CLabel>(page, "lblAppNewVersion")->text(), QString("Neu"));
    // Whatever the update's state.
    QCOMPARE(child<CButton>(page, "btnUpdate")->text(), QString("Aktualisieren"));
}

QTEST_MAIN(TestSettingView)
#include "tst_settingview.moc"

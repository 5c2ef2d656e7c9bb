// The Setting page: the language list and the saved language, the versions and the Update button,
// the status codes, a failure's reason and look, an unknown server version, the progress bar
// and the two intents it reports.

#include "app/controller.h"
#include "tests/testkit/pagefixture.h"
#include "tests/testkit/testappfolder.h"
#include "tests/testkit/testfiles.h"
#include "ui/kit/button.h"
#include "ui/kit/combobox.h"
#include "ui/kit/label.h"
#include "ui/kit/progressbar.h"
#include "ui/views/settingview.h"

#include <QApplication>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <limits>
#include <memory>

namespace {

// The German texts differ from the page's built-in English ones, so a test can tell whether a text
// came from here. Update_Unpack_Failed and Update_Check_Failed must stay out: failureReason and
// serverError use them as keys the language lacks. Currtent_Version is spelt as the page looks it
// up.
const QString Language = "<Language>Sprache</Language><Application>Programm</Application>"
                         "<Currtent_Version>Jetzt</Currtent_Version><New_Version>Neu</New_Version>"
                         "<Update>Aktualisieren</Update><Updating>Läuft</Updating>"
                         "<Update_Failed>Fehlgeschlagen</Update_Failed>"
                         "<Update_Signature_Invalid>Signatur ungültig</Update_Signature_Invalid>"
                         "<Update_Server_Unreachable>Server fort</Update_Server_Unreachable>";

// The type is part of the search: a child with the right name but another class gives null, just
// like a missing one. Callers use the result directly, so name and type must both fit.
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

// There is no init here, so the controller's saved language and the application's style sheet live
// on from test to test. A test that changes one of them puts a fixed or previous value back, while
// the pages themselves are built anew in each test.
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
    void failureReason_data();
    void failureReason();
    void failedBar();
    void reasonOnTheVersionLine_data();
    void reasonOnTheVersionLine();
    void serverError();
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
    // The fixture must exist before any page is built, since the pages take their services from
    // the controller and their translated texts from the language given here.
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
    // The page is not shown in this test, so isVisible would be false for every child. isHidden
    // tells whether the child itself was hidden, and works without a window.
    QVERIFY(child<CButton>(page, "btnStatusOK")->isHidden());
    QVERIFY(child<CButton>(page, "btnStatusFail")->isHidden());
    QVERIFY(child<CProgressBar>(page, "pbr")->isHidden());
    QCOMPARE(child<CProgressBar>(page, "pbr")->maximum(), 100);
    QCOMPARE(child<CButton>(page, "btnStatusOK")->size(), QSize(20, 20));
    QCOMPARE(child<CButton>(page, "btnStatusOK")->classes(), QString("btn-icon btn-status-success"));
    QCOMPARE(child<CButton>(page, "btnStatusFail")->classes(), QString("btn-icon btn-status-fail"));
    // No versions have been set yet: the page finds the current one by itself, and Update can be
    // clicked until setAppVersions decides otherwise. The intents test relies on that.
    QCOMPARE(child<CLabel>(page, "lblAppCurVerNo")->text(), QString("1.0.0"));
    QVERIFY(child<CButton>(page, "btnUpdate")->isEnabled());
}

void TestSettingView::versions_data()
{
    QTest::addColumn<QString>("local");
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("update");

    // Parts compare as numbers. As text "1.10.0" would sort before "1.9.9" and the update would be
    // missed.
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
    // Blanks and line ends are ignored in the comparison only; the labels still show the text as
    // it was given.
    QTest::newRow("blanks around") << " 1.0.0 "
                                   << "1.0.1\n"
                                   << true;
    // A current version that cannot be read counts as older than any readable one, so the user can
    // get back to a proper version. The other way round, an unreadable version on offer is not
    // offered.
    QTest::newRow("current no version") << "abc"
                                        << "1.0.0" << true;
    QTest::newRow("new no version") << "1.0.0"
                                    << "abc" << false;
    // A suffix marks a pre-release, as the download worker sees it too.
    QTest::newRow("1.2beta is newer than 1.0") << "1.2beta"
                                               << "1.0" << false;
    // A pre-release ranks below the release with the same numbers, so 1.0 replaces 1.0-rc1. The
    // numbers come first, though: 1.1beta still beats 1.0.
    QTest::newRow("1.0 over 1.0-rc1") << "1.0-rc1"
                                      << "1.0" << true;
    QTest::newRow("1.1beta over 1.0") << "1.0"
                                      << "1.1beta" << true;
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
    // The leading :: is needed because the test method of the same name hides the helper inside
    // the class.
    AArray tree = ::versions(local, server);
    page.setAppVersions(tree);
    // A missing key must clear the label, which showed the page's own version before the call.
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
    // The rows together give the button's rule: 16 disables it, 32 enables it, and 64 leaves it as
    // it was. Success after 16 therefore ends disabled, but success straight after a failure ends
    // enabled.
    QTest::newRow("failed") << QList<int>{16, 32} << true << false << "Aktualisieren" << true;
    QTest::newRow("succeeded") << QList<int>{16, 64} << false << true << "Aktualisieren" << false;
    QTest::newRow("retry after a failure") << QList<int>{16, 32, 16} << false << false << "Läuft" << false;
    // Never both icons: the later status wins.
    QTest::newRow("failure then success") << QList<int>{32, 64} << false << true << "Aktualisieren" << true;
    QTest::newRow("success then failure")
        << QList<int>{16, 64, 32} << true << false << "Aktualisieren" << true;
    // Codes are compared as whole values, not as bits: 17 and -16 both have the bit of 16 set and
    // still must do nothing. "Update" is the constructor's text, which shows that the caption was
    // not touched either.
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
    // 1.1.0 is newer than 1.0.0, so each row starts with Update enabled and a disabled button at
    // the end comes from the codes.
    AArray tree = ::versions("1.0.0", "1.1.0");
    page.setAppVersions(tree);
    for (int code : codes)
        page.setUpdateStatus(code);
    QCOMPARE(!child<CButton>(page, "btnStatusFail")->isHidden(), failShown);
    QCOMPARE(!child<CButton>(page, "btnStatusOK")->isHidden(), okShown);
    QCOMPARE(child<CButton>(page, "btnUpdate")->text(), text);
    QCOMPARE(child<CButton>(page, "btnUpdate")->isEnabled(), enabled);
}

void TestSettingView::failureReason_data()
{
    // Steps: "16", "32", "64" a status; "reason:<key>|<detail>" setUpdateFailure.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("shown"); // the reason's text; "<hidden>" when not shown
    QTest::addColumn<QString>("tip");

    // The part before the bar is the language key, the part after it the log line that becomes the
    // tooltip.
    const QString signature = "reason:Update_Signature_Invalid|Update package signature is invalid!";
    QTest::newRow("translated") << QStringList{"16", signature, "32"} << "Signatur ungültig"
                                << "Update package signature is invalid!";
    QTest::newRow("reason after the status") << QStringList{"16", "32", signature} << "Signatur ungültig"
                                             << "Update package signature is invalid!";
    // Without a translation the log line serves as the text too, so the user still sees a cause.
    QTest::newRow("a key the language lacks: the log line")
        << QStringList{"16", "reason:Update_Unpack_Failed|Fail to decopress 'a' to 'b'!", "32"}
        << "Fail to decopress 'a' to 'b'!"
        << "Fail to decopress 'a' to 'b'!";
    // With no reason set, the general text of Update_Failed is shown and the tooltip stays empty.
    QTest::newRow("no reason given") << QStringList{"16", "32"} << "Fehlgeschlagen"
                                     << "";
    // setUpdateFailure only stores the reason; it takes status 32 to show it. As the first two
    // rows prove, the two calls may come in either order.
    QTest::newRow("a reason alone shows nothing") << QStringList{"16", signature} << "<hidden>"
                                                  << "";
    QTest::newRow("a new attempt clears it") << QStringList{"16", signature, "32", "16"} << "<hidden>"
                                             << "";
    // Status 16 drops the stored reason, so a second failure without one must not repeat the
    // signature text.
    QTest::newRow("the next failure has its own")
        << QStringList{"16", signature, "32", "16", "32"} << "Fehlgeschlagen"
        << "";
    // The tip column has no effect in rows that end hidden, since the test compares it only for a
    // visible reason.
    QTest::newRow("success hides it") << QStringList{signature, "32", "64"} << "<hidden>"
                                      << "Update package signature is invalid!";
}

void TestSettingView::failureReason()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, shown);
    QFETCH(QString, tip);

    CSettingView page(CController::instance());
    AArray tree = ::versions("1.0.0", "1.1.0");
    page.setAppVersions(tree);
    for (const QString& step : steps) {
        if (step.startsWith("reason:")) {
            // mid(7) cuts off "reason:", which is seven characters long. A detail must not contain
            // a further bar, because only the first two parts are used.
            const QStringList parts = step.mid(7).split('|');
            page.setUpdateFailure(parts.at(0), parts.at(1));
        } else {
            page.setUpdateStatus(step.toInt());
        }
    }
    auto* reason = child<CLabel>(page, "lblUpdateReason");
    QCOMPARE(reason->isHidden() ? QString("<hidden>") : reason->text(), shown);
    if (!reason->isHidden()) {
        QCOMPARE(reason->toolTip(), tip);
        QCOMPARE(reason->classes(), QString("lbl-fail"));
        // The failure icon stands beside it.
        QVERIFY(!child<CButton>(page, "btnStatusFail")->isHidden());
        // A language change keeps it.
        page.retranslate();
        // The page has to build the text again from the stored key and detail, or a language
        // change would replace the cause with the general message.
        QCOMPARE(reason->text(), shown);
    }
}

// A failure after a full bar must not look like success; a new attempt starts the bar afresh.
void TestSettingView::failedBar()
{
    CSettingView page(CController::instance());
    auto* bar = child<CProgressBar>(page, "pbr");
    page.setUpdateStatus(UPDATE_STATUS_UPDATING);
    // At 100 the bar takes its success look although the update is not finished, which is why a
    // later failure has to take that look away.
    page.setUpdateProgress(100);
    QCOMPARE(bar->classes(), QString("pro pro-success"));
    page.setUpdateStatus(UPDATE_STATUS_FAILED);
    QCOMPARE(bar->classes(), QString("pro pro-failed"));
    // The look is also kept in a property named after the class, so both have to change together.
    QVERIFY(!bar->property("pro-success").toBool());
    QCOMPARE(bar->value(), 100);
    // Late progress of the failed attempt keeps the look.
    page.setUpdateProgress(100);
    QCOMPARE(bar->classes(), QString("pro pro-failed"));
    page.setUpdateStatus(UPDATE_STATUS_UPDATING);
    QCOMPARE(bar->classes(), QString("pro"));
    // Without the reset, the full bar of the failed attempt would stand there until the new
    // attempt's first progress.
    QCOMPARE(bar->value(), 0);
    QVERIFY(!bar->isHidden());
    // A failure before any progress leaves the bar hidden.
    CSettingView fresh(CController::instance());
    // No progress is reported here, and it is setUpdateProgress that brings the bar up, so an
    // early failure leaves no empty bar behind.
    fresh.setUpdateStatus(UPDATE_STATUS_UPDATING);
    fresh.setUpdateStatus(UPDATE_STATUS_FAILED);
    QVERIFY(child<CProgressBar>(fresh, "pbr")->isHidden());
}

void TestSettingView::reasonOnTheVersionLine_data()
{
    QTest::addColumn<bool>("bar");
    QTest::newRow("without the bar") << false;
    QTest::newRow("with the bar") << true;
}

// The reason lies in another grid than the icon; its text still stands on the line of "Current
// Version", and nothing else moves when it appears.
void TestSettingView::reasonOnTheVersionLine()
{
    QFETCH(bool, bar);
    // The shipped style sheet, whose font sizes the page is laid out for.
    const QString previous = qApp->styleSheet();
    qApp->setStyleSheet(
        QString::fromUtf8(CTestFiles::read(CTestAppFolder::builtAppDir() + "/Resources/css/dark.css")));
    // QVERIFY and QCOMPARE return from the function when they fail, so only a scope guard restores
    // the style sheet on every way out.
    const auto restore = qScopeGuard([&previous] { qApp->setStyleSheet(previous); });
    // A file that could not be read would leave the style sheet empty, and the positions would
    // then be measured with the wrong font sizes.
    QVERIFY(!qApp->styleSheet().isEmpty());
    CSettingView page(CController::instance());
    page.resize(712, 120); // as in the main window
    AArray tree = ::versions("1.0.0", "1.1.0");
    page.setAppVersions(tree);
    if (bar)
        page.setUpdateProgress(100);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    auto* update = child<CButton>(page, "btnUpdate");
    // Taken only once the window is exposed, when the layout has given the button its place; an
    // earlier rectangle would differ for reasons that have nothing to do with the reason label.
    const QRect before = update->geometry();
    page.setUpdateStatus(UPDATE_STATUS_FAILED);
    auto* reason = child<CLabel>(page, "lblUpdateReason");
    auto* line = child<CLabel>(page, "lblAppCurVersion");
    QTRY_VERIFY(reason->isVisible());
    // Gives twice the vertical centre, in page coordinates, so that widgets in different grids can
    // be compared. Doubling avoids halves: a top of 10 and a height of 15 give 35 for a centre at
    // 17.5.
    const auto centreOf = [&page](QWidget* w, const QRect& r) {
        return w->mapTo(&page, r.topLeft()).y() * 2 + r.height();
    };
    // The layout settles only after its events have run, so the check is repeated for a while. A
    // doubled difference of 2 allows one pixel. The reason is measured by its contents, without
    // margins.
    QTRY_VERIFY2(qAbs(centreOf(reason, reason->contentsRect()) - centreOf(line, line->rect())) <= 2,
                 qPrintable(QString("reason centre %1, version line centre %2 (doubled)")
                                .arg(centreOf(reason, reason->contentsRect()))
                                .arg(centreOf(line, line->rect()))));
    QCOMPARE(update->geometry(), before);
}

// An app.xml fetch that failed: the page says so where a failure's reason goes, shows no version
// on offer, never offers Update, and shows versions again once they are known.
void TestSettingView::serverError()
{
    CSettingView page(CController::instance());
    auto* offered = child<CLabel>(page, "lblAppNewVerNo");
    auto* reason = child<CLabel>(page, "lblUpdateReason");
    auto* update = child<CButton>(page, "btnUpdate");
    const QString detail = "[/w/app.xml]app http failed!errCode: 1";
    // The server text is present but empty. The error key is what turns this into a failed check,
    // with the detail as its log line.
    AArray failed = ::versions("1.0.0", "");
    failed["error"] = "Update_Server_Unreachable";
    failed["detail"] = detail;
    page.setAppVersions(failed);
    QCOMPARE(child<CLabel>(page, "lblAppCurVerNo")->text(), QString("1.0.0"));
    // An en dash marks the version as unknown, whereas a version that is merely missing leaves the
    // label empty, as the versions test shows.
    QCOMPARE(offered->text(), QString("\u2013"));
    QCOMPARE(offered->toolTip(), detail);
    QVERIFY(!reason->isHidden());
    QCOMPARE(reason->text(), QString("Server fort"));
    QCOMPARE(reason->toolTip(), detail);
    // The icon belongs to a failed update attempt. A failed check shows its reason without it.
    QVERIFY(child<CButton>(page, "btnStatusFail")->isHidden());
    QVERIFY(!update->isEnabled());
    page.retranslate();
    QCOMPARE(reason->text(), QString("Server fort"));
    // Working out the button's state again must not forget the error and enable Update.
    page.updateVersionState();
    QVERIFY(!update->isEnabled());
    // A key the language lacks shows the log line.
    failed["error"] = "Update_Check_Failed";
    page.setAppVersions(failed);
    QCOMPARE(reason->text(), detail);
    QVERIFY(!update->isEnabled());

    // This tree has no error key, and that alone must clear the dash's tooltip, hide the reason
    // and allow the update again.
    AArray known = ::versions("1.0.0", "1.1.0");
    page.setAppVersions(known);
    QCOMPARE(offered->text(), QString("1.1.0"));
    QCOMPARE(offered->toolTip(), QString());
    QVERIFY(reason->isHidden());
    QVERIFY(update->isEnabled());
}

void TestSettingView::progress_data()
{
    QTest::addColumn<double>("percent");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("classes");

    QTest::newRow("start") << 0.0 << 0 << "pro";
    // The value is cut, not rounded, so the bar does not read 100 before the work is complete.
    QTest::newRow("99.6 truncates") << 99.6 << 99 << "pro";
    QTest::newRow("100") << 100.0 << 100 << "pro pro-success";
    // The completion check allows a small tolerance that the shown value does not: 100 - 1e-13 is
    // cut to 99 but already has the success look.
    QTest::newRow("nearly 100") << 100.0 - 1e-13 << 99 << "pro pro-success";
    QTest::newRow("above the range") << 150.0 << 100 << "pro pro-success";
    QTest::newRow("below the range") << -3.0 << 0 << "pro";
    // Converting infinity or not-a-number to int is undefined in C++, so the page has to bring
    // both into the range first: infinity ends at 100 and not-a-number at 0.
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
    // Starting from a full bar makes the rows below 100 prove that the success look is taken away
    // again, not merely that it was never set.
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
    // The spy listens before the list is filled, so a signal caused by filling it would be
    // counted.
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
    // One more choice gives one more signal. If the second setLanguages had connected the box
    // again, the count would be 3.
    QCOMPARE(changes.count(), 2);
}

void TestSettingView::syncLanguage_data()
{
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<int>("changes");

    // The box starts on its first item, Chinese, so a signal is expected only where the saved
    // language moves the selection. Names match regardless of case.
    QTest::newRow("saved in another case") << "english"
                                           << "English" << 1;
    QTest::newRow("saved is the first") << "Chinese"
                                        << "Chinese" << 0;
    // An unknown name leaves both the selection and the saved value alone: the test still reads
    // Klingon afterwards.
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
    // The spy is made after the list is filled, so it counts only what syncLanguage causes.
    QSignalSpy spy(&page, &CSettingView::languageChange);
    page.syncLanguage(true);
    QCOMPARE(child<CComboBox>(page, "cbxLanguage")->currentText(), selected);
    QCOMPARE(spy.count(), changes);
    // The default is stored on first read.
    QCOMPARE(controller->getValue("Global", "language", "none"), saved == "<none>" ? "English" : saved);

    // With true the saved language sets the box; with false the box sets the saved language. In
    // the Klingon row the box already stands on Chinese, so no change is signalled and only
    // syncLanguage(false) can replace the stored name.
    child<CComboBox>(page, "cbxLanguage")->setCurrentIndex(0);
    page.syncLanguage(false);
    QCOMPARE(controller->getValue("Global", "language", "none"), QString("Chinese"));
    // The controller outlives this test, so the saved language goes back to a known one for the
    // pages built later.
    controller->setValue("Global", "language", "English");
}

void TestSettingView::intents()
{
    CSettingView page(CController::instance());
    QSignalSpy updates(&page, &CSettingView::btnUpdateAppClick);
    QTest::mouseClick(child<CButton>(page, "btnUpdate"), Qt::LeftButton);
    QCOMPARE(updates.count(), 1);
    // Equal versions disable the button. A disabled widget ignores the click, so the count has to
    // stay at 1.
    AArray tree = ::versions("2.0", "2.0");
    page.setAppVersions(tree);
    QTest::mouseClick(child<CButton>(page, "btnUpdate"), Qt::LeftButton);
    QCOMPARE(updates.count(), 1);
}

void TestSettingView::retranslate()
{
    CSettingView page(CController::instance());
    // This status changes the button's caption to "Läuft". Retranslating then puts the plain
    // caption back even though the update is still running.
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

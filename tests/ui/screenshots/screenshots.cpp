// Builds the main window with its content view and each dialog and saves screenshots of the
// screen, for a person to judge the look. Run it through tools/screenshots under Xvfb; it is
// not a test.

#include "app/controller.h"
#include "tests/testkit/modaldialog.h"
#include "tests/testkit/uifixture.h"
#include "ui/kit/button.h"
#include "ui/kit/tabview.h"
#include "ui/kit/titlebar.h"
#include "ui/kit/window.h"
#include "ui/views/contentview.h"
#include "ui/views/dialogmsgview.h"
#include "ui/views/dlgview.h"
#include "ui/views/featuredlgview.h"
#include "ui/views/mainview.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPixmap>
#include <QScreen>
#include <QTextStream>
#include <QThread>

namespace {

// The output folder, set by main() before the first shot. shoot() reads it here, so the dialog
// callbacks need to carry nothing but a name.
QString s_out;

// Keeps the event loop turning for at least 300 ms, so layouts, paints and timers set off by the
// last change have run before the screen is grabbed. A single processEvents() call could return
// before a repaint it caused has reached the screen.
void settle()
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 300) {
        // Handles events for up to 20 ms per round; the sleep after it keeps the loop from
        // spinning when the queue is empty.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

// The whole screen, as `import -window root` would take it.
void shoot(const QString& name)
{
    settle();
    const QString path = QStringLiteral("%1/%2.png").arg(s_out, name);
    QGuiApplication::primaryScreen()->grabWindow(0).save(path);
    QTextStream(stdout) << path << '\n';
}

// The configuration a preset dialog is opened with. The third preset stays false:
// presets(CDlgView::TypeLoad, true, true) sets Customize1 and Customize2 and leaves Customize3
// unset.
AArray presets(int type, bool first, bool second)
{
    AArray cfg;
    cfg["type"] = type;
    cfg["Customize1"] = first;
    cfg["Customize2"] = second;
    cfg["Customize3"] = false;
    return cfg;
}

// Opens a preset dialog, clicks the named buttons, takes the shot and closes it. The callback has
// to be registered before showDialog(), because it is what works the dialog and closes it once it
// is open.
void chooser(const QString& name, const QString& okText, const AArray& cfg, const QStringList& clicks,
             QWidget* parent)
{
    whenModalDialogOpens([name, clicks](QDialog* dialog) {
        // Each entry must be the object name of a CButton inside the dialog; an empty list shoots
        // the dialog as it opens.
        for (const QString& button : clicks)
            dialog->findChild<CButton*>(button)->click();
        shoot(name);
        dialog->close();
    });
    CDlgView::showDialog(CController::instance(), okText, cfg, parent);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // One run opens and closes many dialogs, and none of them closing may count as the end of the
    // application.
    QApplication::setQuitOnLastWindowClosed(false);
    s_out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/shots-ui");
    QDir().mkpath(s_out);

    // Has to come after the QApplication, since widgets cannot exist without one, and is destroyed
    // before it.
    CUiFixture fixture;
    if (!fixture.isValid()) {
        QTextStream(stderr) << "no application folder: set TESSARO_BUILD_APP_DIR to the built app\n";
        return 1;
    }
    CMainView* mainView = fixture.mainView();
    CWindow* window = fixture.window();
    mainView->retranslate();
    mainView->setDeviceList(fixture.enumerateDevices());
    AArray reading;
    reading["videoOn"] = 1;
    mainView->updateOSD(false, reading);
    window->showNormal();

    auto* tabs = mainView->contentView()->findChild<CTabView*>(QStringLiteral("tvwMain"));
    // Indexed by tab position, so the order must follow the tab view and there must be a name for
    // each tab. With the suffix "-maximized", tab 0 is saved as window-osd-maximized.png.
    const char* const tabNames[] = {"window-osd", "window-tuning", "window-record", "window-setting"};
    auto shootTabs = [&](const QString& suffix) {
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            shoot(QLatin1String(tabNames[i]) + suffix);
        }
        tabs->setCurrentIndex(0);
    };
    shootTabs(QString());

    // Every scene page of the tuning tab, and keyboard focus walking the window from the start.
    tabs->setCurrentIndex(CContentView::TabFeature2);
    // Each word serves twice: "Sky" clicks the button btnSky and, in lower case, names the shot
    // window-tuning-sky.
    for (const char* scene : {"Sky", "Building", "Tree", "Face", "OverAll"}) {
        mainView->contentView()->findChild<CButton*>(QStringLiteral("btn%1").arg(scene))->click();
        shoot(QStringLiteral("window-tuning-%1").arg(QString::fromLatin1(scene).toLower()));
    }
    // Qt gives a widget the keyboard focus only while its window is the active one, so this comes
    // before the setFocus() calls.
    window->activateWindow();
    // Several widgets may share one of these object names, for example on different pages, so
    // every match is looked at and just the visible ones are given the focus.
    for (const char* name : {"sliderContrast", "btnSky", "btnSave"}) {
        for (QWidget* widget : mainView->contentView()->findChildren<QWidget*>(QLatin1String(name))) {
            if (widget->isVisible())
                widget->setFocus(Qt::TabFocusReason);
        }
        shoot(QStringLiteral("focus-%1").arg(QLatin1String(name)));
    }
    // The Setting tab with an update on offer, refused, and with no server, in each language.
    tabs->setCurrentIndex(tabs->count() - 1);
    // The loop ends in Chinese, which is why English is set again after it.
    for (const QString& language : {QStringLiteral("English"), QStringLiteral("Chinese")}) {
        const QString suffix =
            language == QLatin1String("English") ? QStringLiteral("en") : QStringLiteral("zh");
        fixture.setLanguage(CUiFixture::shippedLanguage(language));
        // The last round's failure goes with a new attempt; the button's text with the language.
        mainView->setUpdateStatus(UPDATE_STATUS_UPDATING);
        mainView->retranslate();
        // An answer with an error and no "server" version. The offer below is the opposite case:
        // server 1.2.0 against local 1.0.0, and no error.
        AArray unreachable;
        unreachable["local"] = "1.0.0";
        unreachable["error"] = "Update_Server_Unreachable";
        mainView->setAppVersions(unreachable);
        shoot("setting-unreachable-" + suffix);
        AArray offered;
        offered["local"] = "1.0.0";
        offered["server"] = "1.2.0";
        mainView->setAppVersions(offered);
        shoot("setting-offered-" + suffix);
        mainView->setUpdateStatus(UPDATE_STATUS_UPDATING);
        mainView->setUpdateProgress(40);
        shoot("setting-updating-" + suffix);
        mainView->setUpdateProgress(100);
        // The reason is handed over before the status turns to failed. This failure comes with a
        // message text; the second one below passes an empty text and has just its key.
        mainView->setUpdateFailure(QStringLiteral("Update_Signature_Invalid"),
                                   QStringLiteral("Update package signature is invalid!"));
        mainView->setUpdateStatus(UPDATE_STATUS_FAILED);
        shoot("setting-failed-" + suffix);
        // A new attempt drops the signature failure, so the next shot shows the unpack failure
        // alone.
        mainView->setUpdateStatus(UPDATE_STATUS_UPDATING);
        mainView->setUpdateFailure(QStringLiteral("Update_Unpack_Failed"), QString());
        mainView->setUpdateStatus(UPDATE_STATUS_FAILED);
        shoot("setting-failed-long-" + suffix);
    }
    fixture.setLanguage(CUiFixture::shippedLanguage(QStringLiteral("English")));
    mainView->retranslate();
    tabs->setCurrentIndex(0);
    shoot(QStringLiteral("focus-0"));
    for (int step = 1; step <= 3; ++step) {
        QWidget* focus = QApplication::focusWidget();
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        // Delivers the key straight to the focused widget, or to the window when nothing has the
        // focus. sendEvent() returns after the event is handled, so an event on the stack is fine.
        QApplication::sendEvent(focus ? focus : window, &tab);
        shoot(QStringLiteral("focus-%1").arg(step));
    }

    // Kept because the size has to be put back by hand after the second click on the maximise
    // button, just as it is set by hand after the first.
    const QRect normal = window->geometry();
    window->titleBar()->maxButton()->click();
    // Without a window manager (Xvfb) nobody resizes a maximised window; do what one would.
    window->setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    shootTabs(QStringLiteral("-maximized"));
    window->titleBar()->maxButton()->click();
    window->setGeometry(normal);

    // Runs once per language. The button texts are translated at the time of the call, so the
    // caller must have switched the language first. Each callback is registered directly before
    // the call that opens its dialog.
    auto shootDialogs = [&](const QString& suffix) {
        QWidget* parent = mainView->contentView();
        CController* controller = CController::instance();
        chooser("dialog-save" + suffix, controller->translate("Save"),
                presets(CDlgView::TypeSave, true, false), {"btnCustomize2"}, parent);
        chooser("dialog-load" + suffix, controller->translate("Load"),
                presets(CDlgView::TypeLoad, true, true), {"btnCustomize1"}, parent);
        chooser("dialog-delete-empty" + suffix, controller->translate("Delete"),
                presets(CDlgView::TypeDelete, false, false), {}, parent);

        whenModalDialogOpens([suffix](QDialog* dialog) {
            shoot("dialog-message" + suffix);
            dialog->close();
        });
        mainView->showMessage(QStringLiteral("There is no devices!"));
        whenModalDialogOpens([suffix](QDialog* dialog) {
            shoot("dialog-notice" + suffix);
            dialog->close();
        });
        mainView->showMessage(controller->translate("Notice"));
        whenModalDialogOpens([suffix](QDialog* dialog) {
            shoot("dialog-question" + suffix);
            dialog->close();
        });
        CFeatureDlgView::showDialog(nullptr);
    };
    shootDialogs(QString());

    // The Chinese shots are skipped when the language cannot be set; otherwise they would show the
    // previous language under a Chinese name.
    if (fixture.setLanguage(CUiFixture::shippedLanguage(QStringLiteral("Chinese")))) {
        mainView->retranslate();
        shootTabs(QStringLiteral("-chinese"));
        tabs->setCurrentIndex(CContentView::TabFeature2);
        mainView->contentView()->findChild<CButton*>(QStringLiteral("btnBuilding"))->click();
        shoot(QStringLiteral("window-tuning-building-chinese"));
        // Goes back to the overall scene and the first tab, so the dialogs are shot over the same
        // page as in the English round.
        mainView->contentView()->findChild<CButton*>(QStringLiteral("btnOverAll"))->click();
        tabs->setCurrentIndex(0);
        shootDialogs(QStringLiteral("-chinese"));
    }

    // Lets go of the main view while the fixture and the application still exist.
    fixture.releaseMainView();
    return 0;
}

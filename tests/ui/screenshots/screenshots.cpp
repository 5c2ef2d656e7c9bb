// Builds the main window with its content view and each dialog and saves screenshots of the
// screen, for a person to judge the look. Run it through tools/screenshots under Xvfb; it is
// not a test.

#include "app/controller.h"
#include "tests/testkit/modaldialog.h"
#include "tests/testkit/uifixture.h"
#include "ui/kit/button.h"
#include "ui/kit/tabview.h"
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
#include <QPixmap>
#include <QScreen>
#include <QTextStream>
#include <QThread>

namespace {

QString s_out;

void settle()
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 300) {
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

AArray presets(int type, bool first, bool second)
{
    AArray cfg;
    cfg["type"] = type;
    cfg["Customize1"] = first;
    cfg["Customize2"] = second;
    cfg["Customize3"] = false;
    return cfg;
}

void chooser(const QString& name, const QString& okText, const AArray& cfg, const QStringList& clicks,
             QWidget* parent)
{
    whenModalDialogOpens([name, clicks](QDialog* dialog) {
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
    QApplication::setQuitOnLastWindowClosed(false);
    s_out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/shots-ui");
    QDir().mkpath(s_out);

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
    const char* const tabNames[] = {"window-osd", "window-tuning", "window-record", "window-setting"};
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        shoot(QLatin1String(tabNames[i]));
    }
    tabs->setCurrentIndex(0);

    QWidget* parent = mainView->contentView();
    CController* controller = CController::instance();
    chooser("dialog-save", controller->translate("Save"), presets(CDlgView::TypeSave, true, false),
            {"btnCustomize2"}, parent);
    chooser("dialog-load", controller->translate("Load"), presets(CDlgView::TypeLoad, true, true),
            {"btnCustomize1"}, parent);
    chooser("dialog-delete-empty", controller->translate("Delete"),
            presets(CDlgView::TypeDelete, false, false), {}, parent);

    whenModalDialogOpens([](QDialog* dialog) {
        shoot("dialog-message");
        dialog->close();
    });
    mainView->showMessage(QStringLiteral("There is no devices!"));
    whenModalDialogOpens([](QDialog* dialog) {
        shoot("dialog-notice");
        dialog->close();
    });
    mainView->showMessage(controller->translate("Notice"));
    whenModalDialogOpens([](QDialog* dialog) {
        shoot("dialog-question");
        dialog->close();
    });
    CFeatureDlgView::showDialog(nullptr);

    fixture.releaseMainView();
    return 0;
}

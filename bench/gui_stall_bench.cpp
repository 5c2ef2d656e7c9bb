// The running program's GUI thread while device commands run: the longest gap of a 1 ms timer on
// its GUI thread (hosted by the widget probe) during a level click, the preset query before the
// chooser, Save, Load and Delete after OK, Reset, and a level click while the library's level
// call takes 3 s. The program runs from a copy of the application folder on a private X server
// with the simulated devices, driven with xdotool as a user would.
//
// Targets: under 20 ms each; under 50 ms with the 3 s level call.

#include "tests/testkit/e2eapp.h"
#include "tests/testkit/xserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QTest>

#include <cstdio>
#include <functional>

namespace {

struct Step
{
    const char* name;
    double targetMs;
    std::function<bool(CE2eApp&)> prepare; // before the heartbeat starts counting
    std::function<bool(CE2eApp&)> action;  // counted, until its result is shown
};

bool waitEnabled(CE2eApp& app, const QString& path)
{
    return QTest::qWaitFor([&] { return app.probe().find(path).value("enabled").toBool(); }, CE2eApp::WaitMs);
}

bool chooserClosedAfter(CE2eApp& app, const QStringList& buttons)
{
    for (const QString& button : buttons) {
        if (!app.clickWidget("CDlgView/" + button))
            return false;
    }
    return app.clickWidget("CDlgView/btnOk") &&
           QTest::qWaitFor([&] { return !app.probe().find("CDlgView").value("visible").toBool(); },
                           CE2eApp::WaitMs);
}

// The preset action ends when its buttons are enabled again; a little more time lets any late
// redraw count too.
bool presetActionEnded(CE2eApp& app)
{
    const bool ended = waitEnabled(app, "btnSave");
    QTest::qWait(200);
    return ended;
}

bool levelWritten(CE2eApp& app, const QString& button, int level)
{
    const int from = app.simCalls().size();
    if (!app.clickWidget(button))
        return false;
    const bool written = app.waitForSimCall(from, "AT_Set_OSD_Mode_Level", 0) > 0;
    (void)level;
    QTest::qWait(200);
    return written;
}

double longestGap(CE2eApp& app)
{
    return app.probe().request("heartbeat").value("longestMs").toDouble(-1);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("TESSARO_E2E_PLUGIN_DIR", TESSARO_E2E_PLUGIN_DIR);
    qputenv("TESSARO_BUILD_APP_DIR", TESSARO_APP_DIR);
    QCoreApplication application(argc, argv);
    CXServer x;
    if (!x.start()) {
        std::fprintf(stderr, "no X server: %s\n", qPrintable(x.errorString()));
        return 1;
    }
    CE2eApp app(x);
    if (!app.isValid() || !app.start() || !app.waitForProbe()) {
        std::fprintf(stderr, "the program did not start\n");
        return 1;
    }
    // The first reading has enabled the level buttons.
    if (!waitEnabled(app, "btnSkyLevel2")) {
        std::fprintf(stderr, "no device reading\n");
        return 1;
    }

    const Step steps[] = {
        {"level click", 20, nullptr, [](CE2eApp& a) { return levelWritten(a, "btnSkyLevel2", 2); }},
        {"preset query (Save until the chooser shows)", 20,
         [](CE2eApp& a) { return a.chooseTab("tvwMain", 1); },
         [](CE2eApp& a) { return a.clickWidget("btnSave") && !a.waitForWidget("CDlgView/btnOk").isEmpty(); }},
        {"Save of two presets after OK", 20, nullptr,
         [](CE2eApp& a) {
             return chooserClosedAfter(a, {"btnCustomize1", "btnCustomize2"}) && presetActionEnded(a);
         }},
        {"Load after OK", 20,
         [](CE2eApp& a) { return a.clickWidget("btnLoad") && !a.waitForWidget("CDlgView/btnOk").isEmpty(); },
         [](CE2eApp& a) { return chooserClosedAfter(a, {"btnCustomize1"}) && presetActionEnded(a); }},
        {"Delete after OK", 20,
         [](CE2eApp& a) {
             return a.clickWidget("btnDelete") && !a.waitForWidget("CDlgView/btnOk").isEmpty();
         },
         [](CE2eApp& a) { return chooserClosedAfter(a, {"btnCustomize2"}) && presetActionEnded(a); }},
        {"Reset", 20, nullptr, [](CE2eApp& a) { return a.clickWidget("btnReset") && presetActionEnded(a); }},
        {"level click, level call 3 s", 50,
         [](CE2eApp& a) {
             return a.chooseTab("tvwMain", 0) &&
                    a.probe().request("simdelay AT_Set_OSD_Mode_Level 3000").value("result").toInt(-1) == 0;
         },
         [](CE2eApp& a) {
             const int from = a.simCalls().size();
             if (!a.clickWidget("btnSkyLevel1"))
                 return false;
             // The call is traced when it returns.
             const bool done = a.waitForSimCall(from, "AT_Set_OSD_Mode_Level", 0) > 0;
             QTest::qWait(200);
             return done;
         }},
    };
    bool allMet = true;
    for (const Step& step : steps) {
        if (step.prepare && !step.prepare(app)) {
            std::fprintf(stderr, "%s: could not prepare\n", step.name);
            return 1;
        }
        longestGap(app);
        QElapsedTimer clock;
        clock.start();
        if (!step.action(app)) {
            std::fprintf(stderr, "%s: did not complete\n", step.name);
            return 1;
        }
        const double gap = longestGap(app);
        const bool met = gap >= 0 && gap < step.targetMs;
        allMet = allMet && met;
        std::printf("longest GUI-thread stall, %s: %.1f ms in %lld ms (target < %.0f ms) %s\n", step.name,
                    gap, clock.elapsed(), step.targetMs, met ? "OK" : "MISSED");
        std::fflush(stdout);
    }
    app.probe().request("simdelay AT_Set_OSD_Mode_Level 0");
    return allMet ? 0 : 2;
}

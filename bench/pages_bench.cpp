// The device pages against the simulated library: how long after the last move of a slider burst
// the device write has completed (the 500 ms wait plus the command's own cost), and how long the
// OSD page takes on the GUI thread to redraw for one device reading.
//
// Targets: the write at most 505 ms after the last move (median) and 520 ms (max); a redraw
// under 2 ms.

#include "app/controller.h"
#include "app/devicecommands.h"
#include "app/entry.h"
#include "core/localmodel.h"
#include "device/devicethread.h"
#include "ui/views/feature1view.h"
#include "ui/views/skyview.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSlider>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Figures
{
    double median;
    double max;
};

Figures figuresOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
    return {median, values.back()};
}

// Runs one task on the device worker and waits for it.
void runTask(CDeviceThread* worker, ENUM_RUN_TYPE type, const AArray& param)
{
    QEventLoop loop;
    QObject::connect(worker, &CWorkThread::finish, &loop, [&] { loop.quit(); });
    if (worker->setTask(type, param)) {
        worker->start();
        loop.exec();
    }
    worker->wait();
}

// The current device's information as the detect tick reads it, on the device worker.
AArray readDevice(CDeviceThread* worker, const AArray& device)
{
    runTask(worker, RUN_TYPE_DEVICE_INFO, device);
    return CController::instance()->localModel()->deviceInfo();
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir state;
    // The simulated devices keep their state here, not in the user's configuration folder.
    qputenv("TESSARO_SIM_STATE", state.filePath("sim-state.json").toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    CController::setAppDirForTests(QStringLiteral(TESSARO_APP_DIR));
    CController* controller = CController::instance();
    controller->localModel()->loadLanguage(QStringLiteral("English"));
    CEntry::refreashStyleSheet(true);
    CDeviceThread* worker = controller->deviceThread();
    if (worker->initialize() != 0) {
        std::fprintf(stderr, "device library not usable in %s/Frameworks\n", TESSARO_APP_DIR);
        return 1;
    }
    // The first device the simulator offers, as the start-up enumeration finds it.
    runTask(worker, RUN_TYPE_DEVICE_LIST, AArray());
    const AArray::Value listed = controller->localModel()->devices().get(0);
    if (!listed.array()) {
        std::fprintf(stderr, "the simulator offers no device\n");
        return 1;
    }
    const AArray device = *listed.array();
    controller->setCurrentDeviceForTests(device);

    // The command on its own, from its submit until its result is back, for comparison.
    CDeviceCommands* queue = controller->commandQueue();
    const int runs = 20;
    std::vector<double> commands;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        controller->CustomerBaseSetting({SCENE_SKY, uint8_t(100 + i), 128, 128});
        queue->waitIdle(10000);
        commands.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    const Figures command = figuresOf(commands);

    // A burst of three moves; the clock runs from the last one until the write's result is back
    // from the device command thread.
    CSkyView page;
    page.setServices(controller);
    page.refreshView();
    QSlider* enhance = page.findChild<QSlider*>(QStringLiteral("sliderEnhance"));
    QSlider* strength = page.findChild<QSlider*>(QStringLiteral("sliderStrength"));
    std::vector<double> writes;
    for (int i = 0; i < runs; ++i) {
        enhance->setValue(i - 10);
        strength->setValue(20 - i);
        enhance->setValue(i);
        QElapsedTimer clock;
        clock.start();
        while (page.isSendPending() || queue->isBusy())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        writes.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    const Figures write = figuresOf(writes);
    // The write may take its wait and the command's own time, and a few milliseconds of the
    // event loop's; the maximum shows how the command's own time varies.
    const bool onTime = write.median >= CScenePage::SendDelayMs &&
                        write.median <= CScenePage::SendDelayMs + 5.0 &&
                        write.max <= CScenePage::SendDelayMs + 20.0;
    std::printf(
        "slider burst to device write, %d bursts: median %.1f ms, max %.1f ms (target: median <= "
        "505 ms, max <= 520 ms; the wait %d ms + the command alone: median %.1f ms, max %.1f ms) %s\n",
        runs, write.median, write.max, CScenePage::SendDelayMs, command.median, command.max,
        onTime ? "OK" : "MISSED");

    // The OSD page redraw for one reading: drawing the state and painting the page, two real
    // readings taken in turn so that every tile changes.
    CFeature1View osd(controller);
    osd.resize(714, 120);
    osd.show();
    QCoreApplication::processEvents();
    const AArray first = readDevice(worker, device);
    controller->setOSDModeLevel(OSD_MODE_GAME, 2);
    controller->setOSDMode(OSD_MODE_GAME);
    controller->setOSDModeLevel(OSD_MODE_SKY, 3);
    queue->waitIdle(10000);
    const AArray second = readDevice(worker, device);
    if (!first.hasKey("videoOn") || !second.hasKey("videoOn")) {
        std::fprintf(stderr, "device reading failed\n");
        return 1;
    }
    // The first drawings read the pictures; the figures are for the page in use.
    for (int i = 0; i < 10; ++i) {
        osd.updateOSD(false, i % 2 ? second : first);
        osd.repaint();
    }
    const int redraws = 400;
    std::vector<double> draws;
    std::vector<double> paints;
    for (int i = 0; i < redraws; ++i) {
        QElapsedTimer clock;
        clock.start();
        osd.updateOSD(false, i % 2 ? second : first);
        const double drawn = double(clock.nsecsElapsed()) / 1e6;
        osd.repaint();
        const double painted = double(clock.nsecsElapsed()) / 1e6;
        draws.push_back(drawn);
        paints.push_back(painted);
    }
    const Figures draw = figuresOf(draws);
    const Figures paint = figuresOf(paints);
    std::printf("OSD page redraw for one reading, %d readings: median %.3f ms, max %.3f ms "
                "(updateOSD alone: median %.3f ms, max %.3f ms; target < 2 ms) %s\n",
                redraws, paint.median, paint.max, draw.median, draw.max,
                paint.median < 2.0 ? "OK" : "MISSED");

    // The usual tick: the reading equals what the page shows, and nothing needs painting.
    osd.updateOSD(false, first);
    osd.repaint();
    std::vector<double> unchanged;
    for (int i = 0; i < redraws; ++i) {
        QElapsedTimer clock;
        clock.start();
        osd.updateOSD(false, first);
        QCoreApplication::processEvents();
        unchanged.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    const Figures same = figuresOf(unchanged);
    std::printf("OSD page redraw for an unchanged reading, %d readings: median %.3f ms, max %.3f ms\n",
                redraws, same.median, same.max);

    CController::releaseInstance();
    return 0;
}

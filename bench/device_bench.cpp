// Device access against the simulated library: the duration of one device command from its
// submit to its result (median and maximum of 50), and the CPU time of one detect read as the
// detect tick runs it (a task on the device worker, thread start included).
//
// Targets: a command at most 50 ms in all; a detect read under 1 ms of CPU.

#include "app/controller.h"
#include "app/devicecommands.h"
#include "core/localmodel.h"
#include "device/devicethread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

double processCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

AArray currentDevice()
{
    AArray device;
    device["usb-serialNum"] = "TSR4K2C0017A3";
    device["usb-name"] = "Tessaro 4K UVC Camera";
    device["usb-version"] = "V1.07";
    device["usb-vid"] = 0x2f8c;
    device["usb-pid"] = 0x0a21;
    return device;
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir state;
    // The simulated devices keep their state here, not in the user's configuration folder.
    qputenv("TESSARO_SIM_STATE", state.filePath("sim-state.json").toLocal8Bit());
    QCoreApplication app(argc, argv);
    CController::setAppDirForTests(QStringLiteral(TESSARO_APP_DIR));
    CController* controller = CController::instance();
    controller->localModel()->loadLanguage(QStringLiteral("English"));
    CDeviceThread* worker = controller->deviceThread();
    if (worker->initialize() != 0) {
        std::fprintf(stderr, "device library not usable in %s/Frameworks\n", TESSARO_APP_DIR);
        return 1;
    }
    controller->setCurrentDeviceForTests(currentDevice());

    // One command on the device command thread: frame and its call, until its result is back. The base
    // setting makes the simulator save its state file; reading the mode does not.
    const int commands = 50;
    for (const char* name : {"CustomerBaseSetting", "getOSDMode"}) {
        std::vector<double> durations;
        for (int i = 0; i < commands; ++i) {
            QElapsedTimer clock;
            clock.start();
            if (name[0] == 'C') {
                controller->CustomerBaseSetting({SCENE_SKY, uint8_t(100 + i), 128, 128});
                controller->commandQueue()->waitIdle(10000);
            } else {
                unsigned char mode = 0;
                controller->getOSDMode(&mode);
            }
            durations.push_back(double(clock.nsecsElapsed()) / 1e6);
        }
        std::sort(durations.begin(), durations.end());
        const double median = (durations[commands / 2 - 1] + durations[commands / 2]) / 2.0;
        const double worst = durations.back();
        std::printf(
            "device command %s, %d runs, submit to result: median %.2f ms, max %.2f ms (no pause; target "
            "<= 50 ms, the simulator writes its state file for a base setting) %s\n",
            name, commands, median, worst, worst <= 50.0 ? "OK" : "MISSED");
    }

    // Detect reads as the tick runs them: one task per read on the worker's thread.
    const int reads = 500;
    int finished = 0;
    bool allRead = true;
    QEventLoop loop;
    QObject::connect(worker, &CWorkThread::finish, &loop, [&](ENUM_RUN_TYPE, bool ok) {
        ++finished;
        allRead = allRead && ok;
        loop.quit();
    });
    const double cpuStart = processCpuMs();
    QElapsedTimer wall;
    wall.start();
    for (int i = 0; i < reads; ++i) {
        if (!worker->setTask(RUN_TYPE_DEVICE_INFO, currentDevice())) {
            worker->wait();
            --i;
            continue;
        }
        worker->start();
        loop.exec();
    }
    worker->wait();
    const double cpuPerRead = (processCpuMs() - cpuStart) / reads;
    std::printf("detect read, %d tasks (%s): %.3f ms CPU each, %.3f ms wall each (target < 1 ms CPU) %s\n",
                reads, allRead && finished == reads ? "all read" : "SOME FAILED", cpuPerRead,
                double(wall.nsecsElapsed()) / 1e6 / reads, cpuPerRead < 1.0 ? "OK" : "MISSED");

    CController::releaseInstance();
    return 0;
}

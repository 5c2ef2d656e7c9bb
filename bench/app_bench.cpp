// The running program against its targets, under an X server (xvfb-run):
//   app_bench startup [runs]         process start to main window mapped, Tessaro against a bare
//                                    Qt Widgets window (and one that skips OpenGL, as Tessaro
//                                    does), interleaved; medians of runs (10)
//   app_bench idle [seconds] [rss-s] CPU over seconds (60) with the detect timer running, and the
//                                    resident memory after 10 s and after rss-s (600)
// Each run gets its own temporary, runtime and simulator state folders.
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <xcb/xcb.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <vector>

namespace {

struct Display
{
    xcb_connection_t* c = nullptr;
    Display()
    {
        c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c)) {
            std::fprintf(stderr, "no X server (run under xvfb-run)\n");
            std::exit(2);
        }
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(c);
    }
    ~Display() { xcb_disconnect(c); }
    void drain()
    {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c))
            free(e);
    }
    // Waits for the next top-level window to be mapped; false after timeoutMs.
    bool waitMapped(int timeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
                const bool mapped = (e->response_type & 0x7f) == XCB_MAP_NOTIFY &&
                                    !reinterpret_cast<xcb_map_notify_event_t*>(e)->override_redirect;
                free(e);
                if (mapped)
                    return true;
            }
            QThread::usleep(200);
        }
        return false;
    }
};

QProcessEnvironment runEnvironment(const QTemporaryDir& dir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QDir().mkpath(dir.path() + "/tmp");
    QDir().mkpath(dir.path() + "/run");
    QFile::setPermissions(dir.path() + "/run",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert("TMPDIR", dir.path() + "/tmp");
    env.insert("XDG_RUNTIME_DIR", dir.path() + "/run");
    env.insert("TESSARO_SIM_STATE", dir.path() + "/sim-state.json");
    env.remove("QT_QPA_PLATFORM");
    return env;
}

// Milliseconds from start to the first mapped window, or -1.
double timeToMap(Display& x, const QString& program, const QStringList& arguments = {})
{
    QTemporaryDir dir;
    QProcess process;
    process.setProcessEnvironment(runEnvironment(dir));
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    x.drain();
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    const bool mapped = x.waitMapped(20000);
    const double ms = clock.nsecsElapsed() / 1e6;
    ::kill(pid_t(process.processId()), SIGTERM);
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(2000);
    }
    return mapped ? ms : -1;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

long long cpuTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.value(11).toLongLong() + fields.value(12).toLongLong(); // utime, stime
}

long rssKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

int startup(int runs)
{
    Display x;
    std::vector<double> app, bare, raster;
    for (int i = 0; i < runs; ++i) {
        bare.push_back(timeToMap(x, TESSARO_BARE_WINDOW));
        raster.push_back(timeToMap(x, TESSARO_BARE_WINDOW, {"--raster"}));
        app.push_back(timeToMap(x, TESSARO_APP_DIR "/Tessaro"));
        std::printf("run %2d: Tessaro %7.1f ms   bare window %7.1f ms   bare raster window %7.1f ms\n", i + 1,
                    app.back(), bare.back(), raster.back());
        std::fflush(stdout);
    }
    const double a = median(app), b = median(bare), r = median(raster);
    std::printf(
        "start-up to window mapped (median of %d): Tessaro %.1f ms, bare Qt window %.1f ms, ratio %.2f\n",
        runs, a, b, b > 0 ? a / b : 0.0);
    std::printf("against a bare window that also skips OpenGL: %.1f ms, ratio %.2f\n", r,
                r > 0 ? a / r : 0.0);
    return 0;
}

int idle(int seconds, int rssSeconds)
{
    Display x;
    QTemporaryDir dir;
    QProcess process;
    process.setProcessEnvironment(runEnvironment(dir));
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    x.drain();
    process.start(TESSARO_APP_DIR "/Tessaro", QStringList());
    if (!x.waitMapped(20000)) {
        std::fprintf(stderr, "the window never appeared\n");
        return 1;
    }
    const qint64 pid = process.processId();
    const long hz = sysconf(_SC_CLK_TCK);
    QThread::sleep(10);
    const long rss10 = rssKb(pid);
    const long long before = cpuTicks(pid);
    QElapsedTimer clock;
    clock.start();
    QThread::sleep(ulong(seconds));
    const long long after = cpuTicks(pid);
    const double cpu = 100.0 * double(after - before) / double(hz) / (clock.elapsed() / 1000.0);
    std::printf("idle CPU over %d s with detection at 500 ms: %.3f %% of one core\n", seconds, cpu);
    std::fflush(stdout);
    const int rest = rssSeconds - 10 - seconds;
    if (rest > 0)
        QThread::sleep(ulong(rest));
    const long rssEnd = rssKb(pid);
    std::printf("resident memory: %ld KiB after 10 s, %ld KiB after %d s (growth %ld KiB)\n", rss10, rssEnd,
                std::max(rssSeconds, 10 + seconds), rssEnd - rss10);
    ::kill(pid_t(pid), SIGTERM);
    process.waitForFinished(5000);
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(1, "startup");
    if (mode == "startup")
        return startup(args.value(2, "10").toInt());
    if (mode == "idle")
        return idle(args.value(2, "60").toInt(), args.value(3, "600").toInt());
    std::fprintf(stderr, "usage: app_bench startup [runs] | idle [seconds] [rss-seconds]\n");
    return 2;
}

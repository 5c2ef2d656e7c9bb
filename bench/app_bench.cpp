// The running program against its targets, under an X server (xvfb-run):
//   app_bench startup [runs]         process start to the main window mapped and to its first
//                                    complete frame, Tessaro against two bare Qt Widgets windows
//                                    of the same size: one that skips OpenGL and applies the same
//                                    style sheet as Tessaro (the anchor), and a plain one;
//                                    interleaved, medians of runs (10)
//   app_bench idle [seconds] [rss-s] CPU over seconds (60) with the detect timer running, and the
//                                    resident memory after 10 s and after rss-s (600)
// Each run gets its own temporary, runtime and simulator state folders.
//
// The first complete frame is the moment from which the window's pixels stay what they are once
// the program has settled (no change for SettleMs): for Tessaro that picture holds the first
// device reading on the OSD page. The bench reads the window's pixels back every PollMs from the
// moment it is mapped and takes the time of the first read-back that shows the final picture.
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSize>
#include <QTemporaryDir>
#include <QThread>

#include <xcb/xcb.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iterator>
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
    // Waits for the next top-level window to be mapped; XCB_NONE after timeoutMs.
    xcb_window_t waitMapped(int timeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
                xcb_window_t window = XCB_NONE;
                if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                    const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(e);
                    if (!map->override_redirect)
                        window = map->window;
                }
                free(e);
                if (window != XCB_NONE)
                    return window;
            }
            QThread::usleep(200);
        }
        return XCB_NONE;
    }
    // The window's size and pixels; empty when it is gone.
    QByteArray grab(xcb_window_t window)
    {
        xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
        if (!geometry)
            return QByteArray();
        const uint16_t w = geometry->width, h = geometry->height;
        free(geometry);
        xcb_get_image_reply_t* image = xcb_get_image_reply(
            c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, w, h, ~0u), nullptr);
        if (!image)
            return QByteArray();
        QByteArray pixels;
        pixels.reserve(int(xcb_get_image_data_length(image)) + 8);
        pixels.append(reinterpret_cast<const char*>(&w), sizeof w);
        pixels.append(reinterpret_cast<const char*>(&h), sizeof h);
        pixels.append(reinterpret_cast<const char*>(xcb_get_image_data(image)),
                      xcb_get_image_data_length(image));
        free(image);
        return pixels;
    }
    QSize size(xcb_window_t window)
    {
        xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
        if (!geometry)
            return QSize();
        const QSize result(geometry->width, geometry->height);
        free(geometry);
        return result;
    }
};

constexpr int PollMs = 2;
constexpr int SettleMs = 1500;
constexpr int FrameTimeoutMs = 15000;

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

struct Start
{
    double mapped = -1; // ms from process start to the window mapped
    double frame = -1;  // ms to the first complete frame
    QSize size;
};

// One start of program: the window mapped, then its pixels read back until they settle.
Start startOnce(Display& x, const QString& program, const QStringList& arguments, bool quiet)
{
    QTemporaryDir dir;
    QProcess process;
    process.setProcessEnvironment(runEnvironment(dir));
    // Tessaro's log lines would bury the figures; a bare window's complaint is shown.
    if (quiet)
        process.setStandardErrorFile(QProcess::nullDevice());
    else
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    x.drain();
    Start result;
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    const xcb_window_t window = x.waitMapped(20000);
    if (window != XCB_NONE) {
        result.mapped = clock.nsecsElapsed() / 1e6;
        QByteArray last;
        double changed = 0;
        while (clock.elapsed() < FrameTimeoutMs) {
            const QByteArray pixels = x.grab(window);
            const double now = clock.nsecsElapsed() / 1e6;
            if (pixels.isEmpty())
                break;
            if (pixels != last) {
                last = pixels;
                changed = now;
            } else if (now - changed >= SettleMs) {
                result.frame = changed;
                break;
            }
            QThread::usleep(PollMs * 1000);
        }
        result.size = x.size(window);
    }
    ::kill(pid_t(process.processId()), SIGTERM);
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(2000);
    }
    return result;
}

// Takes a copy because it sorts. An even count gives the upper of the two middle values: for 10
// runs that is v[5], the sixth smallest.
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
    // The program name stands in parentheses and may itself contain spaces or ')', so splitting
    // starts after the last ')'. The first field is then the state, number 3 in proc's count,
    // which puts utime (14) at index 11 and stime (15) at index 12.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.value(11).toLongLong() + fields.value(12).toLongLong(); // utime, stime
}

long rssKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // A line like "VmRSS:   51234 kB" loses its label and padding, and the first word left,
        // 51234, is the figure.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

int startup(int runs)
{
    Display x;
    const QString app = QStringLiteral(TESSARO_APP_DIR "/Tessaro");
    const QString cssDir = QStringLiteral(TESSARO_APP_DIR "/Resources/css");
    // Not counted: warms the file cache and tells the size of Tessaro's window.
    const Start warm = startOnce(x, app, {}, true);
    if (warm.mapped < 0 || warm.frame < 0 || !warm.size.isValid()) {
        std::fprintf(stderr, "Tessaro's window never appeared or never settled\n");
        return 1;
    }
    const QString size = QStringLiteral("%1x%2").arg(warm.size.width()).arg(warm.size.height());
    struct Program
    {
        const char* name;
        QString path;
        QStringList arguments;
        std::vector<double> mapped, frame;
    } programs[] = {
        {"Tessaro", app, {}, {}, {}},
        {"anchor", TESSARO_BARE_WINDOW, {"--raster", "--style-sheet", cssDir, "--size", size}, {}, {}},
        {"plain", TESSARO_BARE_WINDOW, {"--size", size}, {}, {}},
    };
    std::printf("window %s; anchor = bare window without OpenGL with Tessaro's style sheet, plain = bare "
                "window; mapped / first complete frame in ms\n",
                qPrintable(size));
    const int count = int(std::size(programs));
    for (int i = 0; i < runs; ++i) {
        // The order turns each run, so that none always starts right after another.
        for (int k = 0; k < count; ++k) {
            Program& p = programs[(i + k) % count];
            const Start s = startOnce(x, p.path, p.arguments, &p == &programs[0]);
            p.mapped.push_back(s.mapped);
            p.frame.push_back(s.frame);
        }
        std::printf("run %2d:", i + 1);
        for (const Program& p : programs)
            std::printf("   %s %6.1f / %6.1f", p.name, p.mapped.back(), p.frame.back());
        std::printf("\n");
        std::fflush(stdout);
    }
    const double am = median(programs[0].mapped), af = median(programs[0].frame);
    const double sm = median(programs[1].mapped), sf = median(programs[1].frame);
    const double pm = median(programs[2].mapped), pf = median(programs[2].frame);
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("medians of %d runs         Tessaro   anchor  (ratio)    plain  (ratio)\n", runs);
    std::printf("start-up to window mapped  %7.1f  %7.1f  (%5.2f)  %7.1f  (%5.2f)\n", am, sm, ratio(am, sm),
                pm, ratio(am, pm));
    std::printf("to first complete frame    %7.1f  %7.1f  (%5.2f)  %7.1f  (%5.2f)\n", af, sf, ratio(af, sf),
                pf, ratio(af, pf));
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
    if (x.waitMapped(20000) == XCB_NONE) {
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

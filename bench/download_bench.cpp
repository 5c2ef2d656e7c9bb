// Download benchmark: a package (200 MB by default) from the HTTP fixture program on loopback,
// fetched by the HTTP worker and by curl in the same run (both by POST, as the application
// fetches packages). Prints the throughput of each, their ratio and the worker's peak memory
// growth while it downloads, for every call against its target (MemoryTargetMiB).
//
//   download_bench [size-in-MB] [rounds]
#include "net/httpthread.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <unistd.h>

namespace {

// The worker's memory growth during one download must stay below this, in every call.
constexpr double MemoryTargetMiB = 20.0;

// Anonymous resident memory of this process in KiB ("RssAnon" of /proc/self/status): the
// heap and the stacks, without the mapped program and libraries.
long residentKiB()
{
    // Opened anew for each sample, as the kernel produces the text when it is read. The result is
    // 0 if the file cannot be opened or has no matching line.
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return 0;
    char line[256];
    long kib = 0;
    while (std::fgets(line, sizeof line, f)) {
        // A line with another label fails at the literal text, so sscanf returns 0 and leaves kib
        // as it was.
        if (std::sscanf(line, "RssAnon: %ld kB", &kib) == 1)
            break;
    }
    std::fclose(f);
    return kib;
}

// Writes the package piece by piece from a single 1 MiB block, so memory use does not grow with
// the package size. Returns false if the file cannot be opened or a write comes up short.
bool makePackage(const QString& path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1 << 20, Qt::Uninitialized);
    // The xorshift steps below would stay at zero from a zero seed, so it must be nonzero. Being
    // fixed, it yields the same package on each run.
    quint32 x = 2463534242u;
    for (int i = 0; i < block.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        block[i] = char(x);
    }
    for (qint64 written = 0; written < bytes;) {
        // The last piece may be shorter: 1.5 MiB is written as 1 MiB and then 0.5 MiB.
        const qint64 n = qMin<qint64>(block.size(), bytes - written);
        if (file.write(block.constData(), n) != n)
            return false;
        written += n;
        block.data()[written % block.size()] ^= 0x5a; // no two blocks alike
    }
    return true;
}

// For curl the growth stays 0, because curl runs in a process of its own that residentKiB() does
// not see.
struct Result
{
    bool ok = false;
    double seconds = 0;
    long peakGrowthKiB = 0;
};

// Times one download on the calling thread while a second thread samples this process's memory.
Result fetchWithWorker(const QString& url, const QString& target)
{
    // A file left from an earlier fetch could otherwise pass the caller's size check.
    QFile::remove(target);
    CHttpThread http;
    std::atomic<bool> sampling{true};
    std::atomic<long> peak{0};
    // Read after the worker object exists but before the sampler starts, so growth counts from
    // this point.
    const long base = residentKiB();
    // The lambda holds references to locals of this function, so the thread must be joined before
    // they go out of scope.
    std::thread sampler([&] {
        while (sampling) {
            const long now = residentKiB() - base;
            // Only this thread writes peak, so a separate compare and store lose no update. A
            // spike that falls between two samples goes unseen.
            if (now > peak)
                peak = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    QElapsedTimer clock;
    clock.start();
    const int code = http.download(url, target, AArray(), CNetWorkThread::DownloadInactivityMs);
    Result result;
    // Taken before the sampler is stopped, so its last sleep of about 5 ms does not count as
    // download time.
    result.seconds = clock.nsecsElapsed() / 1e9;
    // Cleared before the join, which would otherwise wait forever; after the join, peak is final.
    sampling = false;
    sampler.join();
    result.ok = code == 0;
    result.peakGrowthKiB = peak;
    if (!result.ok)
        std::fprintf(stderr, "worker download failed: %d\n", code);
    http.wait();
    return result;
}

Result fetchWithCurl(const QString& url, const QString& target)
{
    QFile::remove(target);
    QProcess curl;
    QElapsedTimer clock;
    clock.start();
    // With -f an HTTP error status gives a nonzero exit code instead of a saved error page. The
    // time includes starting the process.
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-X"), QStringLiteral("POST"),
                QStringLiteral("-d"), QString(), QStringLiteral("-o"), target, url});
    Result result;
    result.ok = curl.waitForStarted() && curl.waitForFinished(-1) && curl.exitCode() == 0;
    result.seconds = clock.nsecsElapsed() / 1e9;
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 200;
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : 3;
    const qint64 bytes = megabytes * 1024 * 1024;

    // Declared before the server, so it is destroyed after it: the folder is removed only once the
    // server process is gone.
    QTemporaryDir tmp;
    const QString served = tmp.filePath(QStringLiteral("served"));
    QDir().mkpath(served);
    if (!makePackage(served + "/package.7z", bytes)) {
        std::fprintf(stderr, "cannot write the package\n");
        return 1;
    }

    QProcess server;
    server.setProcessChannelMode(QProcess::SeparateChannels);
    server.start(QStringLiteral(TESSARO_HTTP_FIXTURE),
                 {QStringLiteral("--root"), served, QStringLiteral("--port"), QStringLiteral("0")});
    if (!server.waitForStarted()) {
        std::fprintf(stderr, "cannot start %s\n", TESSARO_HTTP_FIXTURE);
        return 1;
    }
    QString base;
    // The slash after the digits keeps a port number that was cut off from matching; the captured
    // part leaves it out.
    const QRegularExpression pattern(QStringLiteral("(http://127\\.0\\.0\\.1:\\d+)/"));
    QElapsedTimer wait;
    wait.start();
    while (base.isEmpty() && wait.elapsed() < 10000 && server.waitForReadyRead(1000)) {
        const QRegularExpressionMatch m = pattern.match(QString::fromUtf8(server.readAllStandardOutput()));
        if (m.hasMatch())
            base = m.captured(1);
    }
    if (base.isEmpty()) {
        std::fprintf(stderr, "the fixture did not report its address\n");
        server.kill();
        return 1;
    }
    const QString url = base + QStringLiteral("/package.7z");
    const QString target = tmp.filePath(QStringLiteral("download/package.7z"));
    // curl's -o does not create missing folders.
    QDir().mkpath(QFileInfo(target).path());

    fetchWithCurl(url, target); // warms the page cache for both
    // The application fetches app.xml before any package, so the network stack is set up by
    // then; the same small fetch here keeps that one-time cost out of the figures.
    QFile small(served + "/app.xml");
    small.open(QIODevice::WriteOnly);
    small.write("<app/>\n");
    // Closing flushes the text, so the server finds the whole file.
    small.close();
    fetchWithWorker(base + QStringLiteral("/app.xml"), tmp.filePath(QStringLiteral("download/app.xml")));

    double bestWorker = 1e9;
    double bestCurl = 1e9;
    long peakGrowth = 0;
    QList<long> growths;
    bool ok = true;
    for (int i = 0; i < rounds; ++i) {
        const Result worker = fetchWithWorker(url, target);
        // Checked before curl runs, since both fetches write to the same target.
        ok = ok && worker.ok && QFileInfo(target).size() == bytes;
        const Result curl = fetchWithCurl(url, target);
        ok = ok && curl.ok && QFileInfo(target).size() == bytes;
        bestWorker = qMin(bestWorker, worker.seconds);
        bestCurl = qMin(bestCurl, curl.seconds);
        peakGrowth = qMax(peakGrowth, worker.peakGrowthKiB);
        growths.append(worker.peakGrowthKiB);
        out << QStringLiteral("round %1: worker %2 s, curl %3 s, worker peak growth %4 MiB (target < %5)\n")
                   .arg(i + 1)
                   .arg(worker.seconds, 0, 'f', 3)
                   .arg(curl.seconds, 0, 'f', 3)
                   .arg(worker.peakGrowthKiB / 1024.0, 0, 'f', 1)
                   .arg(MemoryTargetMiB, 0, 'f', 0);
        out.flush();
    }
    server.terminate();
    server.waitForFinished(5000);

    const double mb = double(bytes) / (1024.0 * 1024.0);
    out << QStringLiteral("package: %1 MiB over loopback, best of %2 rounds\n")
               .arg(mb, 0, 'f', 0)
               .arg(rounds);
    out << QStringLiteral("worker: %1 MiB/s\n").arg(mb / bestWorker, 0, 'f', 1);
    out << QStringLiteral("curl:   %1 MiB/s\n").arg(mb / bestCurl, 0, 'f', 1);
    // Both move the same bytes, so the throughput ratio is the inverse ratio of the times: worker
    // 0.50 s and curl 0.45 s give 0.90.
    out << QStringLiteral("throughput ratio worker/curl: %1 (target >= 0.80)\n")
               .arg(bestCurl / bestWorker, 0, 'f', 2);
    std::sort(growths.begin(), growths.end());
    // A growth of exactly 20480 KiB is 20.0 MiB and counts as over.
    const int over = int(std::count_if(growths.cbegin(), growths.cend(),
                                       [](long kib) { return kib / 1024.0 >= MemoryTargetMiB; }));
    // The median is the element at size / 2 of the sorted list: index 1 of 3, or the upper middle
    // one, index 2, of 4.
    out << QStringLiteral("worker peak memory growth: %1 MiB at most, %2 MiB median (target < %3 in every "
                          "call): %4 of %5 calls over the target\n")
               .arg(peakGrowth / 1024.0, 0, 'f', 1)
               .arg(growths.value(growths.size() / 2) / 1024.0, 0, 'f', 1)
               .arg(MemoryTargetMiB, 0, 'f', 0)
               .arg(over)
               .arg(growths.size());
    if (!ok)
        out << "a download failed or was incomplete\n";
    // The exit status reflects failed or incomplete downloads only; a missed target shows just in
    // the printed figures.
    return ok ? 0 : 1;
}

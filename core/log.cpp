#include "core/log.h"

#include <QDebug>
#include <QFile>

#include <cerrno>
#include <ctime>
#include <mutex>
#include <unistd.h>

namespace {

std::mutex s_logMutex;
// The first CLog::HeadLines lines, then the most recent ones; s_dropped were let go in between.
QStringList s_head;
QStringList s_tail;
qint64 s_dropped = 0;

const char kDroppedPrefix[] = "[Main][!]";
const char kDroppedSuffix[] = " log lines dropped here";

// Appends text to sink as Latin-1, one '?' for each character outside it (a surrogate pair is
// one character). Allocation-free, so the crash handler can use it.
template <typename Sink> void toLatin1(const QString& text, Sink&& sink)
{
    const QChar* chars = text.constData();
    const int n = text.size();
    for (int i = 0; i < n; ++i) {
        const ushort u = chars[i].unicode();
        if (u < 0x100) {
            sink(char(u));
            continue;
        }
        if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(chars[i + 1].unicode()))
            ++i;
        sink('?');
    }
}

} // namespace

void CLog::write(const QString& source, const QString& message, QChar type)
{
    // The message goes in last so that a "%1" inside it stays as written.
    const QString line = QStringLiteral("[%1][%2]").arg(source, type) + message;
    qDebug().noquote() << line;
    append(line);
}

void CLog::log(const QString& message, QChar type)
{
    write(QStringLiteral("Main"), message, type);
}

void CLog::append(const QString& line)
{
    std::lock_guard<std::mutex> lock(s_logMutex);
    if (s_head.size() < HeadLines) {
        s_head.append(line);
        return;
    }
    s_tail.append(line);
    if (s_tail.size() > LineLimit - HeadLines) {
        s_tail.removeFirst();
        ++s_dropped;
    }
}

QStringList CLog::lines()
{
    std::lock_guard<std::mutex> lock(s_logMutex);
    QStringList all = s_head;
    if (s_dropped > 0)
        all.append(droppedLine(s_dropped));
    all.append(s_tail);
    return all;
}

qint64 CLog::droppedLines()
{
    std::lock_guard<std::mutex> lock(s_logMutex);
    return s_dropped;
}

QString CLog::droppedLine(qint64 count)
{
    return QLatin1String(kDroppedPrefix) + QString::number(count) + QLatin1String(kDroppedSuffix);
}

void CLog::clear()
{
    std::lock_guard<std::mutex> lock(s_logMutex);
    s_head.clear();
    s_tail.clear();
    s_dropped = 0;
}

bool CLog::writeFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return writeTo(file) && file.flush();
}

bool CLog::writeTo(QIODevice& out)
{
    const QStringList kept = lines();
    QByteArray chunk;
    bool ok = true;
    for (const QString& line : kept) {
        toLatin1(line, [&chunk](char c) { chunk += c; });
        chunk += '\n';
        if (chunk.size() >= 1 << 16) {
            ok = out.write(chunk) == chunk.size() && ok;
            chunk.clear();
        }
    }
    ok = out.write(chunk) == chunk.size() && ok;
    return ok;
}

void CLog::writeToDescriptor(int fd)
{
    // Runs inside a signal handler: no allocation, no waiting for the lock.
    // Another thread may be appending: wait up to about 100 ms for it. The crashing thread may
    // hold the lock itself, so never wait longer.
    bool locked = s_logMutex.try_lock();
    for (int i = 0; !locked && i < 1000; ++i) {
        const timespec pause{0, 100 * 1000};
        ::nanosleep(&pause, nullptr);
        locked = s_logMutex.try_lock();
    }
    char buf[4096];
    size_t used = 0;
    auto flush = [&]() {
        size_t done = 0;
        while (done < used) {
            const ssize_t n = ::write(fd, buf + done, used - done);
            if (n <= 0) {
                if (n < 0 && errno == EINTR)
                    continue;
                break;
            }
            done += size_t(n);
        }
        used = 0;
    };
    auto put = [&](char c) {
        buf[used++] = c;
        if (used == sizeof buf)
            flush();
    };
    auto putLines = [&](const QStringList& lines) {
        for (int i = 0; i < lines.size(); ++i) {
            toLatin1(lines.at(i), put);
            put('\n');
        }
    };
    putLines(s_head);
    if (s_dropped > 0) {
        for (const char* c = kDroppedPrefix; *c; ++c)
            put(*c);
        char digits[24];
        int n = 0;
        for (qint64 v = s_dropped; v > 0 && n < int(sizeof digits); v /= 10)
            digits[n++] = char('0' + v % 10);
        while (n > 0)
            put(digits[--n]);
        for (const char* c = kDroppedSuffix; *c; ++c)
            put(*c);
        put('\n');
    }
    putLines(s_tail);
    flush();
    if (locked)
        s_logMutex.unlock();
}

#include "core/log.h"

#include <QDebug>
#include <QFile>

#include <cerrno>
#include <ctime>
#include <mutex>
#include <unistd.h>

namespace {

std::mutex s_logMutex;
QStringList s_logLines;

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
    s_logLines.append(line);
    while (s_logLines.size() > LineLimit)
        s_logLines.removeFirst();
}

QStringList CLog::lines()
{
    std::lock_guard<std::mutex> lock(s_logMutex);
    return s_logLines;
}

void CLog::clear()
{
    std::lock_guard<std::mutex> lock(s_logMutex);
    s_logLines.clear();
}

bool CLog::writeFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QStringList kept = lines();
    QByteArray chunk;
    for (const QString& line : kept) {
        toLatin1(line, [&chunk](char c) { chunk += c; });
        chunk += '\n';
        if (chunk.size() >= 1 << 16) {
            file.write(chunk);
            chunk.clear();
        }
    }
    file.write(chunk);
    return file.error() == QFileDevice::NoError;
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
    const QStringList& kept = s_logLines;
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
    for (int i = 0; i < kept.size(); ++i) {
        toLatin1(kept.at(i), put);
        put('\n');
    }
    flush();
    if (locked)
        s_logMutex.unlock();
}

#pragma once

// The process-wide log: every line is "[source][type]message"; lines go to the debug output and
// to an in-memory list that is written to the run log at exit and to crash.log on a crash.
//
// Threading: write, log, append and lines may be called from any thread; the list is guarded by a
// std::mutex. writeToDescriptor is for the crash handler: it allocates nothing and waits only
// briefly for the lock, since the crashing thread may hold it.

#include <QChar>
#include <QString>
#include <QStringList>

class QIODevice;

class CLog
{
public:
    // The list keeps at most this many lines, so a long run cannot grow it without bound: the
    // first HeadLines (the start-up) and the most recent ones, with one line in between that
    // says how many were dropped.
    static constexpr int LineLimit = 50000;
    static constexpr int HeadLines = 1000;

    static void write(const QString& source, const QString& message, QChar type);
    // A line from the source "Main".
    static void log(const QString& message, QChar type);
    static void append(const QString& line);
    // The kept lines, with the dropped-lines line between the first and the most recent ones.
    static QStringList lines();
    // How many lines were dropped so far.
    static qint64 droppedLines();
    // The line that stands for count dropped lines.
    static QString droppedLine(qint64 count);
    // lines(), one each, in Latin-1 ('?' for anything outside it); false when writing failed.
    static bool writeFile(const QString& path);
    static bool writeTo(QIODevice& out);
    static void writeToDescriptor(int fd);
    static void clear();
};

#pragma once

// Hidden process runner: starts a program without a window and without standard input, reads
// its standard output and standard error together as one byte stream and hands the bytes to a
// callback in chunks.
//
// Threading: runProcess blocks the calling thread (any thread, no event loop needed) until the
// child's output has ended and the child has exited, or until the callback stops the read. It
// shares no state between calls; the callback runs on the calling thread. A child left running
// by an early stop is waited for by a detached thread of its own, which ends with the child.

#include <QByteArray>
#include <QStringList>

#include <functional>

// One chunk of output (at most RunChunkSize bytes, NUL-terminated); true to go on reading.
using OutputCallback = std::function<bool(const QByteArray& chunk)>;

enum RunResult
{
    RUN_OK = 0,           // the program ran and its output was read (to the end or until stopped)
    RUN_PIPE_FAILED = 1,  // the output channel could not be set up
    RUN_START_FAILED = 3, // the program could not be started
};

constexpr int RunChunkSize = 1023;

// Exit code reported when the child did not end normally (crashed, killed, or was stopped early).
constexpr int RunNoExitCode = -1;

// Runs program with the arguments as given (never through a shell, so nothing in an argument can
// add switches or commands). When the callback returns false, runProcess closes its end of the
// output and returns at once; the child runs on by itself (its next write ends it) and is reaped
// when it ends. exitCode, when given, receives the child's exit code, or RunNoExitCode.
int runProcess(const QString& program, const QStringList& arguments, const OutputCallback& callback = {},
               int* exitCode = nullptr);

// The command text that the arguments stand for, for the log: the program in double quotation
// marks, a blank, then the argument text. It is never executed.
QString commandText(const QString& program, const QString& argumentText);

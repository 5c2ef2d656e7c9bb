#pragma once

// Writes "crash.log" (the kept log lines) into the work folder when the process crashes: on
// SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT (handled on an alternate signal stack) and on an
// uncaught exception (std::terminate). The process then dies by the signal's default action.
//
// Threading: install() runs once on the GUI thread before any worker starts. The handlers run on
// whichever thread crashed and use only async-signal-safe calls; the paths are computed by
// install(), never inside a handler. A second crash while the log is written ends the process
// by the default action at once.

#include <QString>

class CCrashHandler
{
public:
    // workDir is the per-user work folder; crash.log goes there. Installing again replaces the path.
    static void install(const QString& workDir);
    // The crash.log path that install() computed; empty before.
    static QString crashLogPath();

private:
    static void onSignal(int sig);
    static void onTerminate();
    static void writeCrashLog();
};

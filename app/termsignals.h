#pragma once

// Turns SIGTERM, SIGINT and SIGHUP (a logout, Ctrl+C in the terminal, a closed terminal) into a
// Qt signal, so the program ends through its normal close sequence.
//
// The entry installs the handlers first thing (installEarly): until the controller exists, a
// termination signal ends the process at once with exit code 0, as nothing needs saving yet.
// Once the controller exists (holdRequests), a signal waits in the pipe until an installed
// object's notifier reads it, which happens once the event loop runs.
//
// Threading: everything but the handler runs on the GUI thread. The signal handler runs on
// whichever thread the signal hits; it only calls _exit or writes the signal number into a pipe,
// both async-signal-safe, and the notifier reads it on the GUI thread.

#include <QObject>

class QSocketNotifier;

class CTermSignals : public QObject
{
    Q_OBJECT

public:
    explicit CTermSignals(QObject* parent = nullptr);
    // Back to what was there before install(): the early handling, or the default actions.
    ~CTermSignals() override;

    // Installs the handlers; a signal from then on ends the process with exit code 0. False when
    // the pipe could not be made (the defaults then stay) or handlers are already installed.
    static bool installEarly();
    // From now on a signal is kept for the object that install()s, instead of ending the process.
    static void holdRequests();

    // Takes the requests over (one object at a time), also those that arrived since
    // holdRequests(); false when another object has them or the pipe could not be made.
    bool install();

signals:
    void terminationRequested(int signalNumber);

private slots:
    void onReadable();

private:
    QSocketNotifier* m_notifier = nullptr;
};

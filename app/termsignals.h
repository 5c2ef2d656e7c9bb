#pragma once

// Turns SIGTERM, SIGINT and SIGHUP (a logout, Ctrl+C in the terminal, a closed terminal) into a
// Qt signal, so the program ends through its normal close sequence.
//
// Threading: install() and the notifier run on the GUI thread. The signal handler runs on
// whichever thread the signal hits; it only writes the signal number into a pipe, which is
// async-signal-safe, and the notifier reads it on the GUI thread.

#include <QObject>

class QSocketNotifier;

class CTermSignals : public QObject
{
    Q_OBJECT

public:
    explicit CTermSignals(QObject* parent = nullptr);
    ~CTermSignals() override;

    // Installs the handlers; false when the pipe could not be made (the defaults then stay).
    bool install();

signals:
    void terminationRequested(int signalNumber);

private slots:
    void onReadable();

private:
    QSocketNotifier* m_notifier = nullptr;
};

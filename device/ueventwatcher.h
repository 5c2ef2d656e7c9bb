#pragma once

// Tells when a video or USB device comes or goes, from the kernel's device events (a netlink
// uevent socket): no polling and no extra library, so it costs nothing while nothing happens.
// Where the socket is not available (no netlink, a sandbox) start() says so and nothing is
// reported; callers then rely on their own periodic check.
//
// Threading: lives on the thread that created it (the GUI thread); its notifier runs there.

#include <QByteArray>
#include <QObject>

class QSocketNotifier;

class CUeventWatcher : public QObject
{
    Q_OBJECT

public:
    explicit CUeventWatcher(QObject* parent = nullptr);
    ~CUeventWatcher() override;

    // Opens the socket; false (with errorString) when the kernel's events cannot be received.
    bool start();
    bool isActive() const { return m_fd >= 0; }
    QString errorString() const { return m_error; }

    // Whether one kernel event ("ACTION@DEVPATH" and NUL-separated KEY=VALUE fields) adds or
    // removes a device of the video4linux or usb subsystem.
    static bool isDeviceChange(const QByteArray& message);

signals:
    // A device came or went; several events in a row may come as one.
    void devicesChanged();

private slots:
    void onReadable();

private:
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    QString m_error;
};

#pragma once

// A system tray for the end-to-end tests: trayer (a small stand-alone tray) on the test's X
// server, ready once it owns the tray selection.
//
// Threading: use from one thread.

#include <QProcess>
#include <QString>

class CXServer;

class CTrayHost
{
public:
    explicit CTrayHost(CXServer& server);
    ~CTrayHost();
    CTrayHost(const CTrayHost&) = delete;
    CTrayHost& operator=(const CTrayHost&) = delete;

    // Starts trayer at the top right and waits until it owns "_NET_SYSTEM_TRAY_S0".
    bool start();
    void stop();
    QString errorString() const { return m_error; }

private:
    CXServer& m_server;
    QProcess m_process;
    QString m_error;
};

#pragma once

// The fixture of the device pages' tests: an application folder with the simulated device library,
// the built style sheet and pictures and a language file; the simulator back at its shipped
// devices, and the current one selected for the controller's device commands.

#include "support/aarray.h"
#include "tests/testkit/devicefixture.h"
#include "tests/testkit/simlibrary.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <memory>

class CPageFixture
{
public:
    // languageXml as for CDeviceFixture.
    explicit CPageFixture(const QString& languageXml = QString());
    ~CPageFixture();

    bool isValid() const { return m_valid; }
    CSimLibrary& sim() { return *m_sim; }
    CDeviceFixture& folder() { return *m_folder; }

    // The shipped devices with their first state, an empty call log and the current device
    // selected; the controller's error lines cleared.
    bool resetDevice();
    // The current device's dumped state, once the submitted device commands have ended.
    QJsonObject state()
    {
        waitForCommands();
        return m_sim->device(CSimLibrary::currentSerial());
    }
    // The logged calls, each as its name with its arguments, e.g. "AT_Set_OSD_Mode(5)"; the
    // port and selection calls by name only. Group records show their first two bytes. Like
    // errorLines, it first waits for the submitted device commands to end.
    QStringList calls();
    // The controller's "[Main][x]" lines without that prefix.
    static QStringList errorLines();
    // Waits until every submitted device command's result has been delivered; false after 10 s.
    static bool waitForCommands();

    // The device entry of the shipped device with current firmware.
    static AArray currentDevice();
    // The three port calls every device command starts with.
    static QStringList frame() { return {"closePort", "setDevice", "openPort"}; }

private:
    std::unique_ptr<CDeviceFixture> m_folder;
    std::unique_ptr<CSimLibrary> m_sim;
    bool m_valid = false;
};

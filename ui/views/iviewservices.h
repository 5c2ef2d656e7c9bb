#pragma once

// What a view may ask of the application: texts, paths, settings, the current device and its
// last reading, and the device commands. The main view hands it to the content view, which
// hands it on to each page and dialog; tests hand in a small fake.
//
// Threading: GUI thread only.

#include "support/aarray.h"

#include <QString>

class IDeviceCommands;

class IViewServices
{
public:
    virtual ~IViewServices() = default;

    // The text of a key in the current language.
    virtual QString translate(const QString& key) = 0;
    // A folder or file of the application (the kinds of core/apppaths.h).
    virtual QString appPath(int kind) const = 0;
    virtual QString getValue(const QString& group, const QString& key, const QString& defaultValue) = 0;
    virtual void setValue(const QString& group, const QString& key, const QString& value) = 0;
    // The device entry the commands talk to; empty without a device.
    virtual AArray currentDevice() const = 0;
    // The last reading of the current device (the model's device information).
    virtual AArray deviceInfo() const = 0;
    virtual IDeviceCommands* deviceCommands() = 0;
};

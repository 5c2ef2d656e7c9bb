#pragma once

// The view services of the page tests that need no device: texts from a map (the key itself
// when missing), the application's paths (or the ones a test sets), settings in memory, a current device and
// reading the test sets, and the fake device commands.

#include "tests/testkit/fakedevicecommands.h"
#include "ui/views/iviewservices.h"

#include <QMap>

class CFakeViewServices : public IViewServices
{
public:
    QString translate(const QString& key) override { return texts.value(key, key); }
    QString appPath(int kind) const override;
    QString getValue(const QString& group, const QString& key, const QString& defaultValue) override
    {
        return settings.value(group + QLatin1Char('/') + key, defaultValue);
    }
    void setValue(const QString& group, const QString& key, const QString& value) override
    {
        settings[group + QLatin1Char('/') + key] = value;
    }
    AArray currentDevice() const override { return device; }
    AArray deviceInfo() const override { return info; }
    IDeviceCommands* deviceCommands() override { return &commands; }

    QMap<QString, QString> texts;
    QMap<int, QString> paths;
    QMap<QString, QString> settings;
    AArray device;
    AArray info;
    CFakeDeviceCommands commands;
};

#pragma once

// The widget probe as a Qt generic plugin: a program started with
// QT_PLUGIN_PATH=<folder holding generic/> and QT_QPA_GENERIC_PLUGINS=tessaroprobe:<socket path>
// loads it while its QGuiApplication is made, without any change to the program.

#include <QGenericPlugin>

class CProbePlugin : public QGenericPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "probe.json")

public:
    QObject* create(const QString& key, const QString& channelName) override;
};

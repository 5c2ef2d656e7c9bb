/*
 * Creates a probe only when the key matches, ignoring case, and a socket path is given.
 */
#include "probeplugin.h"

#include "widgetprobe.h"

QObject* CProbePlugin::create(const QString& key, const QString& channelName)
{
    if (key.compare(QLatin1String("tessaroprobe"), Qt::CaseInsensitive) != 0 || channelName.isEmpty())
        return nullptr;
    return new CWidgetProbe(channelName);
}

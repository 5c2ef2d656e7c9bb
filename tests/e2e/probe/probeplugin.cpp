#include "probeplugin.h"

#include "widgetprobe.h"

QObject* CProbePlugin::create(const QString& key, const QString& specification)
{
    if (key.compare(QLatin1String("tessaroprobe"), Qt::CaseInsensitive) != 0 || specification.isEmpty())
        return nullptr;
    return new CWidgetProbe(specification);
}

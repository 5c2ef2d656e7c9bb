/*
 * Keeps one current camera name and logs each step against that name, so a test can compare the
 * order of calls.
 */
#include "tests/testkit/fakecamerasource.h"

CFakeCameraSource::~CFakeCameraSource()
{
    releaseCamera();
}

bool CFakeCameraSource::createCamera(const QString& deviceName, QWidget* viewfinder)
{
    if (m_gone.contains(deviceName))
        return false;
    m_camera = deviceName;
    m_viewfinder = viewfinder;
    record("create");
    return true;
}

void CFakeCameraSource::startCamera()
{
    m_running = true;
    record("start");
}

void CFakeCameraSource::stopCamera()
{
    m_running = false;
    record("stop");
}

void CFakeCameraSource::deleteCamera()
{
    // Logged before the name is cleared, because record() appends m_camera; the other order would
    // give "delete " without a name.
    record("delete");
    m_camera.clear();
    m_viewfinder = nullptr;
}

QStringList CFakeCameraSource::takeEvents()
{
    QStringList events;
    events.swap(m_events);
    return events;
}

void CFakeCameraSource::record(const char* event)
{
    m_events.append(QLatin1String(event) + QLatin1Char(' ') + m_camera);
}

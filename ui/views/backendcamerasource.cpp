#include "ui/views/backendcamerasource.h"

#include "ui/views/camerabackend.h"

CBackendCameraSource::CBackendCameraSource(ICameraBackend* backend) : m_backend(backend) {}

CBackendCameraSource::~CBackendCameraSource()
{
    releaseCamera();
}

QStringList CBackendCameraSource::cameraNames() const
{
    return m_backend->cameraNames();
}

bool CBackendCameraSource::hasCamera() const
{
    return m_backend->hasCamera();
}

bool CBackendCameraSource::createCamera(const QString& deviceName, QWidget* viewfinder)
{
    return m_backend->createCamera(deviceName, viewfinder);
}

void CBackendCameraSource::startCamera()
{
    m_backend->startCamera();
}

void CBackendCameraSource::stopCamera()
{
    m_backend->stopCamera();
}

void CBackendCameraSource::deleteCamera()
{
    m_backend->deleteCamera();
}

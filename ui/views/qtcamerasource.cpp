#include "ui/views/qtcamerasource.h"

#include <QCamera>
#include <QCameraInfo>
#include <QCameraViewfinder>

CQtCameraSource::CQtCameraSource() = default;

CQtCameraSource::~CQtCameraSource()
{
    releaseCamera();
}

QStringList CQtCameraSource::cameraNames() const
{
    QStringList names;
    const QList<QCameraInfo> cameras = QCameraInfo::availableCameras(QCamera::UnspecifiedPosition);
    for (const QCameraInfo& camera : cameras)
        names.append(camera.deviceName());
    return names;
}

bool CQtCameraSource::createCamera(const QString& deviceName, QCameraViewfinder* viewfinder)
{
    // A camera from a null description may fall back on the back end's first camera, which
    // would show another device's picture.
    const QCameraInfo info(deviceName.toLatin1());
    if (info.isNull())
        return false;
    m_camera = new QCamera(info);
    m_camera->setCaptureMode(QCamera::CaptureStillImage);
    m_camera->setViewfinder(viewfinder);
    return true;
}

void CQtCameraSource::startCamera()
{
    m_camera->start();
}

void CQtCameraSource::stopCamera()
{
    m_camera->stop();
}

void CQtCameraSource::deleteCamera()
{
    delete m_camera;
    m_camera = nullptr;
}

/*
 * Runs one camera at a time through Qt Multimedia and shows it in a viewfinder widget. A name from
 * cameraNames goes to createCamera with a widget from createViewfinder; starting and stopping use
 * the camera pointer unchecked, so they need a createCamera that returned true.
 */
#include "ui/views/qtcamerabackend.h"

#include <QCamera>
#include <QCameraInfo>
#include <QCameraViewfinder>

CQtCameraBackend::CQtCameraBackend() = default;

CQtCameraBackend::~CQtCameraBackend()
{
    if (m_camera) {
        m_camera->stop();
        deleteCamera();
    }
}

QStringList CQtCameraBackend::cameraNames() const
{
    QStringList names;
    const QList<QCameraInfo> cameras = QCameraInfo::availableCameras(QCamera::UnspecifiedPosition);
    for (const QCameraInfo& camera : cameras)
        names.append(camera.deviceName());
    return names;
}

QWidget* CQtCameraBackend::createViewfinder(QWidget* parent)
{
    return new QCameraViewfinder(parent);
}

bool CQtCameraBackend::createCamera(const QString& deviceName, QWidget* viewfinder)
{
    auto* finder = qobject_cast<QCameraViewfinder*>(viewfinder);
    // A camera from a null description may fall back on the back end's first camera, which
    // would show another device's picture.
    const QCameraInfo info(deviceName.toLatin1());
    if (!finder || info.isNull())
        return false;
    m_camera = new QCamera(info);
    m_camera->setCaptureMode(QCamera::CaptureStillImage);
    m_camera->setViewfinder(finder);
    return true;
}

void CQtCameraBackend::startCamera()
{
    m_camera->start();
}

void CQtCameraBackend::stopCamera()
{
    m_camera->stop();
}

// Clearing the pointer keeps the destructor from stopping and deleting the same camera again.
void CQtCameraBackend::deleteCamera()
{
    delete m_camera;
    m_camera = nullptr;
}

// C linkage keeps the exported name unmangled, so it can be looked up by name. Each call makes a
// new object that the caller owns.
extern "C" Q_DECL_EXPORT ICameraBackend* tessaro_camera_backend()
{
    return new CQtCameraBackend;
}

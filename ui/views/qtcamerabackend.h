#pragma once

// The camera back end on Qt Multimedia: QCameraInfo's list, QCameraViewfinder widgets and one
// QCamera, owned. Built into the camera module only (see camerabackend.h).
//
// Threading: GUI thread only.

#include "ui/views/camerabackend.h"

class QCamera;

class CQtCameraBackend : public ICameraBackend
{
public:
    CQtCameraBackend();
    ~CQtCameraBackend() override;

    QStringList cameraNames() const override;
    QWidget* createViewfinder(QWidget* parent) override;
    bool hasCamera() const override { return m_camera != nullptr; }
    bool createCamera(const QString& deviceName, QWidget* viewfinder) override;
    void startCamera() override;
    void stopCamera() override;
    void deleteCamera() override;

private:
    QCamera* m_camera = nullptr;
};

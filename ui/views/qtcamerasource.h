#pragma once

// The camera seam on Qt Multimedia: QCameraInfo's list and one QCamera, owned.
//
// Threading: GUI thread only.

#include "ui/views/camerasource.h"

class QCamera;

class CQtCameraSource : public CCameraSource
{
public:
    CQtCameraSource();
    ~CQtCameraSource() override;

    QStringList cameraNames() const override;
    bool hasCamera() const override { return m_camera != nullptr; }
    bool createCamera(const QString& deviceName, QCameraViewfinder* viewfinder) override;
    void startCamera() override;
    void stopCamera() override;
    void deleteCamera() override;

private:
    QCamera* m_camera = nullptr;
};

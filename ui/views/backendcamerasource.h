#pragma once

// The program's camera source: the camera seam on a back end of the camera module.
//
// Threading: GUI thread only.

#include "ui/views/camerasource.h"

#include <memory>

class ICameraBackend;

class CBackendCameraSource : public CCameraSource
{
public:
    // Takes ownership of the back end.
    explicit CBackendCameraSource(ICameraBackend* backend);
    ~CBackendCameraSource() override;

    QStringList cameraNames() const override;
    bool hasCamera() const override;
    bool createCamera(const QString& deviceName, QWidget* viewfinder) override;
    void startCamera() override;
    void stopCamera() override;
    void deleteCamera() override;

private:
    std::unique_ptr<ICameraBackend> m_backend;
};

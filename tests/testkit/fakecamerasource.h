#pragma once

// The camera seam with fake cameras: offers the device names it is given, in that order, and
// records what is done to its camera ("create <name>", "start <name>", "stop <name>",
// "delete <name>").
//
// Threading: GUI thread only.

#include "ui/views/camerasource.h"

class CFakeCameraSource : public CCameraSource
{
public:
    CFakeCameraSource() = default;
    ~CFakeCameraSource() override;

    void setCameras(const QStringList& names) { m_names = names; }
    // Names that the back end lists but can no longer open (unplugged meanwhile).
    void setGone(const QStringList& names) { m_gone = names; }

    QStringList cameraNames() const override { return m_names; }
    bool hasCamera() const override { return !m_camera.isEmpty(); }
    bool createCamera(const QString& deviceName, QWidget* viewfinder) override;
    void startCamera() override;
    void stopCamera() override;
    void deleteCamera() override;

    // The camera that exists (empty without one), whether it runs, and its viewfinder.
    QString camera() const { return m_camera; }
    bool isRunning() const { return m_running; }
    QWidget* viewfinder() const { return m_viewfinder; }
    // What was done since the last takeEvents.
    QStringList takeEvents();

private:
    void record(const char* event);

    QStringList m_names;
    QStringList m_gone;
    QString m_camera;
    bool m_running = false;
    QWidget* m_viewfinder = nullptr;
    QStringList m_events;
};

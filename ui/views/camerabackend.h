#pragma once

// What the camera module offers: Qt Multimedia's camera list, its viewfinder widget and one
// camera, behind a plain interface. Qt Multimedia and the sound libraries it pulls in take
// longer to load than the rest of the program, so they live in a module of their own that is
// loaded once the window is on screen (CCameraModule), and nothing else links them.
//
// Header only and without out-of-line code, so that the module and the program agree on it
// without either exporting symbols to the other.
//
// Threading: GUI thread only.

#include <QString>
#include <QStringList>

class QWidget;

class ICameraBackend
{
public:
    virtual ~ICameraBackend() = default;

    // Device names of the available cameras (/dev/videoN), in the back end's order.
    virtual QStringList cameraNames() const = 0;
    // A new viewfinder widget, owned by parent.
    virtual QWidget* createViewfinder(QWidget* parent) = 0;
    // Whether a camera has been created and not yet deleted.
    virtual bool hasCamera() const = 0;
    // Creates the camera for the device name in still-image capture mode, tied to a viewfinder
    // made by createViewfinder; false, and no camera, when the back end does not offer that
    // device (or the widget is no viewfinder).
    virtual bool createCamera(const QString& deviceName, QWidget* viewfinder) = 0;
    virtual void startCamera() = 0;
    virtual void stopCamera() = 0;
    virtual void deleteCamera() = 0;
};

// The module's one export: a new back end, owned by the caller.
extern "C" {
typedef ICameraBackend* (*TessaroCameraBackendFactory)();
}
#define TESSARO_CAMERA_BACKEND_SYMBOL "tessaro_camera_backend"

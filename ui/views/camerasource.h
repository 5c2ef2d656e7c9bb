#pragma once

// The camera seam of the content view: the camera list and the one preview camera behind a
// small interface, so that tests can offer fake cameras and watch them start, stop and go; the
// program's cameras come from the camera module (CBackendCameraSource). The
// preview's choice of camera lives here too: a camera matches a device entry when the USB device
// behind its node (found under the sysfs root) has the entry's vendor id, product id and serial.
//
// Threading: GUI thread only.

#include <QString>
#include <QStringList>

class AArray;
class QWidget;

class CCameraSource
{
public:
    CCameraSource();
    virtual ~CCameraSource();
    CCameraSource(const CCameraSource&) = delete;
    CCameraSource& operator=(const CCameraSource&) = delete;

    // Device names of the available cameras (/dev/videoN), in the back end's order.
    virtual QStringList cameraNames() const = 0;
    // Whether a camera has been created and not yet deleted.
    virtual bool hasCamera() const = 0;
    // Creates the camera for the device name in still-image capture mode, tied to the viewfinder;
    // false, and no camera, when the back end no longer offers that device. Only called while
    // there is no camera.
    virtual bool createCamera(const QString& deviceName, QWidget* viewfinder) = 0;
    // Start and stop the camera; only called while there is one.
    virtual void startCamera() = 0;
    virtual void stopCamera() = 0;
    // Deletes the camera; only called while there is one.
    virtual void deleteCamera() = 0;

    // Where the device tree is read; "/sys" unless a test points elsewhere.
    QString sysfsRoot() const { return m_sysfsRoot; }
    void setSysfsRoot(const QString& root) { m_sysfsRoot = root; }

    // The device identity of a camera node, or the empty tree (see CUsbDeviceTree).
    AArray parseDevicePath(const QString& devicePath) const;
    // Whether a camera's identity (never empty) names the device entry: equal ids, serials equal
    // without regard to case.
    static bool matches(const AArray& device, const AArray& identity);
    // Index of the first camera in names that matches the device, or -1. Cameras after the
    // first match are not looked up.
    int findCamera(const AArray& device, const QStringList& names) const;

    // Replaces the camera by a running one for the first camera that matches the device and
    // returns true. Without a match the camera, if any, is stopped and deleted, so that the
    // previous device's picture is not shown under the new one, and false is returned.
    bool startPreview(const AArray& device, QWidget* viewfinder);
    // Stops the camera, if any; it stays tied to the viewfinder until the next preview.
    void stopPreview();
    // Stops and deletes the camera, if any.
    void releaseCamera();

private:
    QString m_sysfsRoot;
};

/*
 * Chooses the preview camera by USB identity and runs it through the virtual calls a back end
 * implements. A preview request resolves camera nodes until one matches, then swaps cameras.
 * Stopping and releasing do nothing without a camera.
 */
#include "ui/views/camerasource.h"

#include "support/aarray.h"
#include "ui/views/usbdevicetree.h"

CCameraSource::CCameraSource() : m_sysfsRoot(CUsbDeviceTree::defaultSysfsRoot()) {}

CCameraSource::~CCameraSource() = default;

AArray CCameraSource::parseDevicePath(const QString& devicePath) const
{
    return CUsbDeviceTree::parseDevicePath(devicePath, m_sysfsRoot);
}

bool CCameraSource::matches(const AArray& device, const AArray& identity)
{
    return device.get("usb-vid").toInt() == identity.get("usb-vid").toInt() &&
           device.get("usb-pid").toInt() == identity.get("usb-pid").toInt() &&
           QString::compare(device.get("usb-serialNum").toQString(),
                            identity.get("usb-serialNum").toQString(), Qt::CaseInsensitive) == 0;
}

int CCameraSource::findCamera(const AArray& device, const QStringList& names) const
{
    for (int i = 0; i < names.size(); ++i) {
        const AArray identity = parseDevicePath(names.at(i));
        // A node with no identity is skipped here because matches() does not check for an empty
        // tree.
        if (!identity.isEmpty() && matches(device, identity))
            return i;
    }
    return -1;
}

bool CCameraSource::startPreview(const AArray& device, QWidget* viewfinder)
{
    const QStringList names = cameraNames();
    const int index = findCamera(device, names);
    // Runs even when index is -1, and before createCamera(), which may only be called while no
    // camera exists.
    releaseCamera();
    // Testing index first keeps names.at(-1) from being evaluated.
    if (index < 0 || !createCamera(names.at(index), viewfinder))
        return false;
    startCamera();
    return true;
}

void CCameraSource::stopPreview()
{
    if (hasCamera())
        stopCamera();
}

void CCameraSource::releaseCamera()
{
    if (!hasCamera())
        return;
    stopCamera();
    deleteCamera();
}

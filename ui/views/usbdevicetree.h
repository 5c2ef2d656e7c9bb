#pragma once

// The USB identity of a camera on Linux: its device node (/dev/videoN) is followed through sysfs,
// <root>/class/video4linux/<node>/device and up, to the USB device folder that holds idVendor,
// idProduct and serial.
//
// Threading: reentrant; touches only the files under the given sysfs root.

#include <QString>

class AArray;

class CUsbDeviceTree
{
public:
    // The device identity {"usb-vid": int, "usb-pid": int, "usb-serialNum": string} of the camera
    // node, or the empty tree when the camera is not identified. Only failures of the sysfs look-up
    // itself are logged (qCritical with the path as passed in).
    static AArray parseDevicePath(const QString& devicePath, const QString& sysfsRoot = defaultSysfsRoot());

    static QString defaultSysfsRoot() { return QStringLiteral("/sys"); }
};

#include "ui/views/usbdevicetree.h"

#include "support/aarray.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtDebug>

namespace {

// sysfs attributes are one short line; a page is all the kernel ever gives.
const qint64 AttributeLimit = 4096;

enum class ReadResult
{
    Ok,
    Missing,
    Failed
};

ReadResult readAttribute(const QString& folder, const char* name, QString& text)
{
    QFile file(folder + QLatin1Char('/') + QLatin1String(name));
    if (!file.exists())
        return ReadResult::Missing;
    if (!file.open(QIODevice::ReadOnly))
        return ReadResult::Failed;
    QByteArray bytes = file.read(AttributeLimit);
    if (bytes.endsWith('\n'))
        bytes.chop(1);
    text = QString::fromUtf8(bytes);
    return ReadResult::Ok;
}

// The id files hold four hexadecimal digits, as the USB ids in a device instance id do.
bool parseUsbId(const QString& text, int& id)
{
    static const QRegularExpression idForm(QStringLiteral("^[0-9a-f]{4}$"),
                                           QRegularExpression::CaseInsensitiveOption);
    if (!idForm.match(text).hasMatch())
        return false;
    id = text.toInt(nullptr, 16);
    return true;
}

// The node name of /dev/<node>; empty for anything else, so that no path leads out of the
// video4linux folder.
QString nodeName(const QString& devicePath)
{
    static const QString devPrefix = QStringLiteral("/dev/");
    if (!devicePath.startsWith(devPrefix))
        return QString();
    const QString node = devicePath.mid(devPrefix.size());
    if (node.isEmpty() || node == QLatin1String(".") || node == QLatin1String("..") ||
        node.contains(QLatin1Char('/')) || node.contains(QChar(0)))
        return QString();
    return node;
}

// The nearest folder from start upwards, inside root, that is a USB device (not an interface).
QString usbDeviceFolder(const QString& start, const QString& root)
{
    const QString inside = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    QString folder = start;
    while (folder.startsWith(inside)) {
        if (QFileInfo::exists(folder + QLatin1String("/idVendor")) &&
            QFileInfo::exists(folder + QLatin1String("/idProduct")))
            return folder;
        folder = QFileInfo(folder).path();
    }
    return QString();
}

} // namespace

AArray CUsbDeviceTree::parseDevicePath(const QString& devicePath, const QString& sysfsRoot)
{
    const QString node = nodeName(devicePath);
    if (node.isEmpty())
        return AArray();

    const QString nodeFolder = sysfsRoot + QLatin1String("/class/video4linux/") + node;
    if (!QFileInfo(nodeFolder).isDir()) {
        qCritical().noquote() << QStringLiteral("Locate video4linux node failed(link='%1')!").arg(devicePath);
        return AArray();
    }
    const QFileInfo deviceLink(nodeFolder + QLatin1String("/device"));
    const QString parent = deviceLink.canonicalFilePath();
    if (parent.isEmpty() || !deviceLink.isDir()) {
        qCritical().noquote() << QStringLiteral("Get parent device failed(link='%1')!").arg(devicePath);
        return AArray();
    }

    // A node that is not on USB (a platform or PCI capture device) has no USB device above it.
    const QString root = QFileInfo(sysfsRoot).canonicalFilePath();
    const QString usbDevice = root.isEmpty() ? QString() : usbDeviceFolder(parent, root);
    if (usbDevice.isEmpty())
        return AArray();
    QString deviceClass;
    if (readAttribute(usbDevice, "bDeviceClass", deviceClass) == ReadResult::Ok &&
        deviceClass.compare(QLatin1String("09")) == 0)
        return AArray(); // a hub

    QString texts[3];
    const char* names[3] = {"idVendor", "idProduct", "serial"};
    for (int i = 0; i < 3; ++i) {
        const ReadResult result = readAttribute(usbDevice, names[i], texts[i]);
        if (result == ReadResult::Failed) {
            qCritical().noquote()
                << QStringLiteral("Read %1 failed(link='%2')!").arg(QLatin1String(names[i]), devicePath);
            return AArray();
        }
        if (result == ReadResult::Missing)
            return AArray();
    }
    int vid = 0;
    int pid = 0;
    // Without a serial number the device cannot be told from another of its kind.
    if (!parseUsbId(texts[0], vid) || !parseUsbId(texts[1], pid) || texts[2].isEmpty())
        return AArray();

    AArray identity;
    identity["usb-vid"] = vid;
    identity["usb-pid"] = pid;
    identity["usb-serialNum"] = texts[2];
    return identity;
}

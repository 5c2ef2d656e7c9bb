#pragma once

// A sysfs tree in a temporary folder, laid out as the kernel lays out USB cameras:
// devices/<path of a USB device>/<interface>/video4linux/<node>, with
// class/video4linux/<node> a link to it and <node>/device a link to the interface.

#include <QString>
#include <QTemporaryDir>

class CFakeSysfs
{
public:
    CFakeSysfs();

    bool isValid() const { return m_valid; }
    QString root() const { return m_root.path(); }

    // A USB device folder, path relative to devices/ (e.g. "pci0000:00/0000:00:14.0/usb1/1-2"),
    // holding the id texts as given; a null serial leaves the serial file out. deviceClass "09"
    // makes it a hub.
    void addUsbDevice(const QString& path, const QString& idVendor, const QString& idProduct,
                      const QString& serial = QString(), const QString& deviceClass = QStringLiteral("00"));
    // A plain device folder (no USB ids), for nodes that are not on USB.
    void addFolder(const QString& path);
    // The node /dev/<node> on the device folder at path (relative to devices/), usually a USB
    // interface such as ".../1-2/1-2:1.0".
    void addVideoNode(const QString& node, const QString& path);
    // A node whose device link points at nothing.
    void addBrokenNode(const QString& node);
    // Makes reading a file fail, even for root, by putting a folder in its place (path relative
    // to devices/, e.g. ".../1-2/serial").
    void makeUnreadable(const QString& path);

private:
    void writeFile(const QString& path, const QString& text);
    void link(const QString& target, const QString& linkPath);

    QTemporaryDir m_root;
    bool m_valid = false;
};

/*
 * Builds a small device tree out of real folders, files and symbolic links below a temporary
 * folder. Calls can follow one another without checks, because a failed step clears m_valid and no
 * later success sets it again. makeUnreadable replaces an existing file, so it has to come after
 * the addUsbDevice that writes it.
 */
#include "tests/testkit/fakesysfs.h"

#include <QDir>
#include <QFile>

CFakeSysfs::CFakeSysfs()
{
    m_valid = m_root.isValid() && QDir(m_root.path()).mkpath(QStringLiteral("devices")) &&
              QDir(m_root.path()).mkpath(QStringLiteral("class/video4linux"));
}

void CFakeSysfs::addFolder(const QString& path)
{
    // m_valid stands last in the expression so that the folder is still attempted after an earlier
    // failure.
    m_valid = QDir(m_root.path()).mkpath(QLatin1String("devices/") + path) && m_valid;
}

void CFakeSysfs::addUsbDevice(const QString& path, const QString& idVendor, const QString& idProduct,
                              const QString& serial, const QString& deviceClass)
{
    addFolder(path);
    const QString folder = QLatin1String("devices/") + path + QLatin1Char('/');
    writeFile(folder + QLatin1String("idVendor"), idVendor);
    writeFile(folder + QLatin1String("idProduct"), idProduct);
    writeFile(folder + QLatin1String("bDeviceClass"), deviceClass);
    // An empty but non-null serial still makes a file, holding just the line feed.
    if (!serial.isNull())
        writeFile(folder + QLatin1String("serial"), serial);
}

void CFakeSysfs::addVideoNode(const QString& node, const QString& path)
{
    const QString nodePath = QLatin1String("devices/") + path + QLatin1String("/video4linux/") + node;
    addFolder(path + QLatin1String("/video4linux/") + node);
    // The target is relative: node video0 on path usb1 gives
    // ../../devices/usb1/video4linux/video0.
    link(QDir(m_root.filePath(QStringLiteral("class/video4linux")))
             .relativeFilePath(m_root.filePath(nodePath)),
         QLatin1String("class/video4linux/") + node);
    // Resolved from the node's own folder, two levels up is the device folder at path.
    link(QStringLiteral("../.."), nodePath + QLatin1String("/device"));
}

void CFakeSysfs::addBrokenNode(const QString& node)
{
    const QString nodePath = QLatin1String("class/video4linux/") + node;
    m_valid = QDir(m_root.path()).mkpath(nodePath) && m_valid;
    link(QStringLiteral("../../../devices/gone"), nodePath + QLatin1String("/device"));
}

void CFakeSysfs::makeUnreadable(const QString& path)
{
    const QString file = m_root.filePath(QLatin1String("devices/") + path);
    // If the file does not exist, remove fails, mkdir is skipped and m_valid becomes false.
    m_valid = QFile::remove(file) && QDir().mkdir(file) && m_valid;
}

void CFakeSysfs::writeFile(const QString& path, const QString& text)
{
    QFile file(m_root.filePath(path));
    // The kernel ends every attribute with a line feed.
    m_valid = file.open(QIODevice::WriteOnly) && file.write(text.toUtf8() + '\n') >= 0 && m_valid;
}

void CFakeSysfs::link(const QString& target, const QString& linkPath)
{
    m_valid = QFile::link(target, m_root.filePath(linkPath)) && m_valid;
}

/*
 * Receives the kernel's device events on a non-blocking netlink socket and turns them into one Qt
 * signal. start() binds the socket and hands it to a notifier; the event loop then calls
 * onReadable(), which empties the socket, judges each datagram with isDeviceChange() and emits at
 * most once per wake-up. The descriptor doubles as the state: it is stored only after a successful
 * bind, so a failed start() can be tried again.
 */
#include "device/ueventwatcher.h"

#include <QList>
#include <QSocketNotifier>
#include <QString>

#include <cerrno>
#include <cstring>

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

CUeventWatcher::CUeventWatcher(QObject* parent) : QObject(parent) {}

CUeventWatcher::~CUeventWatcher()
{
    // The notifier goes first, while the descriptor it watches is still open.
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

bool CUeventWatcher::start()
{
    if (m_fd >= 0)
        return true;
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    if (fd < 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    // Group 1: the kernel's own events, which any user may read.
    address.nl_groups = 1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // Read before close(), which may overwrite errno.
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &CUeventWatcher::onReadable);
    return true;
}

void CUeventWatcher::onReadable()
{
    bool changed = false;
    char buffer[8192];
    for (;;) {
        sockaddr_nl from{};
        // Set anew each round, since recvfrom() overwrites it with the length of the returned
        // address.
        socklen_t fromLength = sizeof from;
        const ssize_t n =
            ::recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // EAGAIN: drained. ENOBUFS: events were lost, so something may have changed.
            if (errno == ENOBUFS)
                changed = true;
            break;
        }
        // Only the kernel (port 0) speaks on this group; anything else is ignored.
        if (from.nl_pid != 0)
            continue;
        if (isDeviceChange(QByteArray(buffer, int(n))))
            changed = true;
    }
    if (changed)
        emit devicesChanged();
}

bool CUeventWatcher::isDeviceChange(const QByteArray& message)
{
    // The leading "add@/devices/..." field matches neither prefix; "ACTION=add" and
    // "SUBSYSTEM=usb" together give true, while an action such as "change" gives false.
    const QList<QByteArray> fields = message.split('\0');
    QByteArray action;
    QByteArray subsystem;
    for (const QByteArray& field : fields) {
        if (field.startsWith("ACTION="))
            action = field.mid(7);
        else if (field.startsWith("SUBSYSTEM="))
            subsystem = field.mid(10);
    }
    if (action != "add" && action != "remove")
        return false;
    return subsystem == "video4linux" || subsystem == "usb";
}

/*
 * Runs a private Xvfb server and looks at it from outside the program under test. start launches
 * the server, learns its display number and opens the xcb connection that the window queries
 * share; the queries about windows and selections return empty or false without it. The picture
 * checks take another path: screenshot runs an external program, grab crops its result, and
 * nearestPicture and contrastIn judge the pixels.
 */
#include "tests/testkit/xserver.h"

#include <QColor>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

constexpr int StartMs = 15000;
constexpr quint32 IconicState = 3;
// Bit 1 of the WM_HINTS flags, which says that the initial state field is filled in.
constexpr quint32 StateHint = 1 << 1;

// The reply of an xcb request, freed at the end of the scope.
template <class T> struct Reply
{
    // Null when the request failed, for example because the window has gone meanwhile, so test the
    // Reply before using the arrow. Copying is disabled because two owners would free the same
    // memory.
    T* p;
    explicit Reply(T* reply) : p(reply) {}
    ~Reply() { std::free(p); }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

// Relative luminance as the web contrast rules define it, from 0 for black to 1 for white. Each
// channel is made linear before weighting, so mid grey (128, 128, 128) gives about 0.22, not 0.5.
double luminance(QRgb rgb)
{
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}

} // namespace

CXServer::CXServer() = default;

CXServer::~CXServer()
{
    // The connection is closed while the server still runs; then the server gets 5 s to end by
    // itself before it is killed.
    if (m_connection)
        xcb_disconnect(m_connection);
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

void CXServer::startTied(QProcess& process, const QString& program, const QStringList& arguments)
{
    // setpriv asks the kernel to kill the process when the thread that started it ends, so a
    // crashed test leaves no server behind. It then replaces itself with the program, so
    // terminate() and kill() on the QProcess reach the program itself.
    process.start(
        QStringLiteral("setpriv"),
        QStringList{QStringLiteral("--pdeathsig"), QStringLiteral("KILL"), QStringLiteral("--"), program} +
            arguments);
}

bool CXServer::start()
{
    // Xvfb takes the first free display number and writes it to its standard output.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    startTied(m_process, QStringLiteral("Xvfb"),
              {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
               QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
               QStringLiteral("tcp"), QStringLiteral("-noreset")});
    // This only proves that setpriv started. If Xvfb is missing, the process ends without printing
    // a number and the check further down reports it.
    if (!m_process.waitForStarted(StartMs)) {
        m_error = QStringLiteral("Xvfb does not start: %1").arg(m_process.errorString());
        return false;
    }
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    // Reading goes on to the line break, because the number may arrive in pieces: "1" could be the
    // start of "10". The loop also ends when the process dies or the time is up.
    while (!out.contains('\n') && clock.elapsed() < StartMs && m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(100);
        out += m_process.readAllStandardOutput();
    }
    bool ok = false;
    const int number = out.trimmed().toInt(&ok);
    if (!ok) {
        m_error = QStringLiteral("Xvfb gave no display number: %1")
                      .arg(QString::fromLocal8Bit(m_process.readAllStandardError()));
        return false;
    }
    m_display = QStringLiteral(":%1").arg(number);
    m_connection = xcb_connect(m_display.toLatin1().constData(), nullptr);
    if (xcb_connection_has_error(m_connection)) {
        // xcb returns a connection object even on failure, and it has to be released. The pointer
        // is then cleared because the destructor and the queries test it.
        xcb_disconnect(m_connection);
        m_connection = nullptr;
        m_error = QStringLiteral("cannot connect to %1").arg(m_display);
        return false;
    }
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    return true;
}

quint32 CXServer::atom(const QByteArray& name)
{
    // The 0 lets the server create an unknown atom, so a result of 0 means that no reply came.
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, quint16(name.size()), name.constData()), nullptr));
    return reply ? reply->atom : 0;
}

bool CXServer::selectionOwned(const QByteArray& selection)
{
    if (!m_connection)
        return false;
    Reply<xcb_get_selection_owner_reply_t> reply(xcb_get_selection_owner_reply(
        m_connection, xcb_get_selection_owner(m_connection, atom(selection)), nullptr));
    return reply && reply->owner != XCB_NONE;
}

QString CXServer::textProperty(quint32 window, quint32 property)
{
    // The length counts 4-byte units, so at most 1024 bytes of the text are read. A missing
    // property gives an empty string.
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
        nullptr));
    if (!reply)
        return QString();
    return QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(reply.p)),
                             xcb_get_property_value_length(reply.p));
}

QList<XWindowInfo> CXServer::windowsOf(qint64 pid)
{
    QList<XWindowInfo> result;
    if (!m_connection)
        return result;
    const quint32 pidAtom = atom("_NET_WM_PID");
    // Only direct children of the root window are looked at, so a window embedded in another one,
    // such as a tray icon, is not listed.
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr));
    if (!tree)
        return result;
    const xcb_window_t* children = xcb_query_tree_children(tree.p);
    const int count = xcb_query_tree_children_length(tree.p);
    for (int i = 0; i < count; ++i) {
        const xcb_window_t window = children[i];
        Reply<xcb_get_property_reply_t> pidReply(xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1),
            nullptr));
        // One CARDINAL takes 4 bytes; windows without a process id, or closed since the tree was
        // read, are skipped here.
        if (!pidReply || xcb_get_property_value_length(pidReply.p) != 4 ||
            *static_cast<const quint32*>(xcb_get_property_value(pidReply.p)) != quint32(pid))
            continue;
        XWindowInfo info;
        info.id = window;
        Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
            m_connection, xcb_get_window_attributes(m_connection, window), nullptr));
        // Viewable means that the window and all its ancestors are mapped.
        info.mapped = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        info.name = textProperty(window, atom("_NET_WM_NAME"));
        if (info.name.isEmpty())
            info.name = textProperty(window, XCB_ATOM_WM_NAME);
        Reply<xcb_get_property_reply_t> hints(xcb_get_property_reply(
            m_connection,
            xcb_get_property(m_connection, 0, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, 9), nullptr));
        // The flags are the first field and the initial state is the third, so at least 12 bytes
        // are needed to read both.
        if (hints && xcb_get_property_value_length(hints.p) >= 12) {
            const auto* fields = static_cast<const quint32*>(xcb_get_property_value(hints.p));
            info.iconic = (fields[0] & StateHint) && fields[2] == IconicState;
        }
        Reply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr));
        if (geometry)
            info.geometry = QRect(geometry->x, geometry->y, geometry->width, geometry->height);
        result << info;
    }
    return result;
}

QRect CXServer::embeddedGeometry(quint32 window)
{
    if (!m_connection || !window)
        return QRect();
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr));
    Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
        m_connection, xcb_get_window_attributes(m_connection, window), nullptr));
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr));
    // A window still directly under the root has not been embedded yet, and one that is not
    // viewable has no place on the screen, so both give an empty rectangle.
    if (!tree || tree->parent == m_root || !attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
        !geometry)
        return QRect();
    // The geometry is relative to the parent, so the window's own corner is translated to the
    // root: at (2, 2) inside a parent at (1200, 0) it becomes (1202, 2).
    Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
        m_connection, xcb_translate_coordinates(m_connection, window, m_root, 0, 0), nullptr));
    if (!origin)
        return QRect();
    return QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
}

bool CXServer::screenshot(const QString& path)
{
    QProcess import;
    import.start(QStringLiteral("import"), {QStringLiteral("-display"), m_display, QStringLiteral("-window"),
                                            QStringLiteral("root"), path});
    return import.waitForFinished(15000) && import.exitStatus() == QProcess::NormalExit &&
           import.exitCode() == 0;
}

QImage CXServer::grab(const QRect& rect)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("screen.png"));
    QImage image;
    // The image is fully loaded into memory here, so it outlives the temporary folder, which is
    // removed on return.
    if (!dir.isValid() || !screenshot(path) || !image.load(path))
        return QImage();
    return image.copy(rect).convertToFormat(QImage::Format_RGB32);
}

// Returns the index in pictures of the best match within part, which has to lie inside area. There
// is no limit on the distance, so a poor match is still returned; -1 means that the grab failed or
// no picture could be compared.
int CXServer::nearestPicture(const QRect& area, const QRect& part, const QStringList& pictures)
{
    const QImage screen = grab(part);
    if (screen.isNull())
        return -1;
    int nearest = -1;
    double nearestDistance = 0;
    for (int i = 0; i < pictures.size(); ++i) {
        const QImage picture(pictures.at(i));
        if (picture.isNull())
            continue;
        // Stretched over the area as a widget paints it.
        QImage stretched(area.size(), QImage::Format_ARGB32);
        // A new QImage holds undefined pixels, which would otherwise show through the picture's
        // transparent parts.
        stretched.fill(Qt::transparent);
        {
            // The inner block ends the painter before the pixels are read.
            QPainter painter(&stretched);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(stretched.rect(), picture);
        }
        // Weighted by the picture's opacity, so what shows through its transparent parts counts less.
        const QPoint offset = part.topLeft() - area.topLeft();
        // An opaque pixel that is off by 10 and a fully transparent one that is off by 300 average
        // to 10, because the second adds to neither sum.
        double sum = 0;
        double weight = 0;
        for (int y = 0; y < screen.height(); ++y) {
            for (int x = 0; x < screen.width(); ++x) {
                const QRgb want = stretched.pixel(offset + QPoint(x, y));
                const QRgb seen = screen.pixel(x, y);
                const double alpha = qAlpha(want) / 255.0;
                sum += alpha * (std::abs(qRed(want) - qRed(seen)) + std::abs(qGreen(want) - qGreen(seen)) +
                                std::abs(qBlue(want) - qBlue(seen)));
                weight += alpha;
            }
        }
        // A picture that is fully transparent over this part cannot be judged and would divide by
        // zero.
        if (weight <= 0)
            continue;
        const double distance = sum / weight;
        // On a tie the earlier picture wins.
        if (nearest < 0 || distance < nearestDistance) {
            nearest = i;
            nearestDistance = distance;
        }
    }
    return nearest;
}

// Returns the contrast ratio of the text in rect against its most frequent colour: 1 for a plain
// area, 21 for black on white, and 0 when nothing could be grabbed.
double CXServer::contrastIn(const QRect& rect)
{
    const QImage part = grab(rect);
    if (part.isNull())
        return 0;
    QHash<QRgb, int> counts;
    for (int y = 0; y < part.height(); ++y) {
        for (int x = 0; x < part.width(); ++x)
            ++counts[part.pixel(x, y) & 0xffffff];
    }
    if (counts.isEmpty())
        return 0;
    QRgb background = counts.constBegin().key();
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
        if (it.value() > counts.value(background))
            background = it.key();
    }
    // The text is what stands out most: take the contrast that the most contrasting 0.5% of the
    // pixels reach, so a few stray pixels do not count and thin text still does.
    const double back = luminance(background);
    std::vector<double> ratios;
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
        const double text = luminance(it.key());
        const double ratio = (qMax(back, text) + 0.05) / (qMin(back, text) + 0.05);
        // One entry per pixel, not per colour, so that the position in the sorted list stands for
        // a share of the area.
        ratios.insert(ratios.end(), size_t(it.value()), ratio);
    }
    std::sort(ratios.begin(), ratios.end(), std::greater<double>());
    // For 40 x 20 = 800 pixels this is index 4, so five pixels must reach the ratio. Below 200
    // pixels the index is 0, the highest ratio of all.
    const double ratio = ratios[ratios.size() / 200];
    return ratio;
}

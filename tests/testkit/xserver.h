#pragma once

// A private X server for the end-to-end tests: Xvfb on a display number it picks itself
// (-displayfd), with an xcb connection for looking at windows and selections the way a desktop
// would, and screenshots through ImageMagick's import.
//
// Threading: use from one thread.

#include <QList>
#include <QProcess>
#include <QRect>
#include <QString>

class QImage;
class QStringList;
struct xcb_connection_t;

struct XWindowInfo
{
    quint32 id = 0;
    QString name;        // _NET_WM_NAME, else WM_NAME
    bool mapped = false; // viewable
    bool iconic = false; // WM_HINTS asks to start iconic (minimised)
    QRect geometry;
};

class CXServer
{
public:
    CXServer();
    ~CXServer();
    CXServer(const CXServer&) = delete;
    CXServer& operator=(const CXServer&) = delete;

    // Starts a program that is killed when the test's process ends (setpriv --pdeathsig), so a
    // test stopped by its time-out leaves no X server, tray or program running.
    static void startTied(QProcess& process, const QString& program, const QStringList& arguments);

    // Starts Xvfb (1280x800, no TCP); false with errorString() when it does not come up.
    bool start();
    bool isRunning() const { return m_connection != nullptr; }
    QString errorString() const { return m_error; }
    // ":<n>"
    QString display() const { return m_display; }

    // Whether some client owns the selection (for example "_NET_SYSTEM_TRAY_S0", a tray host).
    bool selectionOwned(const QByteArray& selection);
    // The top-level windows whose _NET_WM_PID is pid (children of the root window only: a tray
    // icon embedded in a tray host is not among them).
    QList<XWindowInfo> windowsOf(qint64 pid);

    // Where a window is on the screen when it is viewable and its parent is not the root window
    // (a tray icon once the tray host has embedded it); an empty rectangle otherwise.
    QRect embeddedGeometry(quint32 window);

    // Saves the whole screen as a PNG; false when import fails.
    bool screenshot(const QString& path);
    // That rectangle of the screen; a null image when it cannot be read.
    QImage grab(const QRect& rect);
    // Of the picture files, the index of the one that, stretched over area, looks most like what
    // the screen shows in part (inside area, for example the part no child widget covers); -1
    // when the screen or none of the pictures can be read.
    int nearestPicture(const QRect& area, const QRect& part, const QStringList& pictures);
    // The contrast ratio (as the WCAG defines it, 1 to 21) between the most common colour in the
    // rectangle of the screen (its background) and what stands out most from it (its text: the
    // contrast reached by the most contrasting 0.5% of the pixels); 0 when it cannot be read.
    double contrastIn(const QRect& rect);

private:
    quint32 atom(const QByteArray& name);
    QString textProperty(quint32 window, quint32 property);

    QProcess m_process;
    QString m_display;
    QString m_error;
    xcb_connection_t* m_connection = nullptr;
    quint32 m_root = 0;
};

#pragma once

// Loaded into the running program as a Qt generic plugin (see probeplugin.h), it answers a test's
// questions about the widgets on a local socket: one request line in, one line of JSON out.
// It reads and reports only; input comes from the X server (xdotool) as a user's would.
//
// Requests:
//   ping               {"pid": <process id>}: the GUI thread answers, so the window is not frozen
//   windows            {"windows": [<widget>...]}: every top-level widget, shown or not
//   find <path>        {"found": true, <widget>} or {"found": false}; path is names separated by
//                      "/", each an object name, a class name or a style class (".btn-title-close"),
//                      matched anywhere below the one before it, shown widgets first
//                      ("CDialogMsgView/btnOk", "QMenu")
//   tree               {"tree": <widget with "children">}: every shown top-level widget
//   heartbeat          {"longestMs": <ms>}: the longest gap between two ticks of a 1 ms timer on
//                      the GUI thread since the last heartbeat request (the first one starts it)
//   simdelay <export> <ms>
//                      {"result": <code>}: the simulated device library's sim_delay, as the
//                      program has loaded it (from its Frameworks folder)
// A <widget> holds class, name, visible, enabled, focus, cursor (its Qt::CursorShape), x, y, width,
// height (global, in pixels), and by
// kind: text, checked, value, minimum, maximum, handle (a slider's handle rect), currentText,
// currentIndex, items, popupItems (rects of the open list), tabs, actions, windowTitle, minimized,
// active, modal, winId (the X window, 0 before it is made), styleSheet, classes.
//
// Threading: lives on the GUI thread; it answers only while that thread runs its event loop.

#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>

class QLocalServer;
class QLocalSocket;
class QWidget;

class CWidgetProbe : public QObject
{
    Q_OBJECT

public:
    explicit CWidgetProbe(const QString& socketPath, QObject* parent = nullptr);
    ~CWidgetProbe() override;

private slots:
    void onNewConnection();
    void onReadyRead();

private:
    QJsonObject answer(const QByteArray& request) const;

    QJsonObject heartbeat();
    QJsonObject simDelay(const QString& argument) const;

    QLocalServer* m_server = nullptr;
    QTimer m_heartbeat;
    QElapsedTimer m_sinceTick;
    qint64 m_longestNs = 0;
};

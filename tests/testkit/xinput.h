#pragma once

// A user's mouse and keyboard on the test's X server, through xdotool (XTEST events, so the
// program receives them exactly as it would from real devices).

#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

class CXInput
{
public:
    explicit CXInput(const QString& display) : m_display(display) {}

    // Moves the pointer there, no button held.
    bool move(const QPoint& at) const;
    // Moves the pointer there and clicks (1 left, 3 right).
    bool click(const QPoint& at, int button = 1) const;
    // The centre of a rectangle.
    bool click(const QRect& rect, int button = 1) const { return click(rect.center(), button); }
    // Presses the button there, moves to the other point in steps and releases it there.
    bool drag(const QPoint& from, const QPoint& to, int steps = 8) const;
    // A key by its X name ("Return", "Escape", "Down").
    bool key(const QString& name) const;

private:
    bool run(const QStringList& arguments) const;

    QString m_display;
};

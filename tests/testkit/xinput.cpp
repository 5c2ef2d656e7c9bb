/*
 * Turns each gesture into one xdotool run on the chosen display and reports whether that run ended
 * with 0 within 10 s. click and drag chain their steps in a single command line, so a whole
 * gesture is one process and one result.
 */
#include "tests/testkit/xinput.h"

#include <QProcess>

bool CXInput::run(const QStringList& arguments) const
{
    QProcess xdotool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Only the child's environment changes, so the test's own DISPLAY stays as it was.
    env.insert(QStringLiteral("DISPLAY"), m_display);
    xdotool.setProcessEnvironment(env);
    xdotool.start(QStringLiteral("xdotool"), arguments);
    return xdotool.waitForFinished(10000) && xdotool.exitStatus() == QProcess::NormalExit &&
           xdotool.exitCode() == 0;
}

bool CXInput::move(const QPoint& at) const
{
    return run({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
}

bool CXInput::click(const QPoint& at, int button) const
{
    return run({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                QStringLiteral("click"), QString::number(button)});
}

bool CXInput::drag(const QPoint& from, const QPoint& to, int steps) const
{
    QStringList arguments{QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()),
                          QStringLiteral("mousedown"), QStringLiteral("1")};
    for (int i = 1; i <= steps; ++i) {
        // Multiplying before dividing makes the last step land exactly on the target. From x 0 to
        // 100 in 8 steps the stops are 13 (12.5 rounded), 25 and so on up to 100.
        const QPoint p = from + (to - from) * i / steps;
        arguments << QStringLiteral("mousemove") << QString::number(p.x()) << QString::number(p.y());
    }
    arguments << QStringLiteral("mouseup") << QStringLiteral("1");
    return run(arguments);
}

bool CXInput::key(const QString& name) const
{
    return run({QStringLiteral("key"), name});
}

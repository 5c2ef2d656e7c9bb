/*
 * Polls with a timer, because exec() blocks its caller while the dialog's event loop still
 * delivers timeouts.
 */
#include "tests/testkit/modaldialog.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>

QTimer* whenModalDialogOpens(const std::function<void(QDialog*)>& action)
{
    auto* poll = new QTimer(QCoreApplication::instance());
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, action]() {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        // Stopped before action runs, since action may spin an event loop itself and would then be
        // called again.
        poll->stop();
        poll->deleteLater();
        action(dialog);
    });
    poll->start();
    return poll;
}

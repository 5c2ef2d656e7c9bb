#include "probeplugin.h"

#include "widgetprobe.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <csignal>

namespace {

// TESSARO_PROBE_RAISE="<signal number>@load" raises the signal while the plugin loads (inside the
// program's QApplication constructor, before anything of the program exists); "<n>@show" raises
// it when the main window (CWindow) is shown, before the program's event loop runs.
class CShowSignaller : public QObject
{
public:
    CShowSignaller(int signalNumber, QObject* parent) : QObject(parent), m_signal(signalNumber) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (m_signal && event->type() == QEvent::Show && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow() && watched->inherits("CWindow")) {
            const int sig = m_signal;
            m_signal = 0;
            ::raise(sig);
        }
        return false;
    }

private:
    int m_signal;
};

void raiseOnRequest()
{
    const QStringList request = qEnvironmentVariable("TESSARO_PROBE_RAISE").split(QLatin1Char('@'));
    if (request.size() != 2)
        return;
    const int sig = request.at(0).toInt();
    if (request.at(1) == QLatin1String("load"))
        ::raise(sig);
    else if (request.at(1) == QLatin1String("show"))
        QCoreApplication::instance()->installEventFilter(
            new CShowSignaller(sig, QCoreApplication::instance()));
}

} // namespace

QObject* CProbePlugin::create(const QString& key, const QString& channelName)
{
    if (key.compare(QLatin1String("tessaroprobe"), Qt::CaseInsensitive) != 0 || channelName.isEmpty())
        return nullptr;
    auto* probe = new CWidgetProbe(channelName);
    raiseOnRequest();
    return probe;
}

/*
 * Answers line-based requests on a local socket with JSON read from the live widgets of the
 * process. onNewConnection() hooks up each client, and onReadyRead() takes the complete lines,
 * passes each to heartbeat(), simDelay() or answer(), and writes one reply line. answer() finds
 * widgets through windows() and findPath() and turns them into JSON with describe(), whose rects
 * are mapped to global coordinates. The heartbeat timer and its longest gap are the only state
 * kept between requests, and all clients share them, so one client's heartbeat request resets the
 * measurement for the others.
 */
#include "widgetprobe.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLibrary>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QProgressBar>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QWidget>

namespace {

void putRect(QJsonObject& o, const QRect& r)
{
    o.insert(QStringLiteral("x"), r.x());
    o.insert(QStringLiteral("y"), r.y());
    o.insert(QStringLiteral("width"), r.width());
    o.insert(QStringLiteral("height"), r.height());
}

// local is in w's own coordinates. Only the corner is mapped, as the mapping moves a rect without
// scaling it.
QRect globalRect(const QWidget* w, const QRect& local)
{
    return QRect(w->mapToGlobal(local.topLeft()), local.size());
}

// Shown windows come first, so a search in this order meets them before hidden ones. Qt's desktop
// widget is left out, as it is no window of the program.
QList<QWidget*> windows()
{
    QList<QWidget*> shown;
    QList<QWidget*> hidden;
    const QWidgetList all = QApplication::topLevelWidgets();
    for (QWidget* w : all) {
        if (w->windowType() == Qt::Desktop)
            continue;
        (w->isVisible() ? shown : hidden) << w;
    }
    return shown + hidden;
}

// Direct children only. A dialog or menu made with a parent is among them too, although windows()
// also lists it.
QList<QWidget*> childWidgets(const QWidget* w)
{
    QList<QWidget*> list;
    for (QObject* child : w->children()) {
        if (child->isWidgetType())
            list << static_cast<QWidget*>(child);
    }
    return list;
}

// Below the given widgets, nearest first.
QList<QWidget*> descendants(const QList<QWidget*>& roots)
{
    // Goes level by level and leaves the roots out: for roots A and B, where A holds a1, a1 holds
    // a2 and B holds b1, the result is a1, b1, a2.
    QList<QWidget*> result;
    QList<QWidget*> level = roots;
    while (!level.isEmpty()) {
        QList<QWidget*> next;
        for (QWidget* w : qAsConst(level)) {
            const QList<QWidget*> children = childWidgets(w);
            result += children;
            next += children;
        }
        level = next;
    }
    return result;
}

// Where the style draws the handle, as QSlider's own (protected) initStyleOption describes it.
QRect sliderHandle(const QSlider* slider)
{
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.subControls = QStyle::SC_None;
    option.orientation = slider->orientation();
    option.maximum = slider->maximum();
    option.minimum = slider->minimum();
    option.tickPosition = slider->tickPosition();
    option.tickInterval = slider->tickInterval();
    // A horizontal slider is reversed by an inverted appearance or by a right-to-left layout, and
    // the two together cancel out; a vertical one has its maximum at the top unless inverted. This
    // must read option.direction, filled in by initFrom(), before it is overwritten below, or the
    // style would mirror the handle a second time.
    option.upsideDown = slider->orientation() == Qt::Horizontal
                            ? slider->invertedAppearance() != (option.direction == Qt::RightToLeft)
                            : !slider->invertedAppearance();
    // The direction went into upsideDown.
    option.direction = Qt::LeftToRight;
    // The handle is drawn at sliderPosition, which differs from value during a drag with tracking
    // switched off.
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    option.singleStep = slider->singleStep();
    option.pageStep = slider->pageStep();
    if (slider->orientation() == Qt::Horizontal)
        option.state |= QStyle::State_Horizontal;
    return slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
}

bool matches(const QWidget* w, const QString& segment)
{
    // ".name": a style class, which the kit keeps as a true dynamic property.
    if (segment.startsWith(QLatin1Char('.')))
        return w->property(segment.mid(1).toUtf8().constData()) == QVariant(true);
    // inherits() accepts base classes as well, so "QAbstractButton" matches a QPushButton and
    // "QWidget" matches every widget.
    return w->objectName() == segment || w->inherits(segment.toLatin1().constData());
}

// Each segment settles on one widget and the next looks only below it, with no going back: if the
// first match for "A" holds no "B", "A/B" is not found even when another "A" does. An empty path
// gives nullptr.
QWidget* findPath(const QStringList& segments)
{
    QWidget* current = nullptr;
    for (const QString& segment : segments) {
        QList<QWidget*> candidates;
        if (current) {
            candidates = descendants({current});
        } else {
            // Only the first segment can match a window itself; later ones match strictly below
            // the widget found so far.
            const QList<QWidget*> tops = windows();
            candidates = tops + descendants(tops);
        }
        QWidget* visible = nullptr;
        QWidget* any = nullptr;
        for (QWidget* w : qAsConst(candidates)) {
            if (!matches(w, segment))
                continue;
            // Remembers the first hidden match as a fallback while the loop goes on looking for a
            // shown one, which ends it.
            if (!any)
                any = w;
            if (w->isVisible()) {
                visible = w;
                break;
            }
        }
        current = visible ? visible : any;
        if (!current)
            return nullptr;
    }
    return current;
}

QJsonObject describe(QWidget* w, bool withChildren)
{
    QJsonObject o;
    o.insert(QStringLiteral("class"), QString::fromLatin1(w->metaObject()->className()));
    o.insert(QStringLiteral("name"), w->objectName());
    o.insert(QStringLiteral("visible"), w->isVisible());
    o.insert(QStringLiteral("enabled"), w->isEnabled());
    o.insert(QStringLiteral("focus"), w->hasFocus());
    o.insert(QStringLiteral("cursor"), int(w->cursor().shape()));
    putRect(o, globalRect(w, w->rect()));
    if (w->isWindow()) {
        o.insert(QStringLiteral("windowTitle"), w->windowTitle());
        o.insert(QStringLiteral("minimized"), w->isMinimized());
        o.insert(QStringLiteral("active"), w->isActiveWindow());
        o.insert(QStringLiteral("modal"), w->isModal());
        // The X window, once there is one.
        o.insert(QStringLiteral("winId"), double(w->internalWinId()));
    }
    if (!w->styleSheet().isEmpty())
        o.insert(QStringLiteral("styleSheet"), w->styleSheet());
    // Style classes are the dynamic properties that are a real bool and true; the type check keeps
    // out strings and numbers that would merely convert to true.
    QJsonArray classes;
    for (const QByteArray& name : w->dynamicPropertyNames()) {
        const QVariant value = w->property(name.constData());
        if (value.type() == QVariant::Bool && value.toBool())
            classes.append(QString::fromUtf8(name));
    }
    if (!classes.isEmpty())
        o.insert(QStringLiteral("classes"), classes);

    if (const auto* label = qobject_cast<QLabel*>(w)) {
        o.insert(QStringLiteral("text"), label->text());
    } else if (const auto* button = qobject_cast<QAbstractButton*>(w)) {
        o.insert(QStringLiteral("text"), button->text());
        o.insert(QStringLiteral("checkable"), button->isCheckable());
        o.insert(QStringLiteral("checked"), button->isChecked());
    } else if (const auto* slider = qobject_cast<QAbstractSlider*>(w)) {
        o.insert(QStringLiteral("value"), slider->value());
        o.insert(QStringLiteral("minimum"), slider->minimum());
        o.insert(QStringLiteral("maximum"), slider->maximum());
        // Other sliders, such as scroll bars, report their value and range but no handle.
        if (const auto* bar = qobject_cast<const QSlider*>(slider)) {
            QJsonObject handle;
            putRect(handle, globalRect(w, sliderHandle(bar)));
            o.insert(QStringLiteral("handle"), handle);
        }
    } else if (const auto* bar = qobject_cast<QProgressBar*>(w)) {
        o.insert(QStringLiteral("value"), bar->value());
        o.insert(QStringLiteral("minimum"), bar->minimum());
        o.insert(QStringLiteral("maximum"), bar->maximum());
        o.insert(QStringLiteral("text"), bar->text());
    } else if (const auto* edit = qobject_cast<QLineEdit*>(w)) {
        o.insert(QStringLiteral("text"), edit->text());
    } else if (const auto* combo = qobject_cast<QComboBox*>(w)) {
        o.insert(QStringLiteral("currentText"), combo->currentText());
        o.insert(QStringLiteral("currentIndex"), combo->currentIndex());
        o.insert(QStringLiteral("placeholderText"), combo->placeholderText());
        QJsonArray items;
        for (int i = 0; i < combo->count(); ++i)
            items.append(combo->itemText(i));
        o.insert(QStringLiteral("items"), items);
        const QAbstractItemView* view = combo->view();
        // Row rects are reported only while the list is open, so a test has to open it before it
        // looks for popupItems.
        const bool open = view && view->isVisible();
        o.insert(QStringLiteral("popupVisible"), open);
        if (open) {
            QJsonArray rows;
            for (int i = 0; i < combo->count(); ++i) {
                QJsonObject row{{QStringLiteral("text"), combo->itemText(i)}};
                // A row may be wider than a narrow list shows it; only its shown part takes a click.
                const QRect rect = view->visualRect(combo->model()->index(i, combo->modelColumn()));
                // visualRect() is in viewport coordinates, hence the mapping through the viewport
                // and not the view. A row scrolled out of sight intersects to an empty rect and is
                // listed with width and height 0, so popupItems keeps the same indexes as items.
                putRect(row, globalRect(view->viewport(), rect.intersected(view->viewport()->rect())));
                rows.append(row);
            }
            o.insert(QStringLiteral("popupItems"), rows);
        }
    } else if (const auto* tabs = qobject_cast<QTabWidget*>(w)) {
        o.insert(QStringLiteral("currentIndex"), tabs->currentIndex());
        const QTabBar* bar = tabs->tabBar();
        QJsonArray list;
        for (int i = 0; i < tabs->count(); ++i) {
            QJsonObject tab{{QStringLiteral("text"), tabs->tabText(i)}};
            // tabRect() is relative to the tab bar, so mapping it through the tab widget would be
            // off by the bar's offset.
            putRect(tab, globalRect(bar, bar->tabRect(i)));
            list.append(tab);
        }
        o.insert(QStringLiteral("tabs"), list);
    } else if (const auto* menu = qobject_cast<QMenu*>(w)) {
        QJsonArray list;
        // Separators and hidden actions are listed too, so an index here is the action's index in
        // the menu, not its visible row.
        for (QAction* action : menu->actions()) {
            QJsonObject a{{QStringLiteral("text"), action->text()},
                          {QStringLiteral("enabled"), action->isEnabled()},
                          {QStringLiteral("visible"), action->isVisible()}};
            putRect(a, globalRect(menu, menu->actionGeometry(action)));
            list.append(a);
        }
        o.insert(QStringLiteral("actions"), list);
    }

    if (withChildren) {
        QJsonArray children;
        for (QWidget* child : childWidgets(w)) {
            // A child widget under a hidden parent is not visible either, so skipping the branch
            // loses nothing shown; a visible dialog with a hidden parent still comes in through
            // windows().
            if (child->isVisible())
                children.append(describe(child, true));
        }
        if (!children.isEmpty())
            o.insert(QStringLiteral("children"), children);
    }
    return o;
}

} // namespace

CWidgetProbe::CWidgetProbe(const QString& socketPath, QObject* parent) : QObject(parent)
{
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // A probe of an earlier program (one that was updated and restarted) may have left it.
    QLocalServer::removeServer(socketPath);
    // A failed listen() only warns: the program runs on as usual, but no probe answers.
    if (!m_server->listen(socketPath))
        qWarning("tessaroprobe: cannot listen on %s: %s", qPrintable(socketPath),
                 qPrintable(m_server->errorString()));
    connect(m_server, &QLocalServer::newConnection, this, &CWidgetProbe::onNewConnection);
}

CWidgetProbe::~CWidgetProbe() = default;

QJsonObject CWidgetProbe::heartbeat()
{
    // The timer is never stopped, so this block runs once and the lambda is connected once.
    // m_sinceTick must be started here, before it is read below; the lambda cannot run until
    // control is back in the event loop.
    if (!m_heartbeat.isActive()) {
        m_heartbeat.setTimerType(Qt::PreciseTimer);
        connect(&m_heartbeat, &QTimer::timeout, this, [this] {
            m_longestNs = qMax(m_longestNs, m_sinceTick.nsecsElapsed());
            m_sinceTick.restart();
        });
        m_heartbeat.start(1);
        m_sinceTick.start();
    }
    // The gap up to this request counts too: the request itself reached a running event loop.
    const qint64 longest = qMax(m_longestNs, m_sinceTick.nsecsElapsed());
    // Starts a new measuring period. With a longest tick gap of 3 ms and the last tick 40 ms ago,
    // this reply says 40, and the restart keeps those 40 ms out of the next one.
    m_longestNs = 0;
    m_sinceTick.restart();
    return QJsonObject{{QStringLiteral("longestMs"), double(longest) / 1e6}};
}

QJsonObject CWidgetProbe::simDelay(const QString& argument) const
{
    const QStringList parts = argument.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // The same file the program loaded, so the same library instance.
    QLibrary library(
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("Frameworks/libSDK_x86.so")));
    using Delay = int (*)(const char*, int);
    // Anything but exactly two words, or a library without sim_delay, gives -1 without a call. A
    // delay that is not a number becomes 0 through toInt().
    const auto delay = parts.size() == 2 ? reinterpret_cast<Delay>(library.resolve("sim_delay")) : nullptr;
    const int result = delay ? delay(parts.at(0).toUtf8().constData(), parts.at(1).toInt()) : -1;
    return QJsonObject{{QStringLiteral("result"), result}};
}

void CWidgetProbe::onNewConnection()
{
    // Takes every waiting connection, as several may have queued up by the time the slot runs.
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, &CWidgetProbe::onReadyRead);
        // The server owns its sockets, so without this a closed one would stay until the probe
        // itself is destroyed.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void CWidgetProbe::onReadyRead()
{
    auto* socket = qobject_cast<QLocalSocket*>(sender());
    if (!socket)
        return;
    // A line that has arrived only in part stays buffered until a later readyRead, and several
    // lines arriving together are answered in order.
    while (socket->canReadLine()) {
        const QByteArray request = socket->readLine().trimmed();
        QJsonObject reply;
        // heartbeat changes members, so it cannot be served by the const answer(). The word must
        // stand alone, and simdelay needs its blank and arguments; otherwise the line falls
        // through to answer() and gets the error reply.
        if (request == "heartbeat")
            reply = heartbeat();
        else if (request.startsWith("simdelay "))
            reply = simDelay(QString::fromUtf8(request.mid(9)));
        else
            reply = answer(request);
        // Compact JSON has no raw line break, as those inside strings are escaped, so the '\n'
        // ends exactly one reply.
        socket->write(QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n');
    }
}

QJsonObject CWidgetProbe::answer(const QByteArray& request) const
{
    // "find CDlgView/btnOk" has its blank at 4, giving the verb "find" and the argument
    // "CDlgView/btnOk"; a request without a blank is all verb.
    const int blank = request.indexOf(' ');
    const QByteArray verb = blank < 0 ? request : request.left(blank);
    const QString argument = blank < 0 ? QString() : QString::fromUtf8(request.mid(blank + 1)).trimmed();

    if (verb == "ping")
        return QJsonObject{{QStringLiteral("pid"), double(QCoreApplication::applicationPid())}};
    if (verb == "windows") {
        QJsonArray list;
        for (QWidget* w : windows())
            list.append(describe(w, false));
        return QJsonObject{{QStringLiteral("windows"), list}};
    }
    if (verb == "find") {
        QWidget* w = findPath(argument.split(QLatin1Char('/'), Qt::SkipEmptyParts));
        if (!w)
            return QJsonObject{{QStringLiteral("found"), false}};
        QJsonObject o = describe(w, false);
        o.insert(QStringLiteral("found"), true);
        return o;
    }
    if (verb == "tree") {
        QJsonArray list;
        for (QWidget* w : windows()) {
            if (w->isVisible())
                list.append(describe(w, true));
        }
        return QJsonObject{{QStringLiteral("tree"), list}};
    }
    // An empty line ends here too, so a client gets a reply to each line it sends.
    return QJsonObject{{QStringLiteral("error"), QStringLiteral("unknown request")}};
}

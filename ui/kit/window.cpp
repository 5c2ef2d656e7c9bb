#include "ui/kit/window.h"

#include "ui/kit/titlebar.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdlib>

namespace {

QRect availableGeometry()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

} // namespace

CWindow::CWindow(QWidget* parent, int kind)
    : QFrame(parent, Qt::WindowFlags()), CControl(this, QString(), parent), m_kind(kind)
{
    setFrameShape(QFrame::Panel);
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint);
    setMouseTracking(true);

    m_titleBar = new CTitleBar(this, QString());
    m_outerLayout = new QVBoxLayout;
    m_outerLayout->addWidget(m_titleBar);
    m_outerLayout->setContentsMargins(0, 0, 0, 0);
    m_outerLayout->setSpacing(0);
    m_contentLayout = new QVBoxLayout;
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    m_contentLayout->setSpacing(0);
    m_outerLayout->addLayout(m_contentLayout);
    setLayout(m_outerLayout);

    m_borderTimer = new QTimer(this);
    m_borderTimer->setObjectName(QStringLiteral("borderTimer"));
    m_borderTimer->setSingleShot(true);
    m_borderTimer->setInterval(BorderRecheckMs);
    connect(m_borderTimer, &QTimer::timeout, this, &CWindow::onBorderMouseMove);
    if (qApp)
        qApp->installEventFilter(this);

    const QRect r = availableGeometry();
    setMinimumSize(qMin(r.width(), 1024), qMin(r.height(), 768));
    setMaximumSize(r.width(), r.height());
    setGeometry(0, 0, minimumWidth(), minimumHeight());
}

CWindow::~CWindow()
{
    // The outer layout owns the content layout, so the inner one goes first; in the other order it
    // would be deleted twice.
    delete m_contentLayout;
    delete m_outerLayout;
    delete m_titleBar;
}

void CWindow::setContentWidget(QWidget* content)
{
    if (!content)
        return;
    // Content of 800x600 under a 34-pixel bar gives 802x636, placed at (559, 202) on a 1920x1040
    // area.
    const int w = content->width() + 2;
    const int h = content->height() + m_titleBar->height() + 2;
    setMinimumSize(w, h);
    const QRect avail = availableGeometry();
    // Placed relative to the screen origin, as the desktop's own left and top are not added.
    setGeometry((avail.width() - w) / 2, (avail.height() - h) / 2, w, h);
    content->setAutoFillBackground(true);
    content->setParent(this);
    m_contentLayout->addWidget(content);
}

void CWindow::setMainWindow(bool main)
{
    if (m_titleBar)
        m_titleBar->setMainWindow(main);
}

bool CWindow::isMainWindow() const
{
    return m_titleBar && m_titleBar->isMainWindow();
}

void CWindow::setTitle(const QString& title)
{
    if (m_titleBar)
        m_titleBar->setCaption(title);
}

QString CWindow::title() const
{
    return m_titleBar ? m_titleBar->caption() : QString();
}

void CWindow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_titleBar)
        return;
    pressAt(QPoint(qRound(event->localPos().x()), qRound(event->localPos().y())));
}

void CWindow::pressAt(const QPoint& p)
{
    m_pressX = p.x();
    m_pressY = p.y();
    m_pressed = true;
    m_dragging = false;
    if (!isOnBorder() && m_pressX > m_borderWidth && m_pressX < width() - 6 && m_pressY >= 0 &&
        m_pressY <= m_titleBar->titleHeight())
        m_dragging = true;
}

void CWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_pressed) {
        hitTest(QPoint(qRound(event->localPos().x()), qRound(event->localPos().y())));
        return;
    }
    moveTo(QPoint(qRound(event->localPos().x()), qRound(event->localPos().y())),
           QPoint(qRound(event->screenPos().x()), qRound(event->screenPos().y())));
}

void CWindow::moveTo(const QPoint& p, const QPoint& global)
{
    if (m_dragging) {
        move(global.x() - m_pressX, global.y() - m_pressY);
        return;
    }
    const int x = p.x();
    const int y = p.y();
    const int dx = x - m_pressX;
    const int dy = y - m_pressY;
    QRect rect = geometry();
    if (m_onLeft)
        rect.setLeft(qMin(rect.left() + dx, rect.right() - minimumWidth()));
    if (m_onRight)
        rect.setRight(rect.right() + dx);
    if (m_onBottom)
        rect.setBottom(rect.bottom() + dy);
    if (m_onTop)
        rect.setTop(qMin(rect.top() + dy, rect.bottom() - minimumHeight()));
    setGeometry(rect);
    emit sizeChange();
    if (!m_onLeft)
        m_pressX = x;
    if (!m_onTop)
        m_pressY = y;
}

// Measured from the press in screen coordinates: the window moves under the pointer while its
// left or top edge follows it, and a move delivered again after that must not count twice.
void CWindow::resizeFromChild(const QPoint& global)
{
    const int dx = global.x() - m_pressGlobal.x();
    const int dy = global.y() - m_pressGlobal.y();
    QRect rect = m_resizeStart;
    if (m_onLeft)
        rect.setLeft(qMin(m_resizeStart.left() + dx, m_resizeStart.right() - minimumWidth()));
    if (m_onRight)
        rect.setRight(m_resizeStart.right() + dx);
    if (m_onBottom)
        rect.setBottom(m_resizeStart.bottom() + dy);
    if (m_onTop)
        rect.setTop(qMin(m_resizeStart.top() + dy, rect.bottom() - minimumHeight()));
    setGeometry(rect);
    emit sizeChange();
}

void CWindow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    release();
}

void CWindow::release()
{
    m_pressed = false;
    m_dragging = false;
    m_childResize = false;
    onBorderMouseMove();
}

bool CWindow::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseMove && type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
        type != QEvent::MouseButtonDblClick)
        return false;
    // The window's own events reach its handlers; only its children's are looked at here.
    if (watched == this || !watched->isWidgetType() || static_cast<QWidget*>(watched)->window() != this)
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    const QPoint global(qRound(mouse->screenPos().x()), qRound(mouse->screenPos().y()));
    const QPoint p = mapFromGlobal(global);
    switch (type) {
    case QEvent::MouseMove:
        if (m_childResize) {
            resizeFromChild(global);
            // Accepted, or it would travel on to the window's own handler and resize twice.
            mouse->accept();
            return true;
        }
        if (!m_pressed)
            hitTest(p);
        return false;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if (mouse->button() != Qt::LeftButton || m_pressed || !m_titleBar)
            return false;
        hitTest(p);
        if (!isOnBorder())
            return false;
        // The press belongs to the border, not to the widget under it.
        pressAt(p);
        m_childResize = true;
        m_resizeStart = geometry();
        m_pressGlobal = global;
        mouse->accept();
        return true;
    default: // release
        if (!m_childResize || mouse->button() != Qt::LeftButton)
            return false;
        release();
        mouse->accept();
        return true;
    }
}

void CWindow::onBorderMouseMove()
{
    hitTest(mapFromGlobal(QCursor::pos()));
}

void CWindow::hitTest(const QPoint& p)
{
    if (m_pressed)
        return;
    // A maximised window fills the screen and has no border to drag.
    const bool sizable = !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen));
    m_onLeft = sizable && std::abs(p.x()) <= m_borderWidth;
    m_onRight = sizable && std::abs(p.x() - (width() - 1)) <= m_borderWidth;
    m_onBottom = sizable && std::abs(p.y() - (height() - 1)) <= m_borderWidth;
    m_onTop = sizable && std::abs(p.y()) <= m_borderWidth;
    // One timer, started only when idle, however many moves arrive meanwhile.
    if (isOnBorder() && !m_borderTimer->isActive())
        m_borderTimer->start();

    Qt::CursorShape shape = Qt::ArrowCursor;
    if (m_onBottom && m_onLeft)
        shape = Qt::SizeBDiagCursor;
    else if (m_onBottom && m_onRight)
        shape = Qt::SizeFDiagCursor;
    else if (m_onTop && m_onLeft)
        shape = Qt::SizeFDiagCursor;
    else if (m_onTop && m_onRight)
        shape = Qt::SizeBDiagCursor;
    else if (m_onLeft || m_onRight)
        shape = Qt::SizeHorCursor;
    else if (m_onTop || m_onBottom)
        shape = Qt::SizeVerCursor;
    setCursor(shape);
}

void CWindow::changeEvent(QEvent* event)
{
    QFrame::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    // However the state changed (title bar, task bar, window manager), the glyph follows it.
    if (m_titleBar)
        m_titleBar->setMaximizedLook(windowState() & Qt::WindowMaximized);
    if (windowState() & Qt::WindowMinimized)
        emit minimizeChange();
}

void CWindow::closeEvent(QCloseEvent* event)
{
    QFrame::closeEvent(event);
    // The title bar's close button does not lead here, as hiding or minimising sends no close
    // event.
    emit windowClosed(this);
}

/*
 * Runs a frameless window that does its own moving and resizing from mouse events. Hover moves go
 * to onBorderMouseMove(), which sets the four edge flags and the cursor. A left press freezes
 * those flags and records where it fell; the moves that follow either shift the window or stretch
 * the flagged edges, until the release runs the hit test again.
 */
#include "ui/kit/window.h"

#include "ui/kit/titlebar.h"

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

    const QRect r = availableGeometry();
    // An 800x600 screen area lowers the minimum to 800x600; a 1920x1040 one leaves it at 1024x768.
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
    m_pressX = qRound(event->localPos().x());
    m_pressY = qRound(event->localPos().y());
    m_pressed = true;
    m_dragging = false;
    // At a width of 1024 the drag zone spans x 6 to 1017 and y 0 to 34. The edge flags come from
    // the last hit test; if one is set, the press starts a resize instead.
    if (!isOnBorder() && m_pressX > m_borderWidth && m_pressX < width() - 6 && m_pressY >= 0 &&
        m_pressY <= m_titleBar->titleHeight())
        m_dragging = true;
}

void CWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_pressed) {
        onBorderMouseMove();
        return;
    }
    if (m_dragging) {
        // Keeps the pressed point under the cursor: pressed at (100, 10) with the cursor now at
        // screen (500, 300), the window goes to (400, 290).
        move(qRound(event->screenPos().x()) - m_pressX, qRound(event->screenPos().y()) - m_pressY);
        return;
    }
    const int x = qRound(event->localPos().x());
    const int y = qRound(event->localPos().y());
    const int dx = x - m_pressX;
    const int dy = y - m_pressY;
    QRect rect = geometry();
    // The clamp holds the right edge still; setGeometry() would widen a rectangle below the
    // minimum to the right and so push the window along.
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
    // Moving the right edge leaves the window's origin in place, so the press point must follow
    // the cursor or dx would be added again. Moving the left edge shifts the origin itself, which
    // already uses up dx.
    if (!m_onLeft)
        m_pressX = x;
    if (!m_onTop)
        m_pressY = y;
}

void CWindow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Cleared before the hit test, which returns early during a press.
    m_pressed = false;
    m_dragging = false;
    onBorderMouseMove();
}

void CWindow::onBorderMouseMove()
{
    const QPoint p = mapFromGlobal(QCursor::pos());
    // The flags stay frozen during a press, so a resize keeps its edges. A timer shot that ends
    // here is not renewed; the release restarts the checks.
    if (m_pressed)
        return;
    m_onLeft = std::abs(p.x()) <= m_borderWidth;
    // At a width of 1024 this holds for x 1018 to 1028, so a cursor just outside still counts.
    m_onRight = std::abs(p.x() - (width() - 1)) <= m_borderWidth;
    m_onBottom = std::abs(p.y() - (height() - 1)) <= m_borderWidth;
    m_onTop = std::abs(p.y()) <= m_borderWidth;
    // One timer, started only when idle, however many moves arrive meanwhile.
    if (isOnBorder() && !m_borderTimer->isActive())
        m_borderTimer->start();

    Qt::CursorShape shape = Qt::ArrowCursor;
    // Corners are tested before single edges, which would otherwise claim them.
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
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized))
        emit minimizeChange();
}

void CWindow::closeEvent(QCloseEvent* event)
{
    QFrame::closeEvent(event);
    // The title bar's close button does not lead here, as hiding or minimising sends no close
    // event.
    emit windowClosed(this);
}

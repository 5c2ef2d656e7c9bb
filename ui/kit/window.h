#pragma once

// The frameless main window: its own title bar above a content area. It moves itself when the
// title zone is dragged and resizes itself from a 5-pixel border with the matching cursors. The
// title bar's close button hides it (windowHidden) rather than closing it.
//
// The border hit test runs on mouse moves and then again every 50 ms from one timer of the
// window while the cursor rests near a border, so there is never more than one pending re-check.
// The content covers most of the border zone and its widgets take presses and, without mouse
// tracking, swallow moves; an application event filter therefore also sees the mouse events of
// the window's children, so every edge and corner shows its cursor and resizes over any content.

#include "ui/kit/control.h"

#include <QFrame>
#include <QPoint>
#include <QRect>

class QTimer;
class QVBoxLayout;
class CTitleBar;

class CWindow : public QFrame, public CControl
{
    Q_OBJECT

public:
    static constexpr int BorderRecheckMs = 50;

    explicit CWindow(QWidget* parent = nullptr, int kind = 0);
    ~CWindow() override;

    // Puts the content under the title bar, then sizes the window to it and centres it.
    void setContentWidget(QWidget* content);
    CTitleBar* titleBar() const { return m_titleBar; }
    void setMainWindow(bool main);
    bool isMainWindow() const;
    void setTitle(const QString& title);
    QString title() const;
    bool isOnBorder() const { return m_onLeft || m_onRight || m_onBottom || m_onTop; }
    bool isDragging() const { return m_dragging; }

signals:
    void windowClosed(QObject* window);
    void windowHidden();
    void sizeChange();
    void minimizeChange();
    void beforeClose();

public slots:
    void onBorderMouseMove();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The hit test at a point in window coordinates: sets the border flags and the cursor.
    void hitTest(const QPoint& p);
    void pressAt(const QPoint& p);
    void moveTo(const QPoint& p, const QPoint& global);
    void release();
    void resizeFromChild(const QPoint& global);

    int m_kind;
    QVBoxLayout* m_outerLayout = nullptr;
    QVBoxLayout* m_contentLayout = nullptr;
    CTitleBar* m_titleBar = nullptr;
    int m_pressX = 0;
    int m_pressY = 0;
    bool m_pressed = false;
    bool m_dragging = false;
    bool m_onLeft = false;
    bool m_onRight = false;
    bool m_onBottom = false;
    bool m_onTop = false;
    // The current press began on a child in the border zone and is the window's resize.
    bool m_childResize = false;
    QRect m_resizeStart;
    QPoint m_pressGlobal;
    int m_borderWidth = 5;
    QTimer* m_borderTimer = nullptr;
};

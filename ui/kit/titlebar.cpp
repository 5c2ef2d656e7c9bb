#include "ui/kit/titlebar.h"

#include "ui/kit/button.h"
#include "ui/kit/label.h"
#include "ui/kit/usrimg.h"
#include "ui/kit/window.h"

#include <QHBoxLayout>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

namespace {

// One value for all title bars; any negative number leaves the answer to Qt.
int s_trayForTests = -1;

} // namespace

CTitleBar::CTitleBar(QWidget* window, const QString& caption) : CWidget(window), m_window(window)
{
    setClasses(QStringLiteral("background-color header"));
    setMouseTracking(true);
    setAutoFillBackground(false);

    m_minButton = new CButton(this);
    m_maxButton = new CButton(this);
    m_closeButton = new CButton(this);
    // The main view shows these two for the main window.
    m_minButton->hide();
    m_maxButton->hide();
    m_minButton->setClasses(QStringLiteral("btn-title btn-title-min"));
    m_maxButton->setClasses(QStringLiteral("btn-title btn-title-max"));
    m_closeButton->setClasses(QStringLiteral("btn-title btn-title-close"));
    // Like a system frame's buttons they serve the mouse; Tab starts in the content.
    for (CButton* button : {m_minButton, m_maxButton, m_closeButton}) {
        button->setFixedSize(30, 24);
        button->setFocusPolicy(Qt::NoFocus);
    }

    m_icon = new CUsrImg(this);
    m_icon->setClasses(QStringLiteral("img-header-icon"));
    m_icon->setFixedSize(30, 30);

    if (m_window)
        connect(m_closeButton, &QPushButton::clicked, this, &CTitleBar::onCloseWnd);
    connect(m_minButton, &QPushButton::clicked, this, &CTitleBar::showMinimum);
    connect(m_maxButton, &QPushButton::clicked, this, &CTitleBar::showMaxNormal);

    m_caption = caption;
    m_captionLabel = new CLabel(this);
    m_captionLabel->setClasses(QStringLiteral("lbl-title-caption"));
    m_captionLabel->setTextInteractionFlags(Qt::NoTextInteraction);
    m_captionLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_captionLabel->setText(m_caption);

    m_rowLayout = new QHBoxLayout;
    m_rowLayout->addSpacing(8);
    m_rowLayout->addWidget(m_icon);
    m_rowLayout->addSpacing(2);
    m_rowLayout->addWidget(m_captionLabel);
    m_rowLayout->addWidget(m_minButton);
    m_rowLayout->addWidget(m_maxButton);
    m_rowLayout->addWidget(m_closeButton);
    m_rowLayout->addSpacing(4);
    m_rowLayout->setSpacing(3);
    m_rowLayout->setContentsMargins(0, 0, 0, 0);

    m_outerLayout = new QVBoxLayout;
    m_outerLayout->setSpacing(1);
    m_outerLayout->setContentsMargins(0, 0, 0, 0);
    m_outerLayout->addLayout(m_rowLayout);
    setLayout(m_outerLayout);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

CTitleBar::~CTitleBar()
{
    // The row layout goes with the outer one; the widgets go as children.
    delete m_outerLayout;
}

void CTitleBar::setCaption(const QString& caption)
{
    m_caption = caption;
    if (m_captionLabel)
        m_captionLabel->setText(caption);
}

void CTitleBar::setMaximizedLook(bool maximized)
{
    m_maxButton->setClasses(maximized ? QStringLiteral("btn-title btn-title-max btn-title-restore")
                                      : QStringLiteral("btn-title btn-title-max"));
}

void CTitleBar::setBottomWidget(QWidget* widget)
{
    // Item 0 is the title row, so a hosted widget is found at item 1.
    if (m_outerLayout->count() > 1) {
        if (QWidget* previous = m_outerLayout->itemAt(1)->widget())
            m_outerLayout->removeWidget(previous);
    }
    setMinimumHeight(m_titleHeight);
    setMaximumHeight(m_titleHeight);
    if (!widget)
        return;
    // The widget's height is read once, here: 100 pixels make the bar 34 + 100 + 10 = 144 high,
    // and later resizes of the widget do not change that.
    const int height = m_titleHeight + widget->height() + 10;
    setMinimumHeight(height);
    setMaximumHeight(height);
    widget->setParent(this);
    m_outerLayout->addWidget(widget);
}

void CTitleBar::setSystemTrayAvailableForTests(int available)
{
    s_trayForTests = available;
}

bool CTitleBar::systemTrayAvailable()
{
    if (s_trayForTests >= 0)
        return s_trayForTests != 0;
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void CTitleBar::showMinimum()
{
    if (QWidget* window = parentWidget())
        window->showMinimized();
    m_windowState = StateMinimized;
}

void CTitleBar::showMaxNormal()
{
    QWidget* window = parentWidget();
    if (m_windowState == StateMaximized) {
        if (window)
            window->showNormal();
        m_windowState = StateNormal;
    } else {
        if (window)
            window->showMaximized();
        m_windowState = StateMaximized;
    }
    // Without a window manager the platform may drop the state change event; the glyph shows
    // what was just asked for either way.
    if (window)
        setMaximizedLook(window->windowState() & Qt::WindowMaximized);
}

void CTitleBar::onCloseWnd()
{
    // The windowHidden() signal belongs to CWindow; for another kind of window the close button
    // does nothing.
    auto* window = qobject_cast<CWindow*>(m_window);
    if (!window)
        return;
    // Hidden without a tray to bring it back, the window could never be reached again.
    if (!systemTrayAvailable()) {
        showMinimum();
        return;
    }
    // Sent while the window is still shown, so directly connected slots run before it disappears.
    emit window->windowHidden();
    window->hide();
}

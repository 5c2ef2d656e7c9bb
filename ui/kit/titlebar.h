#pragma once

// The title bar of the frameless window: icon, caption, minimise, maximise and close buttons.
// The window's state as the title bar last asked for it (0 normal, 1 minimised, 2 maximised)
// is its own; it does not follow changes made by other means.

#include "ui/kit/widget.h"

#include <QString>

class QHBoxLayout;
class QVBoxLayout;
class CButton;
class CLabel;
class CUsrImg;

class CTitleBar : public CWidget
{
    Q_OBJECT

public:
    enum
    {
        StateNormal = 0,
        StateMinimized = 1,
        StateMaximized = 2
    };

    CTitleBar(QWidget* window, const QString& caption);
    ~CTitleBar() override;

    CButton* minButton() const { return m_minButton; }
    CButton* maxButton() const { return m_maxButton; }
    CButton* closeButton() const { return m_closeButton; }
    CUsrImg* iconLabel() const { return m_icon; }
    CLabel* captionLabel() const { return m_captionLabel; }

    QString caption() const { return m_caption; }
    void setCaption(const QString& caption);
    int titleHeight() const { return m_titleHeight; }
    int windowState() const { return m_windowState; }
    void setMainWindow(bool main) { m_mainWindow = main; }
    bool isMainWindow() const { return m_mainWindow; }
    // Shows the restore glyph on the maximise button while the window is maximised.
    void setMaximizedLook(bool maximized);
    // Hosts an extra widget under the title row; null takes the previous one out.
    void setBottomWidget(QWidget* widget);

    // Whether a system tray is there to hide the window into: -1 asks Qt (the default),
    // 0 and 1 force the answer for tests.
    static void setSystemTrayAvailableForTests(int available);
    static bool systemTrayAvailable();

signals:
    void positionChange();

public slots:
    void showMinimum();
    void showMaxNormal();
    void onCloseWnd();

private:
    QWidget* m_window;
    QVBoxLayout* m_outerLayout = nullptr;
    QHBoxLayout* m_rowLayout = nullptr;
    CButton* m_closeButton = nullptr;
    CButton* m_minButton = nullptr;
    CButton* m_maxButton = nullptr;
    CUsrImg* m_icon = nullptr;
    CLabel* m_captionLabel = nullptr;
    QString m_caption;
    int m_windowState = StateNormal;
    int m_titleHeight = 34;
    bool m_mainWindow = false;
};

#pragma once

// An application folder for view tests and screenshots: the built style sheet and pictures, a
// language file and the simulated device library (through CDeviceFixture). The controller's
// paths point into it, the style sheet is applied as the program applies it at start, and on
// request the main window and its main view are built and made the controller's facade.

#include "support/aarray.h"

#include <QString>

#include <memory>

class CDeviceFixture;
class CMainView;
class CWindow;

class CUiFixture
{
public:
    // languageXml: the children of the language file's root; empty: the shipped English texts.
    // frameworksDir: the folder Frameworks/ points at; empty: the built one.
    explicit CUiFixture(const QString& languageXml = QString(), const QString& frameworksDir = QString());
    ~CUiFixture();

    bool isValid() const { return m_valid; }
    QString appDir() const;
    QString cssDir() const;
    // Rewrites the language file and loads it.
    bool setLanguage(const QString& languageXml);

    // The main window with its main view, built on first use as the controller builds them.
    CWindow* window();
    CMainView* mainView();
    // Deletes the main view and then the window, in the controller's order.
    void releaseMainView();

    // The simulated devices as the device worker lists them.
    AArray enumerateDevices();

    static QString shippedLanguage(const QString& language);

private:
    std::unique_ptr<CDeviceFixture> m_device;
    CWindow* m_window = nullptr;
    CMainView* m_mainView = nullptr;
    QString m_previousStyleSheet;
    bool m_valid = false;
};

/*
 * Prepares the surroundings a view needs and takes them down again. The constructor picks the
 * language texts, builds the device folder from them, links the built pictures into it and only
 * then applies the style sheet; m_valid turns true when all of that worked. The window and the
 * main view are built together on first request, and the destructor releases them before it puts
 * the application's earlier style sheet back.
 */
#include "tests/testkit/uifixture.h"

#include "app/controller.h"
#include "app/entry.h"
#include "core/localmodel.h"
#include "device/devicethread.h"
#include "tests/testkit/devicefixture.h"
#include "tests/testkit/testappfolder.h"
#include "ui/kit/window.h"
#include "ui/views/mainview.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

CUiFixture::CUiFixture(const QString& languageXml, const QString& frameworksDir)
{
    const QString language = languageXml.isEmpty() ? shippedLanguage(QStringLiteral("English")) : languageXml;
    if (language.isEmpty())
        return;
    m_device = std::make_unique<CDeviceFixture>(frameworksDir, language);
    if (!m_device->isValid())
        return;
    // The pictures are only read, so the built folder serves every fixture.
    const QString builtCss = CTestAppFolder::builtAppDir() + QLatin1String("/Resources/css");
    // dark.css is checked as well because a link can be created to a folder that does not exist.
    if (!QFile::exists(builtCss + QLatin1String("/dark.css")) || !QFile::link(builtCss, cssDir()))
        return;
    // Saved before the next step replaces it, since the application object outlives the fixture.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        m_previousStyleSheet = app->styleSheet();
    CEntry::refreashStyleSheet(true);
    m_valid = true;
}

CUiFixture::~CUiFixture()
{
    releaseMainView();
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        app->setStyleSheet(m_previousStyleSheet);
}

QString CUiFixture::appDir() const
{
    return m_device ? m_device->appDir() : QString();
}

QString CUiFixture::cssDir() const
{
    return appDir() + QLatin1String("/Resources/css");
}

bool CUiFixture::setLanguage(const QString& languageXml)
{
    return m_device && m_device->setLanguage(languageXml);
}

CWindow* CUiFixture::window()
{
    // Building the view also creates the window, so m_window is set after this call.
    mainView();
    return m_window;
}

CMainView* CUiFixture::mainView()
{
    if (!m_mainView) {
        m_window = new CWindow(nullptr, 0);
        m_mainView = new CMainView(CController::instance(), m_window);
        m_window->setMainWindow(true);
        CController::instance()->setMainViewForTests(m_mainView);
    }
    return m_mainView;
}

void CUiFixture::releaseMainView()
{
    if (!m_mainView)
        return;
    // The controller drops its pointer before the view is deleted, so it cannot reach a dead view.
    CController::instance()->setMainViewForTests(nullptr);
    delete m_mainView;
    // Both pointers return to null, so a second release does nothing and a later mainView() builds
    // a new pair.
    m_mainView = nullptr;
    m_window->setContentWidget(nullptr);
    delete m_window;
    m_window = nullptr;
}

AArray CUiFixture::enumerateDevices()
{
    CController::instance()->deviceThread()->enumDevices();
    return CController::instance()->localModel()->devices();
}

QString CUiFixture::shippedLanguage(const QString& language)
{
    QFile file(QStringLiteral("%1/Resources/languages/%2.xml").arg(CTestAppFolder::builtAppDir(), language));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QString text = QString::fromUtf8(file.readAll());
    // The dot also matches line breaks, so the body may span lines: "<language><a/></language>"
    // gives "<a/>". An empty body gives an empty text, which the constructor treats as a failure.
    static const QRegularExpression body(QStringLiteral("<language>(.*)</language>"),
                                         QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = body.match(text);
    return match.hasMatch() ? match.captured(1) : QString();
}

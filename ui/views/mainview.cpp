/*
 * Builds the content view, puts it into the main window and passes calls and signals between the
 * two sides. Calls from outside go straight down to the content view, while its signals for device
 * choice, language and update are re-emitted as signals of this object, with no handling in
 * between. The scene reset is the exception: it comes up from the content view and goes straight
 * back down through resetScenes. The content view is held by a guarded pointer, so forwarded calls
 * do nothing once it has been destroyed.
 */
#include "ui/views/mainview.h"

#include "support/aarray.h"
#include "ui/kit/button.h"
#include "ui/kit/titlebar.h"
#include "ui/kit/window.h"
#include "ui/views/contentview.h"
#include "ui/views/feature1view.h"
#include "ui/views/settingview.h"

CMainView::CMainView(IViewServices* services, QObject* parent) : QObject(parent)
{
    initView(services);
}

// The window may have destroyed the content view already; the guarded pointer is then null and the
// delete does nothing.
CMainView::~CMainView()
{
    delete m_contentView;
}

CContentView* CMainView::contentView() const
{
    return m_contentView;
}

// Called only for its side effect of building the page; the result is not used.
void CMainView::buildFirstPage()
{
    if (m_contentView)
        m_contentView->feature1View();
}

// Null when the parent is missing or is not a CWindow. initView then creates the content view
// without a parent and skips the window setup, leaving the destructor as its owner.
CWindow* CMainView::mainWindow() const
{
    return qobject_cast<CWindow*>(parent());
}

void CMainView::initView(IViewServices* services)
{
    // Made inside the window that will hold it, so it is not styled once more when it moves there.
    m_contentView = new CContentView(services, mainWindow());
    connect(m_contentView, &CContentView::deviceChosen, this, &CMainView::deviceChange);
    // The pages' requests leave the views as the facade's own signals. The reset is direct: the
    // scene pages must be reset before the OSD page's device command runs.
    connect(m_contentView, &CContentView::resetScenesRequested, this, &CMainView::resetScenes,
            Qt::DirectConnection);
    connect(m_contentView, &CContentView::languageChange, this, &CMainView::languageChange);
    connect(m_contentView, &CContentView::btnUpdateAppClick, this, &CMainView::btnUpdateAppClick);
    if (CWindow* window = mainWindow()) {
        window->setContentWidget(m_contentView);
        window->titleBar()->minButton()->show();
        window->titleBar()->maxButton()->show();
    }
}

void CMainView::updateRunState(int state, int type, const AArray& params)
{
    Q_UNUSED(state);
    Q_UNUSED(type);
    Q_UNUSED(params);
}

void CMainView::setAppVersions(const AArray& versions)
{
    if (m_contentView)
        m_contentView->setAppVersions(versions);
}

void CMainView::setLanguages(const AArray& names)
{
    if (m_contentView)
        m_contentView->setLanguages(names);
}

void CMainView::syncLanguage(bool load)
{
    if (m_contentView)
        m_contentView->syncLanguage(load);
}

void CMainView::setUpdateStatus(int status)
{
    if (m_contentView)
        m_contentView->setUpdateStatus(status);
}

void CMainView::setUpdateProgress(double percent)
{
    if (m_contentView)
        m_contentView->setUpdateProgress(percent);
}

void CMainView::setUpdateFailure(const QString& reasonKey, const QString& detail)
{
    if (m_contentView)
        m_contentView->setUpdateFailure(reasonKey, detail);
}

void CMainView::retranslate()
{
    if (m_contentView)
        m_contentView->retranslate();
}

void CMainView::updateOSD(bool noDevice, const AArray& osd)
{
    if (m_contentView)
        m_contentView->updateOSD(noDevice, osd);
}

void CMainView::showMessage(const QString& text)
{
    if (m_contentView)
        m_contentView->showMessage(text);
}

void CMainView::setDeviceList(const AArray& devices, int current)
{
    if (m_contentView)
        m_contentView->setDeviceList(devices, current);
}

void CMainView::setDeviceNotice(const QString& key, const QString& argument)
{
    if (m_contentView)
        m_contentView->setDeviceNotice(key, argument);
}

// Also the slot of the content view's own request, which runs inside the emit: the scenes are
// reset before the emitting code continues. A queued connection would let that code go on first.
void CMainView::resetScenes(bool all, const QString& mode)
{
    if (m_contentView)
        m_contentView->resetScenes(all, mode);
}

void CMainView::startPreview(const AArray& device)
{
    if (m_contentView)
        m_contentView->startPreview(device);
}

void CMainView::setDeviceChoiceEnabled(bool enabled)
{
    if (m_contentView)
        m_contentView->setDeviceChoiceEnabled(enabled);
}

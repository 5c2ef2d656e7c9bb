#include "ui/views/settingview.h"

#include "core/settingkeys.h"
#include "support/versionrule.h"
#include "ui/kit/button.h"
#include "ui/kit/combobox.h"
#include "ui/kit/kitutils.h"
#include "ui/kit/label.h"
#include "ui/kit/progressbar.h"
#include "ui/kit/widget.h"
#include "ui/views/iviewservices.h"
#include "ui/views/updatestatus.h"

#include "ui_settingview.h"

#include <QCoreApplication>
#include <QEvent>
#include <QStringList>

#include <cmath>

CSettingView::CSettingView(IViewServices* services, QWidget* parent)
    : QWidget(parent, Qt::WindowFlags()), m_ui(new Ui_CSettingView), m_services(services)
{
    m_ui->setupUi(this);
    initView();
}

CSettingView::~CSettingView()
{
    // Frees only the struct of pointers; the widgets in it are children of this page and go with
    // it.
    delete m_ui;
}

void CSettingView::initView()
{
    m_ui->wgtMain->setClasses(QStringLiteral("background-color view"));
    m_ui->lblLanguage->setClasses(QStringLiteral("lbl-h3"));
    m_ui->cbxLanguage->setClasses(QStringLiteral("combo"));
    m_ui->lblApplication->setClasses(QStringLiteral("lbl-h3"));
    m_ui->lblAppCurVersion->setClasses(QStringLiteral("lbl-item"));
    m_ui->lblAppNewVersion->setClasses(QStringLiteral("lbl-item"));
    m_ui->lblAppCurVerNo->setClasses(QStringLiteral("lbl-value"));
    m_ui->lblAppNewVerNo->setClasses(QStringLiteral("lbl-value"));
    m_ui->btnUpdate->setClasses(QStringLiteral("btn-common"));
    m_ui->btnStatusOK->setClasses(QStringLiteral("btn-icon btn-status-success"));
    m_ui->btnStatusOK->setFixedSize(20, 20);
    m_ui->btnStatusOK->hide();
    m_ui->btnStatusFail->setClasses(QStringLiteral("btn-icon btn-status-fail"));
    m_ui->btnStatusFail->setFixedSize(20, 20);
    m_ui->btnStatusFail->hide();
    // The Update button keeps its place when an icon, the reason or the bar appears, and the
    // reason's line (see alignReason) stays where its height leaves room for it.
    for (QWidget* icon :
         {static_cast<QWidget*>(m_ui->btnStatusOK), static_cast<QWidget*>(m_ui->btnStatusFail),
          static_cast<QWidget*>(m_ui->lblUpdateReason), static_cast<QWidget*>(m_ui->pbr)}) {
        QSizePolicy policy = icon->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        icon->setSizePolicy(policy);
    }
    m_ui->lblUpdateReason->setClasses(QStringLiteral("lbl-fail"));
    m_ui->lblUpdateReason->setIndent(4);
    // Of one height, shown or not, so nothing moves when a reason appears. Its row is not
    // the icon's (that one lies in the versions' inner grid): alignReason lines the texts up.
    m_ui->lblUpdateReason->setFixedHeight(22);
    m_ui->lblAppCurVersion->installEventFilter(this);
    m_ui->lblUpdateReason->installEventFilter(this);
    m_ui->lblUpdateReason->hide();
    m_ui->pbr->setClasses(QStringLiteral("pro"));
    m_ui->pbr->setRange(0, 100);
    m_ui->pbr->hide();
    connect(m_ui->btnUpdate, SIGNAL(clicked(bool)), this, SLOT(onUpdateAppClicked()));
}

QString CSettingView::getLanguageText(const QString& key) const
{
    return m_services ? m_services->translate(key) : key;
}

void CSettingView::setLanguages(const AArray& names)
{
    QStringList items;
    for (int i = 0; i < names.listSize(); ++i) {
        const AArray::Value cell = names.get(i);
        // A nested array has no text to show and is skipped, so the list can be shorter than
        // names.
        if (cell.isArray())
            continue;
        items << QCoreApplication::translate("CSettingView", cell.toCString());
    }
    // Appends, so a second call with the same names lists them twice. On the first fill the
    // connection below does not exist yet, and a change of current text caused by inserting goes
    // unreported.
    m_ui->cbxLanguage->insertItems(m_ui->cbxLanguage->count(), items);
    // Once, however often the list is filled: a second connection would report each choice twice.
    connect(m_ui->cbxLanguage, SIGNAL(currentTextChanged(QString)), this,
            SLOT(onCbxLanguageIndexChanged(QString)), Qt::UniqueConnection);
}

void CSettingView::syncLanguage(bool load)
{
    IViewServices* controller = m_services;
    if (!controller)
        return;
    if (load) {
        selectComboText(m_ui->cbxLanguage,
                        controller->getValue(SettingKeys::GlobalGroup, SettingKeys::Language,
                                             SettingKeys::DefaultLanguage));
    } else {
        controller->setValue(SettingKeys::GlobalGroup, SettingKeys::Language,
                             m_ui->cbxLanguage->currentText());
    }
}

void CSettingView::setAppVersions(const AArray& versions)
{
    const auto textOf = [&versions](const char* key) {
        const AArray::Value cell = versions.get(key);
        return cell.isArray() ? QString() : cell.toQString();
    };
    m_serverErrorKey = textOf("error");
    m_serverErrorDetail = textOf("detail");
    m_ui->lblAppCurVerNo->setText(textOf("local"));
    // An unknown version is a dash; the reason stands in the reason's place, which has room.
    m_ui->lblAppNewVerNo->setText(m_serverErrorKey.isEmpty() ? textOf("server") : QStringLiteral("\u2013"));
    m_ui->lblAppNewVerNo->setToolTip(m_serverErrorDetail);
    updateVersionState();
    showReason();
}

QString CSettingView::reasonText(const QString& key, const QString& fallback) const
{
    const QString text = getLanguageText(key);
    return text == key && !fallback.isEmpty() ? fallback : text;
}

void CSettingView::showReason()
{
    QString text;
    QString tip;
    if (m_failed) {
        text = reasonText(m_failureKey.isEmpty() ? QStringLiteral("Update_Failed") : m_failureKey,
                          m_failureDetail);
        tip = m_failureDetail;
    } else if (!m_serverErrorKey.isEmpty()) {
        text = reasonText(m_serverErrorKey, m_serverErrorDetail);
        tip = m_serverErrorDetail;
    }
    m_ui->lblUpdateReason->setText(text);
    m_ui->lblUpdateReason->setToolTip(tip);
    m_ui->lblUpdateReason->setVisible(!text.isEmpty());
}

bool CSettingView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize)
        alignReason();
    return QWidget::eventFilter(watched, event);
}

void CSettingView::alignReason()
{
    const QWidget* line = m_ui->lblAppCurVersion;
    QWidget* reason = m_ui->lblUpdateReason;
    // The reason's text is centred in what its margins leave; centre it on the version's line.
    const int offset = line->mapTo(this, line->rect().center()).y() - reason->mapTo(this, QPoint()).y();
    const int shift = qBound(-reason->height() / 2, 2 * offset + 1 - reason->height(), reason->height() / 2);
    const QMargins margins(0, qMax(0, shift), 0, qMax(0, -shift));
    if (reason->contentsMargins() != margins)
        reason->setContentsMargins(margins);
}

void CSettingView::setUpdateFailure(const QString& reasonKey, const QString& detail)
{
    m_failureKey = reasonKey;
    m_failureDetail = detail;
    showReason();
}

bool CSettingView::isNewerVersion(const QString& current, const QString& offered)
{
    // The same rule as the download worker's, so Update is offered exactly when it is accepted.
    return CVersionRule::isNewer(offered, current);
}

void CSettingView::updateVersionState()
{
    m_ui->btnUpdate->setEnabled(false);
    // Whatever the text in its place says, an unknown server version is never newer.
    if (m_serverErrorKey.isEmpty() &&
        isNewerVersion(m_ui->lblAppCurVerNo->text(), m_ui->lblAppNewVerNo->text()))
        m_ui->btnUpdate->setEnabled(true);
}

void CSettingView::retranslate()
{
    m_ui->lblLanguage->setText(getLanguageText(QStringLiteral("Language")));
    m_ui->lblApplication->setText(getLanguageText(QStringLiteral("Application")));
    m_ui->lblAppCurVersion->setText(getLanguageText(QStringLiteral("Currtent_Version")));
    m_ui->lblAppNewVersion->setText(getLanguageText(QStringLiteral("New_Version")));
    m_ui->btnUpdate->setText(getLanguageText(QStringLiteral("Update")));
    showReason();
}

void CSettingView::setUpdateStatus(int status)
{
    switch (status) {
    case UPDATE_STATUS_UPDATING:
        m_ui->btnStatusFail->hide();
        m_ui->btnStatusOK->hide();
        // A new attempt: the last one's reason and look go.
        m_failed = false;
        m_failureKey.clear();
        m_failureDetail.clear();
        showReason();
        if (!m_ui->pbr->isHidden()) {
            m_ui->pbr->setValue(0);
            m_ui->pbr->setClasses(QStringLiteral("pro"));
        }
        m_ui->btnUpdate->setText(getLanguageText(QStringLiteral("Updating")));
        m_ui->btnUpdate->setEnabled(false);
        break;
    case UPDATE_STATUS_FAILED:
        // Also after a success (the updater could not be started): never both icons.
        m_ui->btnStatusOK->hide();
        m_ui->btnStatusFail->show();
        m_failed = true;
        showReason();
        // A full green bar would read as success.
        m_ui->pbr->setClasses(QStringLiteral("pro pro-failed"));
        m_ui->btnUpdate->setText(getLanguageText(QStringLiteral("Update")));
        m_ui->btnUpdate->setEnabled(true);
        break;
    case UPDATE_STATUS_SUCCEEDED:
        m_ui->btnStatusFail->hide();
        m_failed = false;
        showReason();
        m_ui->btnStatusOK->show();
        m_ui->btnUpdate->setText(getLanguageText(QStringLiteral("Update")));
        break;
    default:
        break;
    }
}

void CSettingView::setUpdateProgress(double percent)
{
    m_ui->pbr->show();
    // Not a number counts as no progress; the bar never leaves its range.
    const double value = std::isnan(percent) ? 0.0 : qBound(0.0, percent, 100.0);
    m_ui->pbr->setValue(static_cast<int>(value));
    if (m_failed)
        m_ui->pbr->setClasses(QStringLiteral("pro pro-failed"));
    else
        m_ui->pbr->setClasses(qFuzzyCompare(value, 100.0) ? QStringLiteral("pro pro-success")
                                                          : QStringLiteral("pro"));
}

void CSettingView::onCbxLanguageIndexChanged(QString lan)
{
    emit languageChange(lan);
}

void CSettingView::onUpdateAppClicked()
{
    // The button is not disabled here; that happens when setUpdateStatus() receives the updating
    // state.
    emit btnUpdateAppClick();
}

#include "ui/views/settingview.h"

#include "core/settingkeys.h"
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
#include <QStringList>
#include <QVersionNumber>

#include <cmath>

CSettingView::CSettingView(IViewServices* services, QWidget* parent)
    : QWidget(parent, Qt::WindowFlags()), m_ui(new Ui_CSettingView), m_services(services)
{
    m_ui->setupUi(this);
    initView();
}

CSettingView::~CSettingView()
{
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
    // The Update button keeps its place when an icon appears.
    for (QWidget* icon :
         {static_cast<QWidget*>(m_ui->btnStatusOK), static_cast<QWidget*>(m_ui->btnStatusFail)}) {
        QSizePolicy policy = icon->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        icon->setSizePolicy(policy);
    }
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
        if (cell.isArray())
            continue;
        items << QCoreApplication::translate("CSettingView", cell.toCString());
    }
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
    m_ui->lblAppCurVerNo->setText(textOf("local"));
    m_ui->lblAppNewVerNo->setText(textOf("server"));
    updateVersionState();
}

bool CSettingView::isNewerVersion(const QString& current, const QString& offered)
{
    // Qt 5.15's QVersionNumber loses its segments when copied or moved under GCC 12 at -O2, so
    // every version here is built in place and compared through references.
    const QString currentText = current.trimmed();
    const QString offeredText = offered.trimmed();
    int currentEnd = 0;
    int offeredEnd = 0;
    const QVersionNumber currentVersion = QVersionNumber::fromString(currentText, &currentEnd).normalized();
    const QVersionNumber offeredVersion = QVersionNumber::fromString(offeredText, &offeredEnd).normalized();
    // "1.2beta" or "V1.2" is no version and counts as 0; 1.2 and 1.2.0 are the same version.
    const QVersionNumber zero;
    const QVersionNumber& a = currentEnd == currentText.size() ? currentVersion : zero;
    const QVersionNumber& b = offeredEnd == offeredText.size() ? offeredVersion : zero;
    return QVersionNumber::compare(a, b) < 0;
}

void CSettingView::updateVersionState()
{
    m_ui->btnUpdate->setEnabled(false);
    if (isNewerVersion(m_ui->lblAppCurVerNo->text(), m_ui->lblAppNewVerNo->text()))
        m_ui->btnUpdate->setEnabled(true);
}

void CSettingView::retranslate()
{
    m_ui->lblLanguage->setText(getLanguageText(QStringLiteral("Language")));
    m_ui->lblApplication->setText(getLanguageText(QStringLiteral("Application")));
    m_ui->lblAppCurVersion->setText(getLanguageText(QStringLiteral("Currtent_Version")));
    m_ui->lblAppNewVersion->setText(getLanguageText(QStringLiteral("New_Version")));
    m_ui->btnUpdate->setText(getLanguageText(QStringLiteral("Update")));
}

void CSettingView::setUpdateStatus(int status)
{
    switch (status) {
    case UPDATE_STATUS_UPDATING:
        m_ui->btnStatusFail->hide();
        m_ui->btnStatusOK->hide();
        m_ui->btnUpdate->setText(getLanguageText(QStringLiteral("Updating")));
        m_ui->btnUpdate->setEnabled(false);
        break;
    case UPDATE_STATUS_FAILED:
        m_ui->btnStatusFail->show();
        m_ui->btnUpdate->setText(getLanguageText(QStringLiteral("Update")));
        m_ui->btnUpdate->setEnabled(true);
        break;
    case UPDATE_STATUS_SUCCEEDED:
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
    m_ui->pbr->setClasses(qFuzzyCompare(value, 100.0) ? QStringLiteral("pro pro-success")
                                                      : QStringLiteral("pro"));
}

void CSettingView::onCbxLanguageIndexChanged(QString lan)
{
    emit languageChange(lan);
}

void CSettingView::onUpdateAppClicked()
{
    emit btnUpdateAppClick();
}

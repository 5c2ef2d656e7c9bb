#include "ui/views/scenepage.h"

#include "ui/kit/label.h"
#include "ui/views/idevicecommands.h"
#include "ui/views/idevicesession.h"
#include "ui/views/iviewservices.h"

#include <QSlider>

namespace {

const char* const RowKeys[CScenePage::RowCount] = {"Enhance", "Contrast", "Strength"};

} // namespace

CScenePage::CScenePage(int sceneId, const QString& sceneWord, QWidget* parent)
    : CModifyView(parent), m_sceneId(sceneId),
      m_sceneWord(sceneWord), m_record{static_cast<uint8_t>(sceneId), SDK_SETTING_NEUTRAL,
                                       SDK_SETTING_NEUTRAL, SDK_SETTING_NEUTRAL},
      m_deviceRecord(m_record)
{
}

CScenePage::~CScenePage() = default;

void CScenePage::initScene(const Rows& rows)
{
    m_rows = rows;
    for (const Row& row : m_rows) {
        row.name->setClasses(QStringLiteral("lbl-feature"));
        row.value->setClasses(QStringLiteral("lbl-feature"));
        row.scene->setClasses(QStringLiteral("lbl-feature-type"));
    }
    resetSetting();
    for (const Row& row : m_rows)
        connect(row.slider, SIGNAL(valueChanged(int)), this, SLOT(onSliderValueChange(int)));
    m_sendTimer.setSingleShot(true);
    // A coarse timer may fire 25 ms early or late; the wait is part of what the user feels.
    m_sendTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_sendTimer, SIGNAL(timeout()), this, SLOT(onSetSqeCustomerBaseSetting()));
}

// Returns a reference into m_record, so callers read and write through it; a row other than the
// first two yields strength.
uint8_t& CScenePage::setting(int row)
{
    switch (row) {
    case RowEnhance:
        return m_record.enhance;
    case RowContrast:
        return m_record.contrast;
    default:
        return m_record.strength;
    }
}

void CScenePage::retranslate()
{
    for (int row = 0; row < RowCount; ++row) {
        m_rows[row].name->setText(getLanguageText(QLatin1String(RowKeys[row])));
        m_rows[row].scene->setText(getLanguageText(m_sceneWord));
    }
}

void CScenePage::refreshView()
{
    // The sliders' own signals come back to onSliderValueChange, which the lock turns away.
    beginUpdate();
    for (int row = 0; row < RowCount; ++row) {
        // Undoes the offset of settingByte: byte 0 becomes -128, 128 becomes 0 and 255 becomes
        // 127.
        m_rows[row].slider->setValue(int(setting(row)) - 128);
        // Read back from the slider, which clamps to its range, so label and slider agree.
        m_rows[row].value->setText(QString::number(m_rows[row].slider->value()));
    }
    endUpdate();
}

SqeCustomerBaseSetting CScenePage::baseSetting()
{
    m_record.scene = static_cast<uint8_t>(m_sceneId);
    return m_record;
}

void CScenePage::resetSetting()
{
    m_record = {static_cast<uint8_t>(m_sceneId), SDK_SETTING_NEUTRAL, SDK_SETTING_NEUTRAL,
                SDK_SETTING_NEUTRAL};
    m_deviceRecord = m_record;
}

void CScenePage::setSetting(int packed)
{
    const quint32 entry = static_cast<quint32>(packed);
    m_record.scene = static_cast<uint8_t>(m_sceneId);
    m_record.enhance = static_cast<uint8_t>(entry >> 8);
    m_record.contrast = static_cast<uint8_t>(entry >> 16);
    m_record.strength = static_cast<uint8_t>(entry >> 24);
    m_deviceRecord = m_record;
}

char* CScenePage::fillSetting(char* entry)
{
    if (!entry)
        return entry;
    // Byte 0 stays as the caller set it.
    entry[1] = static_cast<char>(m_record.enhance);
    entry[2] = static_cast<char>(m_record.contrast);
    entry[3] = static_cast<char>(m_record.strength);
    return entry;
}

void CScenePage::onSliderValueChange(int value)
{
    if (isUpdating())
        return;
    // One slot serves all three sliders, so the sender picks the row.
    const QObject* from = sender();
    for (int row = 0; row < RowCount; ++row) {
        if (from == m_rows[row].slider) {
            m_rows[row].value->setText(QString::number(value));
            // A slider at -28 is stored as 100.
            setting(row) = settingByte(value);
            break;
        }
    }
    // Each move starts the wait again, so a burst ends in one write.
    m_sendTimer.start(SendDelayMs);
}

void CScenePage::onSetSqeCustomerBaseSetting()
{
    m_record.scene = static_cast<uint8_t>(m_sceneId);
    if (!services())
        return;
    const SqeCustomerBaseSetting record = m_record;
    services()->deviceCommands()->submit(
        QStringLiteral("CustomerBaseSetting"),
        [record](IDeviceSession& device, DeviceCommandResult&) { device.CustomerBaseSetting(record); }, this,
        [this, record](const DeviceCommandResult& result) {
            if (result.ok()) {
                m_deviceRecord = record;
                return;
            }
            // A later burst that is still waiting keeps its own values.
            if (!isSendPending()) {
                m_record = m_deviceRecord;
                refreshView();
            }
            emit deviceCommandFailed(QStringLiteral("CustomerBaseSetting"), result.status);
        });
}

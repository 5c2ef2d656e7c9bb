#pragma once

// What the five scene pages share: the scene's base-setting record, its three rows (scene label,
// row label, slider, value label) and the debounce that sends the whole record once, 500 ms after
// the last slider move of a burst. A page builds its form, then hands its rows to initScene.
//
// Threading: GUI thread only. The debounce timer's time-out submits the write as a device command
// job; its result comes back to the page.

#include "ui/views/modifyview.h"

#include <QTimer>

#include <array>
#include <cstdint>

class QSlider;
class CLabel;

class CScenePage : public CModifyView
{
    Q_OBJECT

public:
    static constexpr int SendDelayMs = 500;

    enum
    {
        RowEnhance = 0,
        RowContrast = 1,
        RowStrength = 2,
        RowCount = 3
    };

    struct Row
    {
        CLabel* scene;
        CLabel* name;
        QSlider* slider;
        CLabel* value;
    };
    using Rows = std::array<Row, RowCount>;

    ~CScenePage() override;

    int sceneId() const { return m_sceneId; }
    QString sceneWord() const { return m_sceneWord; }
    // The stored byte of a slider value: value + 128, modulo 256.
    static uint8_t settingByte(int value) { return static_cast<uint8_t>((value + 128) & 0xFF); }
    // True while a slider burst waits for its device write.
    bool isSendPending() const { return m_sendTimer.isActive(); }

    void retranslate() override;
    void refreshView() override;
    SqeCustomerBaseSetting baseSetting() override;
    void resetSetting() override;
    void setSetting(int packed) override;
    char* fillSetting(char* entry) override;

signals:
    // A device command of this page did not reach the device (a DeviceCommandResult status); the
    // page shows the settings the device had before again.
    void deviceCommandFailed(const QString& action, int status);

public slots:
    void onSliderValueChange(int value);
    void onSetSqeCustomerBaseSetting();

protected:
    CScenePage(int sceneId, const QString& sceneWord, QWidget* parent);

    // Styles the rows, stores neutral settings and connects the sliders and the timer.
    void initScene(const Rows& rows);

    // The rows of a scene form, whose row widgets share their names on every page.
    template <class Form> static Rows rowsOf(Form* ui, CLabel* enhance, CLabel* contrast, CLabel* strength)
    {
        return Rows{{{enhance, ui->lblEnhance, ui->sliderEnhance, ui->lblEnhanceValue},
                     {contrast, ui->lblContrast, ui->sliderContrast, ui->lblContrastValue},
                     {strength, ui->lblStrength, ui->sliderStrength, ui->lblStrengthValue}}};
    }

    QSlider* slider(int row) const { return m_rows[row].slider; }

private:
    uint8_t& setting(int row);

    const int m_sceneId;
    const QString m_sceneWord;
    SqeCustomerBaseSetting m_record;
    // What the device has as far as the page knows: the last record it took, or the one the page
    // was set to.
    SqeCustomerBaseSetting m_deviceRecord;
    Rows m_rows{};
    QTimer m_sendTimer;
};

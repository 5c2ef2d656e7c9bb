#pragma once

// The base of the five scene pages: an update lock and the six operations through which the
// picture-tuning page drives every page alike. The picture-tuning page hands each page the view
// services. GUI thread only.

#include "device/sdkapi.h"

#include <QString>
#include <QWidget>

class IViewServices;

class CModifyView : public QWidget
{
    Q_OBJECT

public:
    explicit CModifyView(QWidget* parent = nullptr);
    ~CModifyView() override;

    // Texts from the current language.
    virtual void retranslate();
    // Shows the stored bytes in the sliders and value labels; sends nothing.
    virtual void refreshView();
    // The page's record with its scene id in byte 0.
    virtual SqeCustomerBaseSetting baseSetting();
    // Neutral settings; no redraw, no device write.
    virtual void resetSetting();
    // Enhance, Contrast and Strength from bits 8-15, 16-23 and 24-31 of a preset's scene entry
    // read as a little-endian 32-bit value; the level in bits 0-7 is ignored.
    virtual void setSetting(int packed);
    // Writes the three settings into bytes 1-3 of a preset's 4-byte scene entry.
    virtual char* fillSetting(char* entry);

    QString getLanguageText(const QString& key) const;
    void setServices(IViewServices* services) { m_services = services; }
    IViewServices* services() const { return m_services; }

    void beginUpdate() { ++m_updateLock; }
    void endUpdate() { --m_updateLock; }
    bool isUpdating() const { return m_updateLock > 0; }

private:
    int m_updateLock = 0;
    IViewServices* m_services = nullptr;
};

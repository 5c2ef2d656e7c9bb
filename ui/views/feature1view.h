#pragma once

// The OSD page: the device's OSD modes and levels.

#include <QWidget>

class AArray;

class CFeature1View : public QWidget
{
    Q_OBJECT

public:
    explicit CFeature1View(QWidget* parent = nullptr);
    ~CFeature1View() override;

    // Draws the device state; info is the current device information.
    void updateOSD(bool noDevice, const AArray& info);
};

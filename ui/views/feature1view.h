#pragma once

// The OSD page: six tiles (Video, Game, Sky, Tree, Building, Face), each showing whether its mode
// is on and at which level, with four level buttons under it. The Video and Game tiles switch the
// device's side, a level button sets that mode's level; the device state itself is drawn by
// updateOSD whenever a reading arrives.
//
// Threading: GUI thread only. Each click submits one device command job (the mode, or the mode and
// its level); jobs run in the order of the clicks, and their results come back to the page.

#include "support/aarray.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QWidget>

class Ui_CFeature1View;
class CButton;
class IViewServices;

class CFeature1View : public QWidget
{
    Q_OBJECT

public:
    explicit CFeature1View(IViewServices* services, QWidget* parent = nullptr);
    ~CFeature1View() override;

    // Draws the device state: noDevice clears the page; information without "videoOn" (none, or
    // only the firmware notice) leaves it as it is.
    void updateOSD(bool noDevice, const AArray& info);

    // "Video", "Game", "Sky", "Tree", "Building", "Face" for the modes with a tile, else empty.
    static QString modeName(int mode);
    // The tile picture of a mode in a state, and the picture that sizes the level buttons.
    static QString tilePicture(int mode, bool on, int level);
    static QString levelPicture(int level);
    // The picture a tile shows now; empty for a mode without a tile.
    QString shownPicture(int mode) const;

signals:
    // The picture-tuning page must reset its scene pages: all of them, or those whose scene
    // button's name contains mode (in any case). Emitted before the device command runs.
    void resetScenesRequested(bool all, const QString& mode);
    // A click's device command did not reach the device (a DeviceCommandResult status); the page
    // shows the last reading again.
    void deviceCommandFailed(const QString& action, int status);

public slots:
    void onButtonLevelClick();
    void onOSDModeChange();

protected:
    // Paints a tile's picture stretched over the tile, under its level buttons. A tile style
    // sheet per drawing would re-polish the tile's level buttons each time, several
    // milliseconds for one reading.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void initView();
    // Sizes and connects a mode's level buttons; their names go into levelButtons by level.
    void initLevelButtons(const QString& mode, const QSize* pictureSizes, QStringList* levelButtons);
    static QString levelButtonsSheet(const QStringList* levelButtons);
    void setModeImage(int mode, bool on, int level);
    void setLevelButtonsEnabled(int mode, bool enabled);
    // Video and Game on their side at their drawn levels, the scene tiles on or off.
    void drawSides(bool video, bool scenesOn);
    int levelOf(int mode);
    QWidget* tile(int mode) const;

    void submit(const QString& action, unsigned char mode, int level);

    Ui_CFeature1View* m_ui;
    IViewServices* m_services;
    QMap<int, int> m_levels;
    // The last reading drawn; empty when there is none.
    AArray m_reading;
    // The level buttons that exist, by mode id, found once.
    QMap<int, QList<CButton*>> m_levelButtons;
    // The picture file each tile shows, by mode id.
    QMap<int, QString> m_pictures;
};

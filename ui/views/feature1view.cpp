#include "ui/views/feature1view.h"

#include "core/apppaths.h"
#include "device/sdkapi.h"
#include "ui/kit/button.h"
#include "ui/kit/widget.h"
#include "ui/views/idevicecommands.h"
#include "ui/views/idevicesession.h"
#include "ui/views/iviewservices.h"
#include "ui/views/stylesheets.h"

#include "ui_feature1view.h"

#include <QDir>
#include <QEvent>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QRegularExpression>

namespace {

// The modes drawSides turns on or off together, whereas Video and Game exclude each other.
const int SceneModes[] = {OSD_MODE_SKY, OSD_MODE_TREE, OSD_MODE_BUILDING, OSD_MODE_FACE};

// Each picture is read once; a redraw takes it from the cache.
QPixmap pictureOf(const QString& path)
{
    QPixmap picture;
    if (!QPixmapCache::find(path, &picture) && picture.load(path))
        QPixmapCache::insert(path, picture);
    return picture;
}

// A reading's integer; a cell that is no number counts as 0 rather than throwing.
int intOf(const AArray& info, const char* key)
{
    const AArray::Value cell = info.get(key);
    return cell.isArray() ? 0 : cell.toInt();
}

QString imageDir()
{
    return QDir::cleanPath(CAppPaths::getPath(PATH_CSS_DIR) + QLatin1String("/image"));
}

} // namespace

CFeature1View::CFeature1View(IViewServices* services, QWidget* parent)
    : QWidget(parent, Qt::WindowFlags()), m_ui(new Ui_CFeature1View), m_services(services)
{
    m_ui->setupUi(this);
    initView();
}

CFeature1View::~CFeature1View()
{
    delete m_ui;
}

// The empty name marks a mode without a tile, and initView and tilePicture skip it. The names must
// match the form's object names and the picture folders, so they are not translated.
QString CFeature1View::modeName(int mode)
{
    switch (mode) {
    case OSD_MODE_VIDEO:
        return QStringLiteral("Video");
    case OSD_MODE_GAME:
        return QStringLiteral("Game");
    case OSD_MODE_SKY:
        return QStringLiteral("Sky");
    case OSD_MODE_TREE:
        return QStringLiteral("Tree");
    case OSD_MODE_BUILDING:
        return QStringLiteral("Building");
    case OSD_MODE_FACE:
        return QStringLiteral("Face");
    default:
        return QString();
    }
}

// Sky, on, at level 2 gives Sky/Sky-ON-Level2.png below the image folder. The four texts go into
// one arg call, so a percent sign in the folder's path is not taken for a placeholder.
QString CFeature1View::tilePicture(int mode, bool on, int level)
{
    const QString name = modeName(mode);
    if (name.isEmpty())
        return QString();
    const QString folder = QDir::cleanPath(imageDir() + QLatin1Char('/') + name);
    return QDir::cleanPath(
        QStringLiteral("%1/%2-%3-Level%4.png")
            .arg(folder, name, on ? QStringLiteral("ON") : QStringLiteral("OFF"), QString::number(level)));
}

QString CFeature1View::levelPicture(int level)
{
    return QDir::cleanPath(QStringLiteral("%1/level%2.png").arg(imageDir(), QString::number(level)));
}

QWidget* CFeature1View::tile(int mode) const
{
    switch (mode) {
    case OSD_MODE_VIDEO:
        return m_ui->video;
    case OSD_MODE_GAME:
        return m_ui->game;
    case OSD_MODE_SKY:
        return m_ui->sky;
    case OSD_MODE_TREE:
        return m_ui->tree;
    case OSD_MODE_BUILDING:
        return m_ui->building;
    case OSD_MODE_FACE:
        return m_ui->face;
    default:
        return nullptr;
    }
}

void CFeature1View::initView()
{
    m_ui->wgtMain->setClasses(QStringLiteral("background-color view"));
    QStringList levelButtons[OSD_LEVEL_MAX + 1];
    // Every tile has the same four level pictures; only their headers are read, each once.
    QSize pictureSizes[OSD_LEVEL_MAX + 1];
    for (int level = 0; level <= OSD_LEVEL_MAX; ++level) {
        pictureSizes[level] = QImageReader(levelPicture(level)).size();
        if (!pictureSizes[level].isValid())
            pictureSizes[level] = QSize(0, 0);
    }
    for (int mode = 0; mode < OSD_MODE_COUNT; ++mode) {
        const QString name = modeName(mode);
        if (!name.isEmpty()) {
            tile(mode)->installEventFilter(this);
            initLevelButtons(name, pictureSizes, levelButtons);
            for (int level = 0; level <= OSD_LEVEL_MAX; ++level) {
                if (auto* button = findChild<CButton*>(QStringLiteral("btn%1Level%2").arg(name).arg(level)))
                    m_levelButtons[mode] << button;
            }
        }
    }
    setStyleSheet(levelButtonsSheet(levelButtons));
    for (int mode = 0; mode < OSD_MODE_COUNT; ++mode) {
        setModeImage(mode, false, 0);
        setLevelButtonsEnabled(mode, false);
    }
    connect(m_ui->video, SIGNAL(click()), this, SLOT(onOSDModeChange()));
    connect(m_ui->game, SIGNAL(click()), this, SLOT(onOSDModeChange()));
}

QString CFeature1View::shownPicture(int mode) const
{
    return m_pictures.value(mode);
}

// The picture is drawn before the tile handles the paint event itself: the base class returns
// false, so the event goes on to the tile and its own painting lands on top. A picture that cannot
// be loaded leaves the tile without one.
bool CFeature1View::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Paint) {
        for (auto it = m_pictures.cbegin(); it != m_pictures.cend(); ++it) {
            QWidget* target = tile(it.key());
            if (target != watched)
                continue;
            const QPixmap picture = pictureOf(it.value());
            if (!picture.isNull()) {
                QPainter painter(target);
                painter.setRenderHint(QPainter::SmoothPixmapTransform);
                painter.drawPixmap(target->rect(), picture);
            }
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CFeature1View::initLevelButtons(const QString& mode, const QSize* pictureSizes,
                                     QStringList* levelButtons)
{
    // The level pictures set the buttons' sizes.
    static const int WidthAdjust[OSD_LEVEL_MAX + 1] = {5, -1, 5, -3};
    for (int level = 0; level <= OSD_LEVEL_MAX; ++level) {
        auto* button = findChild<CButton*>(QStringLiteral("btn%1Level%2").arg(mode).arg(level));
        if (!button)
            continue;
        const QSize size = pictureSizes[level];
        button->setFixedSize(size.width() / 3 + WidthAdjust[level], size.height() / 2 - 3);
        levelButtons[level] << button->objectName();
        connect(button, SIGNAL(clicked(bool)), this, SLOT(onButtonLevelClick()));
    }
}

QString CFeature1View::levelButtonsSheet(const QStringList* levelButtons)
{
    // One sheet on the page for all level buttons: a sheet of each button's own is parsed and
    // matched once per button when the page is first shown.
    static const char* const States[] = {"", ":hover", ":focus", ":pressed", ":disabled"};
    static const char* const Rules[] = {"%1;border:none;border-radius:3px;background-color:rgba(0,0,0,60);",
                                        "background-color:rgba(255,255,255,60);",
                                        "border:1px solid #ffffff;background-color:rgba(255,255,255,60);",
                                        "background-color:rgba(255,255,255,110);",
                                        "border-image:none;background-color:rgba(255,255,255,18);"};
    QString sheet;
    for (int level = 0; level <= OSD_LEVEL_MAX; ++level) {
        if (levelButtons[level].isEmpty())
            continue;
        for (int state = 0; state < int(sizeof States / sizeof *States); ++state) {
            QStringList selectors;
            for (const QString& name : levelButtons[level])
                selectors << QStringLiteral("QPushButton#%1%2").arg(name, QLatin1String(States[state]));
            QString rule = QLatin1String(Rules[state]);
            if (state == 0)
                rule = rule.arg(borderImageSheet(levelPicture(level)));
            sheet += selectors.join(QLatin1Char(',')) + QLatin1Char('{') + rule + QLatin1Char('}');
        }
    }
    return sheet;
}

// Asks for a repaint only if the file differs from the one shown, so repeated equal readings cost
// no drawing. The level is stored either way, but not for a mode without a tile.
void CFeature1View::setModeImage(int mode, bool on, int level)
{
    QWidget* target = tile(mode);
    if (!target)
        return;
    const QString picture = tilePicture(mode, on, level);
    if (m_pictures.value(mode) != picture) {
        m_pictures[mode] = picture;
        target->update();
    }
    m_levels[mode] = level;
}

void CFeature1View::setLevelButtonsEnabled(int mode, bool enabled)
{
    const QList<CButton*> buttons = m_levelButtons.value(mode);
    for (CButton* button : buttons)
        button->setEnabled(enabled);
}

// A mode with no level yet is entered with 0, which is why this is not const.
int CFeature1View::levelOf(int mode)
{
    return m_levels[mode];
}

// Draws Video and Game as opposites but keeps their levels: with video true and levels 2 and 1,
// the tiles show Video-ON-Level2 and Game-OFF-Level1. The level buttons of both stay enabled, so a
// level click can also switch sides. Scene buttons work only while the scenes are on.
void CFeature1View::drawSides(bool video, bool scenesOn)
{
    setModeImage(OSD_MODE_VIDEO, video, levelOf(OSD_MODE_VIDEO));
    setModeImage(OSD_MODE_GAME, !video, levelOf(OSD_MODE_GAME));
    for (int mode : SceneModes)
        setModeImage(mode, scenesOn, levelOf(mode));
    setLevelButtonsEnabled(OSD_MODE_VIDEO, true);
    setLevelButtonsEnabled(OSD_MODE_GAME, true);
    for (int mode : SceneModes)
        setLevelButtonsEnabled(mode, scenesOn);
}

void CFeature1View::updateOSD(bool noDevice, const AArray& info)
{
    if (noDevice) {
        for (int mode = 0; mode < OSD_MODE_COUNT; ++mode) {
            setModeImage(mode, false, 0);
            setLevelButtonsEnabled(mode, false);
        }
        m_reading = AArray();
        return;
    }
    if (!info.hasKey("videoOn"))
        return;
    m_reading = info;
    const AArray::Value videoCell = info.get("videoOn");
    const bool video = !videoCell.isArray() && videoCell.toBool();
    m_levels[OSD_MODE_VIDEO] = intOf(info, "videoLevel");
    m_levels[OSD_MODE_GAME] = intOf(info, "gameLevel");
    m_levels[OSD_MODE_SKY] = intOf(info, "skyLevel");
    m_levels[OSD_MODE_TREE] = intOf(info, "treeLevel");
    m_levels[OSD_MODE_BUILDING] = intOf(info, "buildingLevel");
    m_levels[OSD_MODE_FACE] = intOf(info, "faceLevel");
    drawSides(video, levelOf(video ? OSD_MODE_VIDEO : OSD_MODE_GAME) != 0);
}

void CFeature1View::onOSDModeChange()
{
    auto* from = qobject_cast<CWidget*>(sender());
    if (!from)
        return;
    const bool video = from == m_ui->video;
    drawSides(video, levelOf(video ? OSD_MODE_VIDEO : OSD_MODE_GAME) != 0);
    emit resetScenesRequested(true, QString());
    submit(QStringLiteral("setOSDMode"), video ? OSD_MODE_VIDEO : OSD_MODE_GAME, -1);
}

void CFeature1View::onButtonLevelClick()
{
    auto* from = qobject_cast<CButton*>(sender());
    if (!from)
        return;
    static const QRegularExpression pattern(QStringLiteral("btn(\\w+)Level(\\d+)"));
    const QRegularExpressionMatch match = pattern.match(from->objectName());
    if (!match.hasMatch())
        return;
    int mode = -1;
    for (int id = 0; id < OSD_MODE_COUNT; ++id) {
        if (!modeName(id).isEmpty() && modeName(id) == match.captured(1))
            mode = id;
    }
    bool isNumber = false;
    const int level = match.captured(2).toInt(&isNumber, 10);
    if (mode < 0 || !isNumber || level > OSD_LEVEL_MAX)
        return;

    m_levels[mode] = level;
    if (mode == OSD_MODE_VIDEO || mode == OSD_MODE_GAME) {
        drawSides(mode == OSD_MODE_VIDEO, level != 0);
        emit resetScenesRequested(true, QString());
    } else {
        setModeImage(mode, true, level);
        emit resetScenesRequested(false, modeName(mode));
    }
    submit(QStringLiteral("setOSDModeLevel"), static_cast<unsigned char>(mode), level);
}

void CFeature1View::submit(const QString& action, unsigned char mode, int level)
{
    if (!m_services)
        return;
    m_services->deviceCommands()->submit(
        action,
        [mode, level](IDeviceSession& device, DeviceCommandResult&) {
            if (level < 0)
                device.setOSDMode(mode);
            else
                device.setOSDModeLevel(mode, static_cast<unsigned char>(level));
        },
        this,
        [this, action](const DeviceCommandResult& result) {
            if (result.ok())
                return;
            // The tile must not show a level the device never took: back to the last reading
            // (the next one redraws it anyway).
            const AArray reading = m_reading;
            updateOSD(reading.isEmpty(), reading);
            emit deviceCommandFailed(action, result.status);
        });
}

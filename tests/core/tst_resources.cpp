// The shipped resources in the built application folder: language files, local app.xml, style
// sheet and the pictures it and the views name.

#include "app/controller.h"
#include "core/localmodel.h"
#include "tests/testkit/testappfolder.h"

#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>
#include <QtTest>

#include <algorithm>
#include <cmath>

namespace {

// Every text key the program looks up.
const QStringList kKeys = {
    "Exit",    "Notice",   "DeviceVersion", "Feature1", "Feature2",    "Record",           "Setting",
    "Device",  "Activate", "Deactivate",    "Save",     "Load",        "Delete",           "Reset",
    "OK",      "Cancel",   "Overall",       "Sky",      "Tree",        "Building",         "Face",
    "Enhance", "Contrast", "Strength",      "Language", "Application", "Currtent_Version", "New_Version",
    "Update",  "Updating", "PreviewIdle", "DeviceUnplugged", "NoDeviceConnected",
};

// Every style class the kit and the views set.
const QStringList kClasses = {
    "background-color",
    "main",
    "header",
    "view",
    "panel",
    "image",
    "label",
    "btn-common",
    "btn-focus",
    "btn-icon",
    "overall",
    "sky",
    "tree",
    "building",
    "face",
    "save",
    "load",
    "delete",
    "reset",
    "btn-status-fail",
    "btn-status-success",
    "btn-title",
    "btn-title-close",
    "btn-title-max",
    "btn-title-min",
    "btn-title-restore",
    "combo",
    "device",
    "img-header-icon",
    "lbl-title-caption",
    "lbl-h3",
    "lbl-h4",
    "lbl-item",
    "lbl-value",
    "lbl-feature",
    "lbl-feature-type",
    "nav-tabs",
    "pro",
    "pro-success",
};

QStringList elementNames(const QString& path)
{
    QFile file(path);
    QDomDocument doc;
    if (!file.open(QIODevice::ReadOnly) || !doc.setContent(&file))
        return {};
    QStringList names;
    for (QDomElement e = doc.documentElement().firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
        names << e.tagName();
    return names;
}

} // namespace

class TestResources : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void languageHasEveryKey_data();
    void languageHasEveryKey();
    void languagesAreListed();
    void localAppXml();
    void styleSheetCoversClasses();
    void picturesExist();
    void appFolderHoldsOnlyTheProgram();
    void dimPartsStayReadable();

private:
    QString m_app;
};

void TestResources::initTestCase()
{
    m_app = CTestAppFolder::builtAppDir();
    QVERIFY(QFileInfo(m_app + "/Resources").isDir());
    CController::setAppDirForTests(m_app);
}

void TestResources::cleanupTestCase()
{
    CController::setAppDirForTests(QString());
}

void TestResources::languageHasEveryKey_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << "English";
    QTest::newRow("Chinese") << "Chinese";
}

void TestResources::languageHasEveryKey()
{
    QFETCH(QString, language);
    const QString path = m_app + "/Resources/languages/" + language + ".xml";
    const QStringList names = elementNames(path);
    QVERIFY2(!names.isEmpty(), qPrintable(path));
    // Each key once: the first entry would hide a later one.
    QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), names.size());

    CLocalModel model;
    model.loadLanguage(language);
    for (const QString& key : kKeys) {
        QVERIFY2(names.contains(key), qPrintable(key));
        QVERIFY2(!model.translate(key).trimmed().isEmpty(), qPrintable(key));
    }
    // The firmware check reads this as a number; the simulated devices use V1.07 (current) and V1.03.
    QCOMPARE(model.translate("DeviceVersion"), QString("5"));
    if (language == "Chinese") {
        CLocalModel english;
        english.loadLanguage("English");
        for (const QString& key : kKeys) {
            if (key != "DeviceVersion")
                QVERIFY2(model.translate(key) != english.translate(key), qPrintable(key));
        }
    }
}

void TestResources::languagesAreListed()
{
    const AArray names = CController::languageNames();
    QStringList got;
    for (int i = 0; i < names.listSize(); ++i)
        got << names.get(i).toQString();
    QCOMPARE(got, (QStringList{"Chinese", "English"}));
}

void TestResources::localAppXml()
{
    CLocalModel model;
    QVERIFY(model.loadAppXml(true));
    QVERIFY(!model.localVersion().isEmpty());
    QVERIFY(!model.localUrl().isEmpty());
    QCOMPARE(QSysInfo::productType(), QString("debian"));
    // No password ships with the program.
    QFile file(m_app + "/Resources/configs/app.xml");
    QVERIFY(file.open(QIODevice::ReadOnly));
    QDomDocument doc;
    QVERIFY(doc.setContent(&file));
    const QDomNodeList accounts = doc.elementsByTagName("account");
    for (int i = 0; i < accounts.size(); ++i)
        QVERIFY(!accounts.at(i).toElement().hasAttribute("pw"));
    // A build without an update key ships no <publickey> at all (an empty one refuses every
    // update); one with a key ships the whole 32-byte key.
    const QDomNodeList keys = doc.elementsByTagName("publickey");
    QVERIFY(keys.size() <= 1);
    if (!keys.isEmpty())
        QCOMPARE(QByteArray::fromBase64(keys.at(0).toElement().text().trimmed().toLatin1()).size(), 32);
}

void TestResources::styleSheetCoversClasses()
{
    QFile css(m_app + "/Resources/css/dark.css");
    QVERIFY(css.open(QIODevice::ReadOnly));
    const QString sheet = QString::fromUtf8(css.readAll());
    for (const QString& name : kClasses)
        QVERIFY2(sheet.contains(QStringLiteral("[%1=\"true\"]").arg(name)), qPrintable(name));
    // Every picture the sheet draws exists.
    static const QRegularExpression url(QStringLiteral("url\\(images:([^)]+)\\)"));
    auto it = url.globalMatch(sheet);
    int pictures = 0;
    while (it.hasNext()) {
        const QString file = it.next().captured(1);
        QVERIFY2(QFileInfo::exists(m_app + "/Resources/css/image/" + file), qPrintable(file));
        ++pictures;
    }
    QVERIFY(pictures > 0);
}

void TestResources::picturesExist()
{
    const QString image = CController::getPath(PATH_CSS_DIR) + "/image";
    QStringList files{"upgrade_window.ico", "poweroff.png", "overAll.png"};
    for (const char* mode : {"Video", "Game", "Sky", "Tree", "Building", "Face"}) {
        for (const char* state : {"ON", "OFF"}) {
            for (int level = 0; level <= 3; ++level)
                files << QStringLiteral("%1/%1-%2-Level%3.png").arg(mode, state).arg(level);
        }
    }
    for (int level = 0; level <= 3; ++level)
        files << QStringLiteral("level%1.png").arg(level);
    for (int k = 1; k <= 3; ++k) {
        for (const char* state : {"ON", "OFF"}) {
            files << QStringLiteral("Customize%1-%2.png").arg(k).arg(state)
                  << QStringLiteral("Customize%1-%2-Checked.png").arg(k).arg(state);
        }
    }
    for (const QString& file : files) {
        QImage picture(image + "/" + file);
        QVERIFY2(!picture.isNull(), qPrintable(file));
    }
}

namespace {

// WCAG contrast ratio of two colours (relative luminance, sRGB).
double contrast(QColor a, QColor b)
{
    auto luminance = [](QColor c) {
        auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The value of a property in the first rule of the sheet whose selector starts with selector.
QString cssValue(const QString& sheet, const QString& selector, const QString& property)
{
    const int rule = sheet.indexOf(selector);
    const int open = sheet.indexOf('{', rule);
    const int close = sheet.indexOf('}', open);
    if (rule < 0 || open < 0 || close < 0)
        return QString();
    const QRegularExpression re(QStringLiteral("(?:^|[;\\s])%1\\s*:\\s*([^;]+);").arg(property));
    return re.match(sheet.mid(open + 1, close - open - 1)).captured(1).trimmed();
}

} // namespace

// Dim is not invisible: the unlit level marks of every OSD tile stand out from the tile at 3:1,
// and disabled button text from its ground at 4.5:1.
void TestResources::dimPartsStayReadable()
{
    const QString image = m_app + "/Resources/css/image";
    for (const char* mode : {"Video", "Game", "Sky", "Tree", "Building", "Face"}) {
        for (const char* state : {"ON", "OFF"}) {
            // Level 0: the dot is lit, the three bars (x 50..105, y 25..38 of 110 x 80) are not.
            const QString file = QStringLiteral("%1/%1-%2-Level0.png").arg(mode, state);
            const QImage tile(image + "/" + file);
            QVERIFY2(!tile.isNull(), qPrintable(file));
            const QColor ground = tile.pixelColor(80, 45);
            int marks = 0;
            for (int y = 25; y <= 38; ++y) {
                for (int x = 66; x <= 105; ++x)
                    marks += contrast(tile.pixelColor(x, y), ground) >= 3.0 ? 1 : 0;
            }
            // Three bar outlines give some 70 such pixels; faint bars give none.
            QVERIFY2(marks >= 30, qPrintable(QStringLiteral("%1: %2").arg(file).arg(marks)));
        }
    }

    QFile css(m_app + "/Resources/css/dark.css");
    QVERIFY(css.open(QIODevice::ReadOnly));
    const QString sheet = QString::fromUtf8(css.readAll());
    const QString selector = QStringLiteral("[btn-common=\"true\"]:disabled");
    const QColor text(cssValue(sheet, selector, "color"));
    const QColor ground(cssValue(sheet, selector, "background-color"));
    QVERIFY(text.isValid() && ground.isValid());
    QVERIFY2(contrast(text, ground) >= 4.5, qPrintable(QString::number(contrast(text, ground))));
}

// The folder is what users copy and run: build files left in it would travel with it.
void TestResources::appFolderHoldsOnlyTheProgram()
{
    QDir app(m_app);
    QCOMPARE(app.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
             (QStringList{"Frameworks", "Resources", "Tessaro"}));
    static const QRegularExpression buildFile(
        QStringLiteral("^(CMakeFiles|.*_autogen|.*\\.cmake|.*\\.a|.*\\.o|\\.keep|Makefile|build\\.ninja)$"));
    QDirIterator it(m_app, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QVERIFY2(!buildFile.match(it.fileName()).hasMatch(), qPrintable(path));
    }
}

QTEST_MAIN(TestResources)
#include "tst_resources.moc"

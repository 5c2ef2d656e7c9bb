// The shipped resources in the built application folder: language files, local app.xml, style
// sheet and the pictures it and the views name.

#include "app/controller.h"
#include "core/localmodel.h"
#include "tests/testkit/testappfolder.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>
#include <QtTest>

namespace {

// Every text key the program looks up.
const QStringList kKeys = {
    "Exit",    "Notice",   "DeviceVersion",   "Feature1", "Feature2",    "Record",           "Setting",
    "Device",  "Activate", "Deactivate",      "Save",     "Load",        "Delete",           "Reset",
    "OK",      "Cancel",   "Overall",         "Sky",      "Tree",        "Building",         "Face",
    "Enhance", "Contrast", "Strength",        "Language", "Application", "Currtent_Version", "New_Version",
    "Update",  "Updating", "DeviceUnplugged", "NoDevice",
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

QTEST_MAIN(TestResources)
#include "tst_resources.moc"

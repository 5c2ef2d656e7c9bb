/*
 * Sets up the temporary folder, points the controller at it and loads the language; the destructor
 * undoes the last two. m_valid stays false when a constructor step fails, so tests check isValid()
 * first.
 */
#include "tests/testkit/devicefixture.h"

#include "app/controller.h"
#include "core/localmodel.h"
#include "tests/testkit/simlibrary.h"

#include <QDir>
#include <QFile>

CDeviceFixture::CDeviceFixture(const QString& frameworksDir, const QString& languageXml)
{
    if (!m_dir.isValid())
        return;
    const QString target = frameworksDir.isEmpty() ? CSimLibrary::builtFrameworksDir() : frameworksDir;
    if (!QFile::link(target, this->frameworksDir()) || !QDir().mkpath(appDir() + "/Resources/languages"))
        return;
    // Must be read before the next line replaces it.
    m_previousAppDir = CController::getPath(PATH_APP_DIR);
    CController::setAppDirForTests(appDir());
    m_valid = setLanguage(languageXml);
}

CDeviceFixture::~CDeviceFixture()
{
    CController::setAppDirForTests(m_previousAppDir);
    // The path now leads to the earlier folder, so its own language replaces the fixture's, if it
    // has one.
    if (QFile::exists(CController::getPath(PATH_LANGUAGES_DIR) + "/English.xml"))
        CController::instance()->localModel()->loadLanguage(QStringLiteral("English"));
}

bool CDeviceFixture::setLanguage(const QString& languageXml)
{
    const QString body =
        languageXml.isEmpty()
            ? QStringLiteral("<DeviceVersion>5</DeviceVersion><Notice>%1</Notice>").arg(defaultNotice())
            : languageXml;
    QFile file(appDir() + "/Resources/languages/English.xml");
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<language>");
    file.write(body.toUtf8());
    file.write("</language>\n");
    file.close();
    // Loading comes after close(), which flushes the buffered bytes to the file.
    CController::instance()->localModel()->loadLanguage(QStringLiteral("English"));
    return true;
}

#pragma once

// A small application folder for device tests: Frameworks/ points at a folder holding a device
// library (the built simulator by default), Resources/languages/ holds one language file. The
// controller's paths point into it while the fixture lives (the earlier folder comes back
// afterwards), and the language is loaded.

#include <QString>
#include <QTemporaryDir>

class CDeviceFixture
{
public:
    // languageXml: the children of the language file's root element; empty: a file with
    // "DeviceVersion" 5 and a "Notice" text.
    explicit CDeviceFixture(const QString& frameworksDir = QString(), const QString& languageXml = QString());
    ~CDeviceFixture();

    bool isValid() const { return m_valid; }
    QString appDir() const { return m_dir.path(); }
    QString frameworksDir() const { return m_dir.path() + QLatin1String("/Frameworks"); }
    // Rewrites the language file and loads it.
    bool setLanguage(const QString& languageXml);

    static QString defaultNotice() { return QStringLiteral("Firmware out of date"); }

private:
    QTemporaryDir m_dir;
    QString m_previousAppDir;
    bool m_valid = false;
};

#pragma once

// Update packages made the way a publisher makes them (README "Updates"): a folder laid out like
// the application folder, carrying the built updater, packed with the built 7z, and signed with
// the sign-package tool.

#include <QByteArray>
#include <QString>

class CUpdatePackage
{
public:
    // Copies the built application's Frameworks/upgrade into the package folder topDir.
    static bool addUpdater(const QString& topDir);
    // Packs the folder srcDir/top into archive, replacing an archive already there.
    static bool pack(const QString& srcDir, const QString& top, const QString& archive);

    // The sign-package tool ($TESSARO_SIGN_PACKAGE, else the one beside the built application).
    static QString signTool();
    // A new key pair in keyFile; the <publickey> element for the local app.xml, empty on failure.
    static QByteArray generateKey(const QString& keyFile);
    // The <signature> and <sha256> elements of package offered as version for os; empty on failure.
    static QByteArray sign(const QString& keyFile, const QString& version, const QString& os,
                           const QString& package);
};

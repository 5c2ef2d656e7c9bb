#pragma once

#include "support/aarray.h"

#include <QChar>
#include <QHash>
#include <QObject>
#include <QString>

#include <mutex>

// The application's data holder: the local and the downloaded app.xml, the current language's
// text table, the device list and the current device's information.
//
// Threading contract
// - The object lives in the GUI thread; every accessor may be called from any thread (the device
//   and download workers use it). Each of the five trees is guarded by one std::mutex, held only
//   while a tree is copied, replaced or searched; accessors hand out copies, never references.
// - Files are read outside the lock; only the finished tree is swapped in.
// - setMessage is emitted on the caller's thread, never while the lock is held; the controller
//   connects it queued.
class CLocalModel : public QObject
{
    Q_OBJECT

public:
    explicit CLocalModel(QObject* parent = nullptr);
    ~CLocalModel() override;

    void setDevices(const AArray& devices);
    AArray devices() const;
    void setDeviceInfo(const AArray& info);
    AArray deviceInfo() const;

    QString localUrl() const;
    QString localVersion() const;
    QString serverVersion() const;
    QString serverPath() const;
    QString serverUrl() const;
    // The "signature" and "sha256" of the downloaded copy's entry for this system.
    QString serverSignature() const;
    QString serverSha256() const;
    // The local copy's "publickey" text; present tells whether the element is there at all.
    QString publicKey(bool* present = nullptr) const;
    // The package path in the work folder; an empty string (and an error message) when the
    // server's version or path would lead outside the work folder.
    QString downloadTarget();
    // {"url", "usr", "pw"} of the downloaded (true) or local (false) copy; empty without account.
    AArray account(bool server) const;

    void loadLanguage(const QString& language);
    // The key's text in the current language (keys match without regard to case), else the key.
    QString translate(const QString& key) const;
    // Reads the local (true) or downloaded (false) app.xml; true when the file was there.
    bool loadAppXml(bool local);
    // Reads the local (true) or downloaded (false) copy from the file at path.
    bool loadAppXmlFile(bool local, const QString& path);

    // Files larger than this are refused rather than parsed.
    static constexpr qint64 MaxXmlFileSize = 4 * 1024 * 1024;

signals:
    void setMessage(QString message, QChar type);

private:
    void replaceTree(AArray& field, AArray value);
    AArray copyTree(const AArray& field) const;
    QString fileEntryValue(bool server, const QString& wanted) const;

    mutable std::mutex m_lock;
    AArray m_localAppXml;
    AArray m_serverAppXml;
    AArray m_devices;
    AArray m_languageTable;
    AArray m_deviceInfo;
    QHash<QString, QString> m_languageIndex; // case-folded key -> text, first entry wins
};

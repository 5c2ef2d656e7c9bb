#pragma once

#include "support/diskspace.h"

#include <QString>
#include <QStringList>

class CLocalModel;

// Checks a downloaded update package before anything in it is unpacked or started.
//
// Authenticity: the local app.xml may name an Ed25519 public key (root child "publickey",
// base64); the server app.xml's "file" entry for this system may carry the package's
// signature ("signature", base64) and its SHA-256 ("sha256", hex). With a key, a valid
// signature is required; a SHA-256 that is present must match; without a key the package
// passes unverified and notice() says so. A "publickey" element that is there but empty or
// no 32-byte key in base64 refuses every package: it is a broken configuration, not "no key".
//
// The signature is plain Ed25519 over a short statement that binds the package to the version
// it is offered as and the system it is for, so a signed package cannot be replayed under
// another version or for another system. The statement is UTF-8, each line ended by "\n":
//
//     tessaro-update-statement-1
//     sha256 <the package's SHA-256, 64 lowercase hex digits>
//     version <the entry's "version", trimmed>
//     os <the entry's "os", lower case>
//
// verify() builds it from the file, the server entry's own version and this system's
// QSysInfo::productType(). A signature over the package bytes alone (the former format) does
// not verify.
//
// Unpacking: the archive is listed first and refused when an entry has an absolute path, a
// ".." component, or is a link or special file, or when the sizes it lists add up to more than
// the target's file system can take (see CDiskSpace), so a small package cannot fill the disk.
// It is then unpacked with 7z into a fresh empty folder, the result is checked again on disk (no
// links, nothing resolving outside), and only then moved into the target folder, each top folder
// with its manifest ("<folder>.manifest", see CPackageManifest) beside it. A refused package is
// removed.
//
// Threading: an object holds no shared state and is used on one thread (the download worker's).
// unpack() runs 7z on the calling thread; only one 7z command may run at a time in the process.
class CPackageCheck
{
public:
    CPackageCheck();

    // Values as the update descriptions carry them; empty means "not given" (an empty key
    // means no key is configured).
    void setPublicKey(const QString& base64);
    void setSignature(const QString& base64);
    void setSha256(const QString& hex);
    // The version the package is offered as; the statement names it with this system's
    // QSysInfo::productType().
    void setVersion(const QString& version);
    // Takes the key from the model's local app.xml, and the signature, SHA-256 and version from
    // this system's "file" entry of the downloaded one. A copy that was not read gives empty
    // values; a "publickey" element that is there counts as a configured key, even when empty.
    void loadAppXml(const CLocalModel& model);

    QString publicKey() const { return m_publicKey; }
    QString signature() const { return m_signature; }
    QString sha256() const { return m_sha256; }
    QString version() const { return m_version; }

    // The 7z program to list and unpack with; default: the application's Frameworks/7z.
    void setSevenZip(const QString& program);

    // Test seam: where unpack() learns the free space; default CDiskSpace::available.
    void setFreeSpaceProbe(CDiskSpace::Probe probe) { m_freeSpace = std::move(probe); }

    // Checks the file against the SHA-256 and the signature. On failure the package is removed
    // and errorString() holds the message. On success without a public key, notice() holds the
    // "not verified" line.
    bool verify(const QString& package);

    // Safely unpacks `archive` into `outDir` (created when missing). On refusal or failure the
    // archive is removed, nothing stays in outDir, and errorString() holds the message.
    bool unpack(const QString& archive, const QString& outDir);

    bool isVerified() const { return m_verified; }
    QString errorString() const { return m_error; }
    QString notice() const { return m_notice; }

    // A path from the update server that must stay below the folder it is joined to: not
    // empty, not absolute (also "\\x" or "C:x"), no ".." component ("/" and "\\" both
    // separate), no NUL.
    static bool isSafeRelativePath(const QString& path, QString* reason = nullptr);

    // One entry of a 7z technical listing ("l -slt").
    struct Entry
    {
        QString path;
        bool isDir = false;
        bool isLink = false;
        bool isSpecial = false; // device, pipe, socket
        quint64 size = 0;       // as listed; 0 when not given
    };
    // Parses the output of "7z l -slt"; false when no entry table was found.
    static bool parseListing(const QString& output, QList<Entry>* entries);
    // What the entries take unpacked: their listed sizes added up, never wrapping around.
    static quint64 unpackedSize(const QList<Entry>& entries);
    // Why an entry may not be unpacked; empty when it is safe.
    static QString entryProblem(const Entry& entry);

    // Lowercase hex SHA-256 of a file; empty when it cannot be read.
    static QString fileSha256(const QString& file);
    // The statement above; empty when the SHA-256 is no 64-digit hex text, or the version or os
    // is empty or holds a control character.
    static QByteArray statement(const QString& sha256Hex, const QString& version, const QString& os);
    // The signature that verify() accepts for the file offered as version for os, made with a
    // 64-byte secret key (libsodium layout); empty when the file cannot be read, the statement
    // cannot be made or the key is malformed.
    static QByteArray signFile(const QString& file, const QString& version, const QString& os,
                               const QByteArray& secretKey);

private:
    bool fail(const QString& message);
    bool listArchive(const QString& archive, QList<Entry>* entries);
    bool checkTree(const QString& root);

    QString m_publicKey;
    bool m_keyConfigured = false;
    QString m_signature;
    QString m_sha256;
    QString m_version;
    QString m_sevenZip;
    CDiskSpace::Probe m_freeSpace;
    QString m_error;
    QString m_notice;
    bool m_verified = false;
    bool m_cryptoReady = false;
};

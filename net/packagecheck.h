#pragma once

#include <QString>
#include <QStringList>

class CLocalModel;

// Checks a downloaded update package before anything in it is unpacked or started.
//
// Authenticity: the local app.xml may name an Ed25519 public key (root child "publickey",
// base64); the server app.xml's "file" entry for this system may carry the package's
// signature ("signature", base64) and its SHA-256 ("sha256", hex). With a key, a valid
// signature is required; a SHA-256 that is present must match; without a key the package
// passes unverified and notice() says so.
//
// Unpacking: the archive is listed first and refused when an entry has an absolute path, a
// ".." component, or is a link or special file. It is then unpacked with 7z into a fresh empty
// folder, the result is checked again on disk (no links, nothing resolving outside), and only
// then moved into the target folder. A refused package is removed.
//
// Threading: an object holds no shared state and is used on one thread (the download worker's).
// unpack() runs 7z on the calling thread; only one 7z command may run at a time in the process.
class CPackageCheck
{
public:
    CPackageCheck();

    // Values as the update descriptions carry them; empty means "not given".
    void setPublicKey(const QString& base64);
    void setSignature(const QString& base64);
    void setSha256(const QString& hex);
    // Takes the three values from the model's local and downloaded app.xml (this system's "file"
    // entry). A copy that was not read gives empty values.
    void loadAppXml(const CLocalModel& model);

    QString publicKey() const { return m_publicKey; }
    QString signature() const { return m_signature; }
    QString sha256() const { return m_sha256; }

    // The 7z program to list and unpack with; default: the application's Frameworks/7z.
    void setSevenZip(const QString& program);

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
    };
    // Parses the output of "7z l -slt"; false when no entry table was found.
    static bool parseListing(const QString& output, QList<Entry>* entries);
    // Why an entry may not be unpacked; empty when it is safe.
    static QString entryProblem(const Entry& entry);

    // Lowercase hex SHA-256 of a file; empty when it cannot be read.
    static QString fileSha256(const QString& file);
    // The Ed25519ph signature that verify() accepts, made with a 64-byte secret key (libsodium
    // layout); empty when the file cannot be read or the key is malformed.
    static QByteArray signFile(const QString& file, const QByteArray& secretKey);

private:
    bool fail(const QString& message);
    bool listArchive(const QString& archive, QList<Entry>* entries);
    bool checkTree(const QString& root);

    QString m_publicKey;
    QString m_signature;
    QString m_sha256;
    QString m_sevenZip;
    QString m_error;
    QString m_notice;
    bool m_verified = false;
    bool m_cryptoReady = false;
};

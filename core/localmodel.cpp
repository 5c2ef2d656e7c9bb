/*
 * Keeps the parsed update descriptions, the language table and the device data, and answers
 * lookups on them. loadAppXml checks the folder and hands the file to loadAppXmlFile, which reads
 * it through readXml and swaps the tree in with replaceTree. The server getters then search that
 * tree through fileEntryValue, and downloadTarget joins two of their answers into a checked path.
 * Text lookups that find nothing in app.xml return an empty string, while translate falls back to
 * the key.
 */
#include "core/localmodel.h"

#include "core/apppaths.h"
#include "core/messagetype.h"
#include "core/pathguard.h"
#include "core/workthread.h"
#include "support/aarrayxml.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>

namespace {

QString text(const AArray& tree, const char* key)
{
    return tree.get(key).toQString();
}

// The nested tree of a list cell, or an empty tree when the cell holds none.
AArray nested(const AArray::Value& cell)
{
    const AArray* tree = cell.array();
    // Returned by value, so a caller can keep the tree after the cell is gone.
    return tree ? *tree : AArray();
}

bool nameIs(const AArray& element, const QLatin1String& name)
{
    return text(element, "_name").compare(name, Qt::CaseInsensitive) == 0;
}

// First root child named name (without regard to case); false when there is none.
bool firstChild(const AArray& tree, const QLatin1String& name, AArray* found)
{
    for (int i = 0; i < tree.listSize(); ++i) {
        const AArray child = nested(tree.get(i));
        if (nameIs(child, name)) {
            *found = child;
            return true;
        }
    }
    return false;
}

// Reads an XML file's root children, refusing files too large to be an update description or
// a language table; returns false (with a reason) when the file was refused.
bool readXml(const QString& path, AArray* tree, QString* reason)
{
    const QFileInfo info(path);
    // A missing file is not refused here: it goes on to loadXml and counts as read. The refusal is
    // for a folder, a pipe or the like, whose size does not tell how much a read would deliver.
    if (info.exists() && !info.isFile()) {
        *reason = QStringLiteral("%1 is not a regular file").arg(path);
        *tree = AArray();
        return false;
    }
    // The limit itself still passes: 4194304 bytes are read, one byte more is refused.
    if (info.size() > CLocalModel::MaxXmlFileSize) {
        *reason = QStringLiteral("%1 is too large (%2 bytes, at most %3)")
                      .arg(path)
                      .arg(info.size())
                      .arg(CLocalModel::MaxXmlFileSize);
        *tree = AArray();
        return false;
    }
    *tree = loadXml(path, true);
    return true;
}

} // namespace

CLocalModel::CLocalModel(QObject* parent) : QObject(parent) {}

CLocalModel::~CLocalModel() = default;

// field must be a member guarded by m_lock. The caller must not hold the lock already, since
// std::mutex is not recursive.
void CLocalModel::replaceTree(AArray& field, AArray value)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        std::swap(field, value);
    }
    // The old tree goes away here, outside the lock.
}

AArray CLocalModel::copyTree(const AArray& field) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    // The returned copy is made before the guard releases the lock, so no writer can change the
    // tree halfway through.
    return field;
}

void CLocalModel::setDevices(const AArray& devices)
{
    replaceTree(m_devices, devices);
}

AArray CLocalModel::devices() const
{
    return copyTree(m_devices);
}

void CLocalModel::setDeviceInfo(const AArray& info)
{
    replaceTree(m_deviceInfo, info);
}

AArray CLocalModel::deviceInfo() const
{
    return copyTree(m_deviceInfo);
}

QString CLocalModel::localUrl() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    AArray url;
    if (!firstChild(m_localAppXml, QLatin1String("url"), &url))
        return QString();
    return text(url, "_text");
}

// Looks for the "file" element whose "os" child equals QSysInfo::productType() and returns the
// text of its wanted child. On a system reporting "ubuntu", a first entry with os "windows" is
// passed over and a second with os "Ubuntu" answers.
QString CLocalModel::fileEntryValue(bool server, const QString& wanted) const
{
    const QString product = QSysInfo::productType();
    std::lock_guard<std::mutex> lock(m_lock);
    const AArray& tree = server ? m_serverAppXml : m_localAppXml;
    for (int i = 0; i < tree.listSize(); ++i) {
        const AArray entry = nested(tree.get(i));
        if (!nameIs(entry, QLatin1String("file")) || !entry.hasKey("_childs"))
            continue;
        const AArray children = nested(entry.get("_childs"));
        // Both texts are collected before deciding, because "os" may come after the wanted child.
        // When a child name is repeated, the last one counts.
        QString os;
        QString result;
        for (int j = 0; j < children.listSize(); ++j) {
            const AArray child = nested(children.get(j));
            const QString name = text(child, "_name");
            if (name.compare(QLatin1String("os"), Qt::CaseInsensitive) == 0)
                os = text(child, "_text");
            if (name.compare(wanted, Qt::CaseInsensitive) == 0)
                result = text(child, "_text");
        }
        // The first entry for this system decides, even without the wanted child: the result is
        // then empty and later entries are not tried.
        if (os.compare(product, Qt::CaseInsensitive) == 0)
            return result;
    }
    return QString();
}

QString CLocalModel::localVersion() const
{
    return fileEntryValue(false, QStringLiteral("version"));
}

QString CLocalModel::serverVersion() const
{
    return fileEntryValue(true, QStringLiteral("version"));
}

QString CLocalModel::serverPath() const
{
    return fileEntryValue(true, QStringLiteral("path"));
}

QString CLocalModel::serverUrl() const
{
    return fileEntryValue(true, QStringLiteral("url"));
}

QString CLocalModel::serverSignature() const
{
    return fileEntryValue(true, QStringLiteral("signature"));
}

QString CLocalModel::serverSha256() const
{
    return fileEntryValue(true, QStringLiteral("sha256"));
}

QString CLocalModel::publicKey(bool* present) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    AArray key;
    const bool found = firstChild(m_localAppXml, QLatin1String("publickey"), &key);
    // An empty result can mean a missing element or one without text; present tells the two apart.
    if (present)
        *present = found;
    return found ? text(key, "_text") : QString();
}

QString CLocalModel::downloadTarget()
{
    const QString workDir = QDir::cleanPath(CAppPaths::getPath(PATH_TEMP_DIR));
    const QString version = serverVersion();
    const QString path = serverPath();
    // The three-argument arg() fills all places in one pass, so a "%3" inside version stays as
    // written.
    const QString target = QDir::cleanPath(QStringLiteral("%1/%2/%3").arg(workDir, version, path));
    // The parts are checked on their own because cleanPath has already folded any ".." out of
    // target. Version "1.2" with path "../x" becomes "x" directly in the work folder, which
    // belowProblem would accept; partProblem still sees the "..".
    if (!CPathGuard::partProblem(version).isEmpty() || !CPathGuard::partProblem(path).isEmpty() ||
        !CPathGuard::belowProblem(target, workDir).isEmpty()) {
        emit setMessage(
            QStringLiteral("download target of version '%1' and path '%2' leaves the work folder %3; "
                           "refused")
                .arg(version, path, workDir),
            MessageType::Error);
        return QString();
    }
    return target;
}

AArray CLocalModel::account(bool server) const
{
    AArray element;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Only the search needs the lock: element is a copy, so the texts are taken from it
        // afterwards.
        if (!firstChild(server ? m_serverAppXml : m_localAppXml, QLatin1String("account"), &element))
            return AArray();
    }
    const QString url = text(element, "_text");
    const QString usr = text(element, "usr").trimmed();
    QString pw = element.hasKey("pw") ? text(element, "pw").trimmed() : QString();
    // A missing or blank password falls back to the user name: usr " bob " without pw gives "bob"
    // for both.
    if (pw.isEmpty())
        pw = usr;
    AArray result;
    result["url"] = AArray::Value(url);
    result["usr"] = AArray::Value(usr);
    result["pw"] = AArray::Value(pw);
    return result;
}

void CLocalModel::loadLanguage(const QString& language)
{
    const QString path = QStringLiteral("%1/%2.xml").arg(CAppPaths::getPath(PATH_LANGUAGES_DIR), language);
    AArray table;
    QString reason;
    const bool read = readXml(path, &table, &reason);

    QHash<QString, QString> index;
    for (int i = 0; i < table.listSize(); ++i) {
        const AArray entry = nested(table.get(i));
        if (!entry.hasKey("_name") || !entry.hasKey("_text"))
            continue;
        // Uses the same case folding as translate; the two must stay alike or lookups miss.
        const QString key = text(entry, "_name").toCaseFolded();
        if (!index.contains(key))
            index.insert(key, text(entry, "_text"));
    }
    {
        // Table and index change under one lock, so they always belong to the same language. After
        // a refused file both are empty and translate returns its keys.
        std::lock_guard<std::mutex> lock(m_lock);
        std::swap(m_languageTable, table);
        m_languageIndex.swap(index);
    }
    if (!read)
        emit setMessage(QStringLiteral("language file %1").arg(reason), MessageType::Error);
}

QString CLocalModel::translate(const QString& key) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    const auto it = m_languageIndex.constFind(key.toCaseFolded());
    return it == m_languageIndex.constEnd() ? key : it.value();
}

bool CLocalModel::loadAppXml(bool local)
{
    const QString dir = CAppPaths::getPath(local ? PATH_CONFIGS_DIR : PATH_TEMP_DIR);
    if (local) {
        // Only the local folder is created on demand; the downloaded copy depends on ensureWorkDir
        // instead.
        if (!QDir(dir).exists() && !CWorkThread::makeDir(dir)) {
            emit setMessage(QStringLiteral("make dir of %1 fail").arg(dir), MessageType::Error);
            return false;
        }
    } else if (!CAppPaths::ensureWorkDir()) {
        // The work folder must be this user's private folder; the check logs why it is not.
        return false;
    }
    const QString path = QDir::cleanPath(QStringLiteral("%1/app.xml").arg(dir));
    // This and the earlier returns leave the previously loaded tree in place, unlike a file
    // refused in loadAppXmlFile.
    if (!QFileInfo::exists(path)) {
        emit setMessage(QStringLiteral("app xml of %1 missed").arg(dir), MessageType::Error);
        return false;
    }
    return loadAppXmlFile(local, path);
}

bool CLocalModel::loadAppXmlFile(bool local, const QString& path)
{
    AArray tree;
    QString reason;
    const bool read = readXml(path, &tree, &reason);
    // Replaced even when the file was refused: tree is then empty, so the getters do not go on
    // answering from the earlier file.
    replaceTree(local ? m_localAppXml : m_serverAppXml, std::move(tree));
    if (!read) {
        emit setMessage(QStringLiteral("app xml %1").arg(reason), MessageType::Error);
        return false;
    }
    return true;
}

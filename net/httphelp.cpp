#include "net/httphelp.h"

#include "core/apppaths.h"
#include "core/pathguard.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <mutex>
#include <string>
#include <vector>

namespace {

const QByteArray Boundary = "WebKitFormBoundaryYsr0q9fqwjz8sc5e";

std::mutex& cookieLock()
{
    static std::mutex lock;
    return lock;
}

QList<QNetworkCookie>& cookieStore()
{
    static QList<QNetworkCookie> cookies;
    return cookies;
}

// The nested tree at key, or an empty tree when the key holds no tree.
AArray subTree(const AArray& tree, const char* key)
{
    if (!hasKey(key, tree))
        return AArray();
    const AArray::Value cell = tree.get(key);
    const AArray* nested = cell.array();
    return nested ? *nested : AArray();
}

QString textAt(const AArray& tree, const char* key)
{
    if (!hasKey(key, tree))
        return QString();
    const AArray::Value cell = tree.get(key);
    if (cell.isArray())
        return QString();
    return cell.toQString();
}

// The keyed entries of a tree that are neither null nor a tree, as (name, UTF-8 text).
QList<QPair<QByteArray, QByteArray>> textEntries(const AArray& tree)
{
    QList<QPair<QByteArray, QByteArray>> entries;
    std::vector<std::string> keys;
    tree.keys(keys);
    for (const std::string& key : keys) {
        const AArray::Value cell = tree.get(key);
        if (cell.isNull() || cell.isArray())
            continue;
        entries.append({QByteArray::fromStdString(key), QByteArray(cell.toCString())});
    }
    return entries;
}

QString joinPath(const QString& folder, const QString& name)
{
    return folder + QDir::separator() + name;
}

} // namespace

CHttpHelp::CHttpHelp() : QNetworkAccessManager(nullptr) {}

CHttpHelp::~CHttpHelp()
{
    abandonReply();
    closeDownloadFile();
}

void CHttpHelp::abandonReply()
{
    if (!m_reply)
        return;
    // An abandoned exchange ends silently: its partial file goes, no response is sent for it.
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    reply->deleteLater();
    removeDownloadFile();
}

AArray CHttpHelp::defaults() const
{
    return m_defaults;
}

void CHttpHelp::setDefaults(const AArray& settings)
{
    m_defaults = settings;
}

void CHttpHelp::setMaxDownloadSize(qint64 bytes)
{
    m_maxDownloadSize = bytes;
}

QString CHttpHelp::errorString() const
{
    return m_lastError;
}

AArray CHttpHelp::currentRequest() const
{
    return m_request;
}

QString CHttpHelp::downloadPath() const
{
    return m_downloadFile.fileName();
}

void CHttpHelp::request(const QString& url, const AArray& data, const AArray& settings, bool post)
{
    abandonReply();
    m_lastError.clear();
    m_url = url;
    m_data = data;
    m_settings = settings;
    m_post = post;
    m_redirects = 0;
    m_request.clear();
    m_request["url"] = AArray::Value(url);
    m_request["data"] = AArray::Value(data);
    m_request["settings"] = AArray::Value(settings);
    m_request["post"] = AArray::Value(post);
    send();
}

void CHttpHelp::post(const QString& url, const AArray& data)
{
    request(url, data, m_defaults, true);
}

void CHttpHelp::get(const QString& url)
{
    request(url, AArray(), m_defaults, false);
}

void CHttpHelp::login(const QString& url, const QString& username, const QString& password)
{
    AArray form;
    form["username"] = AArray::Value(username);
    form["password"] = AArray::Value(password);
    // The form carries the password: it goes nowhere but where the caller sent it.
    AArray settings = m_defaults;
    settings["sameOrigin"] = AArray::Value(true);
    request(url, form, settings, true);
}

void CHttpHelp::download(const QString& url, const QString& filePath, const AArray& data)
{
    AArray settings = m_defaults;
    settings["file"] = AArray::Value(filePath);
    request(url, data, settings, true);
}

QByteArray CHttpHelp::formBody(const AArray& data)
{
    QByteArray body;
    const auto entries = textEntries(data);
    for (const auto& entry : entries) {
        if (!body.isEmpty())
            body += '&';
        body += entry.first.toPercentEncoding() + '=' + entry.second.toPercentEncoding();
    }
    return body;
}

QString CHttpHelp::dispositionFileName(const QByteArray& header)
{
    static const QRegularExpression pattern(QStringLiteral(".*filename\\s*=\\s*([^;]+).*"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(header));
    if (!match.hasMatch())
        return QString();
    QString name = match.captured(1).trimmed();
    if (name.size() >= 2 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"')))
        name = name.mid(1, name.size() - 2);
    else if (name.size() >= 2 && name.startsWith(QLatin1Char('\'')) && name.endsWith(QLatin1Char('\'')))
        name = name.mid(1, name.size() - 2);
    name.remove(QLatin1Char('"')); // a quoted name cut short at a ";"
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    name = name.section(QLatin1Char('/'), -1).trimmed();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QChar(0)) || name.contains(QLatin1Char(':')))
        return QString();
    for (const QChar c : qAsConst(name))
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return QString();
    return name;
}

int CHttpHelp::redirectError(const QUrl& from, const QUrl& to, int redirectsSoFar, bool sameOrigin)
{
    if (redirectsSoFar >= MaxRedirects)
        return QNetworkReply::TooManyRedirectsError;
    const QString scheme = to.scheme().toLower();
    const QString fromScheme = from.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return QNetworkReply::InsecureRedirectError;
    if (fromScheme == QLatin1String("https") && scheme == QLatin1String("http"))
        return QNetworkReply::InsecureRedirectError;
    if (sameOrigin) {
        const auto port = [](const QUrl& url, const QString& scheme) {
            return url.port(scheme == QLatin1String("https") ? 443 : 80);
        };
        if (scheme != fromScheme || to.host().compare(from.host(), Qt::CaseInsensitive) != 0 ||
            port(to, scheme) != port(from, fromScheme))
            return QNetworkReply::InsecureRedirectError;
    }
    return QNetworkReply::NoError;
}

QList<QNetworkCookie> CHttpHelp::sharedCookies()
{
    std::lock_guard<std::mutex> guard(cookieLock());
    return cookieStore();
}

void CHttpHelp::clearSharedCookies()
{
    std::lock_guard<std::mutex> guard(cookieLock());
    cookieStore().clear();
}

void CHttpHelp::send()
{
    QUrl url(m_url, QUrl::TolerantMode);
    const AArray account = subTree(m_settings, "account");
    if (!account.isEmpty()) {
        url.setUserName(textAt(account, "username"), QUrl::DecodedMode);
        url.setPassword(textAt(account, "password"), QUrl::DecodedMode);
    }

    // The jar applies the cookie rules: a cookie goes only to the host and path that set it.
    for (const QNetworkCookie& cookie : sharedCookies())
        cookieJar()->insertCookie(cookie);

    QNetworkRequest req(url);
    bool callerContentType = false;
    const auto headers = textEntries(subTree(m_settings, "header"));
    for (const auto& header : headers) {
        req.setRawHeader(header.first, header.second);
        if (header.first.compare("Content-type", Qt::CaseInsensitive) == 0)
            callerContentType = true;
    }

    closeDownloadFile();
    m_writeFailed = false;
    m_tooLarge = false;
    m_written = 0;
    m_nameTaken = false;
    m_serverMayName = false;
    QString fileProblem;
    if (hasKey("file", m_settings)) {
        req.setRawHeader("Content-type", "application/octet-stream");
        fileProblem = openDownloadFile();
    }

    QByteArray multipart;
    if (hasKey("upload", m_settings)) {
        const QString uploadPath = textAt(m_settings, "upload");
        QFile upload(uploadPath);
        multipart += "--" + Boundary + "\r\n";
        multipart += "Content-Disposition: form-data; name=\"archive\"; filename=\"" +
                     QFileInfo(uploadPath).fileName().toUtf8() + "\"\r\n";
        multipart += "Content-Type: image/jpeg\r\n\r\n";
        if (upload.open(QIODevice::ReadOnly))
            multipart += upload.readAll();
        multipart += "\r\n";
        multipart += "--" + Boundary + "--\r\n";
        req.setRawHeader("Content-Type", "multipart/form-data; boundary=" + Boundary);
        req.setRawHeader("Content-Length", QByteArray::number(multipart.size()));
    } else if (!callerContentType) {
        req.setRawHeader("Content-type", "application/x-www-form-urlencoded");
    }

    m_formBody = formBody(m_data);
    m_reply = nullptr;
    m_response.clear();
    m_expectedTotal = 0;

    if (!fileProblem.isEmpty()) {
        failLater(HTTP_ERR_WRITE, fileProblem);
        return;
    }

    if (!multipart.isEmpty())
        m_reply = QNetworkAccessManager::post(req, multipart);
    else if (m_post)
        m_reply = QNetworkAccessManager::post(req, m_formBody);
    else
        m_reply = QNetworkAccessManager::get(req);
    // Caps what Qt buffers ahead of us, so a download streams to disk in bounded memory. Qt's
    // HTTP thread may take up the request only after this and then misses the cap, reading the
    // whole body ahead of us; given again once the event loop has started the request, it gets
    // there before any data.
    m_reply->setReadBufferSize(ReadBufferBytes);
    QNetworkReply* reply = m_reply;
    QTimer::singleShot(0, reply, [reply]() { reply->setReadBufferSize(ReadBufferBytes); });

    connect(m_reply, SIGNAL(readyRead()), this, SLOT(onRead()));
    connect(m_reply, SIGNAL(finished()), this, SLOT(onFinish()));
    connect(m_reply, SIGNAL(downloadProgress(qint64, qint64)), this, SLOT(onProgress(qint64, qint64)));
}

QString CHttpHelp::openDownloadFile()
{
    const QString target = textAt(m_settings, "file");
    const QFileInfo info(target);
    // A target ending in a separator is a folder: the body goes to "download" there until the
    // server names it.
    const bool folderTarget = target.endsWith(QLatin1Char('/')) || target.endsWith(QDir::separator());
    const QString folder = folderTarget ? QDir::cleanPath(target) : info.path();
    m_downloadFile.setFileName(joinPath(folder, folderTarget ? QStringLiteral("download") : info.fileName()));
    // Never the current folder: a relative target would land wherever the process happens to be.
    if (target.isEmpty() || !info.isAbsolute())
        return QStringLiteral("The download target '%1' is no absolute path")
            .arg(CPathGuard::printable(target));
    if (!QFileInfo::exists(folder) && !QDir().mkpath(folder))
        return QStringLiteral("Cannot make the download folder %1").arg(folder);
    if (QFileInfo(m_downloadFile.fileName()).isDir())
        return QStringLiteral("Cannot write the download file %1").arg(m_downloadFile.fileName());
    // The server may name the file only inside a folder of the work folder.
    const QString work = QDir::cleanPath(CAppPaths::getPath(PATH_TEMP_DIR));
    m_serverMayName = folderTarget && folder != work && CPathGuard::belowProblem(folder, work).isEmpty();
    if (m_downloadFile.exists())
        m_downloadFile.remove();
    if (!m_downloadFile.open(QIODevice::WriteOnly))
        return QStringLiteral("Cannot write the download file %1").arg(m_downloadFile.fileName());
    return QString();
}

void CHttpHelp::failLater(int errCode, const QString& message)
{
    m_lastError = message;
    // Like every other outcome, this one arrives through the event loop.
    QTimer::singleShot(0, this, [this, errCode]() {
        if (m_reply)
            return; // a newer exchange took over
        clearSharedCookies();
        emit setResponse(errCode, m_response);
    });
}

void CHttpHelp::takeServerFileName()
{
    m_nameTaken = true;
    if (!m_serverMayName || !m_reply->hasRawHeader("Content-Disposition"))
        return;
    const QString wanted = dispositionFileName(m_reply->rawHeader("Content-Disposition"));
    const QFileInfo currentInfo(m_downloadFile.fileName());
    const QString current = currentInfo.fileName();
    if (wanted.isEmpty() || wanted.compare(current, Qt::CaseInsensitive) == 0)
        return;
    const QString oldPath = m_downloadFile.fileName();
    const QString newPath = joinPath(currentInfo.path(), wanted);
    if (QFileInfo(newPath).isDir())
        return; // keep writing under the current name
    m_downloadFile.flush();
    m_downloadFile.close();
    if (QFile::exists(newPath))
        QFile::remove(newPath);
    if (QFile::rename(oldPath, newPath)) {
        m_downloadFile.setFileName(newPath);
        m_settings["file"] = AArray::Value(newPath);
        m_request["settings"] = AArray::Value(m_settings);
    }
    if (!m_downloadFile.open(QIODevice::WriteOnly | QIODevice::Append))
        m_writeFailed = true;
}

void CHttpHelp::onRead()
{
    if (!m_reply)
        return;
    if (m_downloadFile.isOpen() || m_writeFailed) {
        if (!m_nameTaken)
            takeServerFileName();
        if (m_expectedTotal == 0 && m_reply->hasRawHeader("Accept-Length"))
            m_expectedTotal = m_reply->rawHeader("Accept-Length").trimmed().toLongLong();
        const QVariant announced = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (m_maxDownloadSize > 0 && announced.isValid() && announced.toLongLong() > m_maxDownloadSize) {
            m_tooLarge = true;
            m_reply->abort(); // ends in onFinish with HTTP_ERR_TOO_LARGE
            return;
        }
        char buffer[64 * 1024];
        while (m_reply && m_reply->bytesAvailable() > 0) {
            const qint64 n = m_reply->read(buffer, sizeof buffer);
            if (n <= 0)
                break;
            if (m_maxDownloadSize > 0 && m_written + n > m_maxDownloadSize) {
                m_tooLarge = true;
                m_reply->abort();
                return;
            }
            if (m_writeFailed || m_downloadFile.write(buffer, n) != n) {
                m_writeFailed = true;
                m_reply->abort(); // ends in onFinish with HTTP_ERR_WRITE
                return;
            }
            m_written += n;
        }
        return;
    }
    const QByteArray block = m_reply->readAll();
    const int zero = block.indexOf('\0');
    m_response += QString::fromUtf8(zero < 0 ? block : block.left(zero));
}

void CHttpHelp::onProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    // Qt reports the received size as the total at the end of a reply without Content-Length;
    // only a size the server stated counts.
    if (bytesTotal >= 0 && m_reply && m_reply->header(QNetworkRequest::ContentLengthHeader).isValid())
        m_expectedTotal = bytesTotal;
    const float fraction =
        m_expectedTotal == 0 ? 0.0f : float(double(bytesReceived) / double(m_expectedTotal));
    emit setProgress(fraction, bytesReceived, m_expectedTotal);
}

void CHttpHelp::onFinish()
{
    if (!m_reply)
        return;
    QNetworkReply* reply = m_reply;
    if (reply->bytesAvailable() > 0)
        onRead();

    bool complete = true;
    if (m_downloadFile.isOpen()) {
        if (!m_downloadFile.flush())
            m_writeFailed = true;
        const qint64 size = m_downloadFile.size();
        m_downloadFile.close();
        complete = size == m_expectedTotal;
    }

    int errCode = int(reply->error());
    const int noError = int(QNetworkReply::NoError);
    if (m_tooLarge) {
        errCode = HTTP_ERR_TOO_LARGE;
        m_lastError = QStringLiteral("The download exceeds %1 bytes").arg(m_maxDownloadSize);
    } else if (m_writeFailed) {
        errCode = HTTP_ERR_WRITE;
        m_lastError = QStringLiteral("Cannot write the download file %1").arg(m_downloadFile.fileName());
    } else if (errCode != noError) {
        m_lastError = reply->errorString();
    }

    const QVariant target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
    if (errCode == noError && target.isValid() && !target.toUrl().isEmpty()) {
        const QUrl current(m_url, QUrl::TolerantMode);
        const QUrl next = current.resolved(target.toUrl());
        const bool sameOrigin = hasKey("sameOrigin", m_settings) && m_settings.get("sameOrigin").toBool();
        errCode = redirectError(current, next, m_redirects, sameOrigin);
        if (errCode == int(QNetworkReply::TooManyRedirectsError)) {
            m_lastError = QStringLiteral("More than %1 redirects").arg(MaxRedirects);
        } else if (errCode != noError) {
            m_lastError = QStringLiteral("Refused redirect to %1").arg(next.toString(QUrl::RemoveUserInfo));
        } else {
            removeDownloadFile();
            ++m_redirects;
            m_url = next.toString();
            m_request["url"] = AArray::Value(m_url);
            m_reply = nullptr;
            reply->deleteLater();
            send();
            return;
        }
    }

    if (errCode != noError) {
        removeDownloadFile();
        clearSharedCookies();
    } else {
        const QList<QNetworkCookie> cookies = cookieJar()->cookiesForUrl(reply->url());
        {
            std::lock_guard<std::mutex> guard(cookieLock());
            cookieStore() = cookies;
        }
        if (!complete) {
            // A package of the wrong size is never handed on.
            errCode = HTTP_ERR_SIZE_MISMATCH;
            m_lastError = QStringLiteral("The download's size differs from the announced size");
            removeDownloadFile();
        }
    }
    m_reply = nullptr;
    reply->deleteLater();
    emit setResponse(errCode, m_response);
}

void CHttpHelp::closeDownloadFile()
{
    if (m_downloadFile.isOpen())
        m_downloadFile.close();
}

void CHttpHelp::removeDownloadFile()
{
    closeDownloadFile();
    const QString path = m_downloadFile.fileName();
    if (!path.isEmpty() && QFileInfo(path).isFile())
        QFile::remove(path);
}

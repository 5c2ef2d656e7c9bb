#pragma once

// One HTTP exchange at a time for the update subsystem, on QNetworkAccessManager.
//
// The caller describes the exchange as a request tree: "url", "data" (form fields: every keyed
// entry that is neither null nor a tree, in key order), "settings" and "post". Settings:
// "account" {"username", "password"} (URL user information), "header" {name: value} (raw
// request headers), "file" (download target: the body is streamed into that file),
// "upload" (a local file sent as multipart form field "archive") and "sameOrigin" (true: a
// redirect must keep scheme, host and port; login() sets it). The exchange ends with one
// setResponse(errCode, response): 0 complete, -1 a download whose size differs from the
// expected total (Content-Length, else "Accept-Length"), -2 the download file could not be
// written, -3 the body exceeded the size limit, else the QNetworkReply::NetworkError value.
//
// The download target is an absolute path; anything else is refused before a request goes out.
// A target ending in "/" is a folder: the body goes to "download" there, renamed to the
// server's Content-Disposition name only when that folder lies inside the work folder.
//
// Cookies set by the server are kept in a process-wide store and carried to the next
// exchanges, but only sent where the cookie rules allow (host and path). Redirects are followed
// with the same method, body and settings, at most MaxRedirects times per exchange and never
// from https to http.
//
// Threading: a client, its replies and its slots belong to the thread that creates it, which
// must run an event loop (the HTTP worker's thread). The shared cookie store is guarded by a
// std::mutex, so clients on different threads may run at the same time.

#include "support/aarray.h"

#include <QFile>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QString>

class QNetworkReply;
class QUrl;

// Result codes of an exchange besides 0 and the positive QNetworkReply::NetworkError values.
enum ENUM_HTTP_ERR
{
    HTTP_ERR_SIZE_MISMATCH = -1,
    HTTP_ERR_WRITE = -2,     // the download file could not be created or written
    HTTP_ERR_TOO_LARGE = -3, // the body exceeded the exchange's size limit
};

class CHttpHelp : public QNetworkAccessManager
{
    Q_OBJECT

public:
    static constexpr int MaxRedirects = 10;
    static constexpr qint64 ReadBufferBytes = 256 * 1024;

    CHttpHelp();
    ~CHttpHelp() override;

    AArray defaults() const;
    void setDefaults(const AArray& settings);
    // Downloads that would grow past bytes stop with HTTP_ERR_TOO_LARGE and leave no file
    // (0: no limit). Applies to the exchanges that follow.
    void setMaxDownloadSize(qint64 bytes);
    QString errorString() const;
    // The request tree of the current (or last) exchange; "settings"/"file" names the file
    // actually written after a server file name was taken.
    AArray currentRequest() const;
    // The download file of the current (or last) exchange; empty when it was no download.
    QString downloadPath() const;

    void request(const QString& url, const AArray& data, const AArray& settings, bool post);
    void post(const QString& url, const AArray& data);
    void get(const QString& url);
    void login(const QString& url, const QString& username, const QString& password);
    void download(const QString& url, const QString& filePath, const AArray& data);

    // The url-encoded form body of the keyed, non-null, non-tree entries of data: names and
    // values percent-encoded (everything but A-Z a-z 0-9 - . _ ~), so "+" and "&" arrive as sent.
    static QByteArray formBody(const AArray& data);
    // The file name a Content-Disposition header asks for, reduced to a plain name (last path
    // component, quotes and blanks stripped); empty when there is none or it is unusable.
    static QString dispositionFileName(const QByteArray& header);

    // 0 when a redirect from one URL to the next may be followed after redirectsSoFar others;
    // else TooManyRedirectsError past MaxRedirects, or InsecureRedirectError for a scheme other
    // than http/https, a step from https down to http, or (sameOrigin) another scheme, host or
    // port.
    static int redirectError(const QUrl& from, const QUrl& to, int redirectsSoFar, bool sameOrigin = false);

    // The process-wide cookie store (for tests).
    static QList<QNetworkCookie> sharedCookies();
    static void clearSharedCookies();

signals:
    void setProgress(float pro, qint64 revSize, qint64 totalSize);
    void setResponse(int errCode, QString response);

public slots:
    void onRead();
    void onFinish();
    void onProgress(qint64 bytesReceived, qint64 bytesTotal);

private:
    void send();
    // Opens the download file for the current settings; why it cannot be, else empty.
    QString openDownloadFile();
    void takeServerFileName();
    void finishWith(int errCode);
    void failLater(int errCode, const QString& message);
    void closeDownloadFile();
    void removeDownloadFile();
    void abandonReply();

    AArray m_defaults;
    AArray m_request;
    QFile m_downloadFile;
    QString m_response;
    QByteArray m_formBody;
    QNetworkReply* m_reply = nullptr;
    qint64 m_expectedTotal = 0;
    QString m_lastError;

    AArray m_data;     // "data" of the current request
    AArray m_settings; // "settings" of the current request
    QString m_url;
    bool m_post = false;
    int m_redirects = 0;
    bool m_writeFailed = false;
    bool m_tooLarge = false;
    qint64 m_written = 0; // body bytes written to the download file of the current reply
    qint64 m_maxDownloadSize = 0;
    bool m_nameTaken = false;
    bool m_serverMayName = false; // a folder target inside the work folder
};

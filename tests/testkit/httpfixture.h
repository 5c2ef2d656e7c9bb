#pragma once

// An HTTP/1.1 server for the tests, listening on 127.0.0.1 only (a free port by default).
// It answers GET and POST alike, one request per connection ("Connection: close"), from a
// table of routes, then from a served folder, else 404. Routes can misbehave on purpose:
// wrong or missing Content-Length, "Accept-Length", a delay before the answer, a stall or an
// early close inside the body, a trickle, redirects, Content-Disposition names, a login form
// that sets a cookie and routes that require it.
//
// Threading: the server runs on a thread of its own with its own event loop, so a test may
// block its own thread in a network call. Every public member may be called from any thread;
// routes and the request log are guarded by a std::mutex.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

class QThread;
class CFixtureServer;

struct FixtureRoute
{
    enum LengthMode
    {
        LengthExact,   // Content-Length = the body's size
        LengthMissing, // no Content-Length; the body ends when the connection closes
        LengthWrong,   // Content-Length = wrongLength
    };

    int status = 200;
    QByteArray body;  // the body, unless filePath is set
    QString filePath; // a file streamed from disk
    QByteArray contentType = "application/octet-stream";
    LengthMode lengthMode = LengthExact;
    qint64 wrongLength = 0;
    qint64 acceptLength = -1; // an "Accept-Length" header when >= 0
    QByteArray contentDisposition;
    QByteArray location; // "Location" of a redirect
    QList<QPair<QByteArray, QByteArray>> headers;

    int delayMs = 0;         // before the status line
    qint64 pauseAfter = -1;  // body bytes after which the body stalls
    int pauseMs = -1;        // how long it stalls; negative: until the client gives up
    int chunkSize = 0;       // trickle: bytes per step (0: as fast as the client reads)
    int chunkIntervalMs = 0; // trickle: pause between steps
    qint64 closeAfter = -1;  // close the connection after that many body bytes

    bool checkLogin = false;    // the form must carry the login account, else 403; sets the cookie
    bool requireCookie = false; // without the login cookie: 403

    static FixtureRoute text(const QByteArray& body, int status = 200);
    static FixtureRoute redirect(const QByteArray& location, int status = 302);
};

struct FixtureRequest
{
    QByteArray method;
    QByteArray target; // as sent: path and query
    QByteArray path;   // decoded path without the query
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // The first header of that name (case-insensitive); empty when absent.
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
    // The body decoded as an url-encoded form ("+" is a blank, %XX a byte), UTF-8.
    QMap<QString, QString> form() const;
};

class CHttpFixture
{
public:
    CHttpFixture();
    ~CHttpFixture();
    CHttpFixture(const CHttpFixture&) = delete;
    CHttpFixture& operator=(const CHttpFixture&) = delete;

    // Listens on 127.0.0.1 at port (0: a free one). False when it cannot listen.
    bool start(quint16 port = 0);
    void stop();
    quint16 port() const;
    // "http://127.0.0.1:<port>" followed by path (which starts with "/").
    QString url(const QString& path) const;

    void setRoute(const QString& path, const FixtureRoute& route);
    void removeRoute(const QString& path);
    // Serves the files below dir for paths that have no route; never anything outside dir.
    void serveFolder(const QString& dir, bool requireCookie = false);
    // The account that checkLogin routes accept and the cookie they set.
    void setLoginAccount(const QString& user, const QString& password,
                         const QByteArray& cookie = "session=f1xture-7a3c",
                         const QByteArray& cookiePath = "/");
    QByteArray loginCookie() const;

    // Body bytes handed to the sockets so far, over every connection.
    qint64 bodyBytesSent() const { return m_bodyBytesSent.load(); }

    QList<FixtureRequest> requests() const;
    QList<FixtureRequest> requests(const QByteArray& path) const;
    void clearRequests();

    // Used by the connections on the server's thread.
    bool findRoute(const QByteArray& path, FixtureRoute* route) const;
    QString folder(bool* requireCookie = nullptr) const;
    bool loginMatches(const QMap<QString, QString>& form) const;
    QByteArray loginSetCookie() const;
    void record(const FixtureRequest& request);
    void countBodyBytes(qint64 bytes) { m_bodyBytesSent += bytes; }

private:
    mutable std::mutex m_lock;
    QMap<QByteArray, FixtureRoute> m_routes;
    QString m_folder;
    bool m_folderNeedsCookie = false;
    QString m_user;
    QString m_password;
    QByteArray m_cookie;
    QByteArray m_cookiePath;
    QList<FixtureRequest> m_requests;
    std::atomic<qint64> m_bodyBytesSent{0};

    QThread* m_thread = nullptr;
    CFixtureServer* m_server = nullptr;
    quint16 m_port = 0;
};

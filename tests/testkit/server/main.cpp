// Serves a folder over HTTP on 127.0.0.1, with an optional login form, for trying an update by
// hand. See README.md ("Trying an update by hand").
#include "tests/testkit/httpfixture.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>
#include <QTextStream>

#include <csignal>
#include <unistd.h>

namespace {

// Read end first, write end second. At file scope because a signal handler gets no context
// argument; -1 until main() makes the pipe.
int s_signalPipe[2] = {-1, -1};

// A signal handler may call only async-signal-safe functions. write() is one,
// QCoreApplication::quit() is not, so the handler sends a byte and leaves the quitting to the
// event loop.
void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(s_signalPipe[1], &c, 1);
}

} // namespace

// Returns 2 for a bad folder or port, 1 when the server cannot listen, else the event loop's
// result, which is 0 after quit().
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tessaro-http-fixture"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("HTTP test server on 127.0.0.1 serving a folder."));
    parser.addHelpOption();
    const QCommandLineOption rootOption(QStringLiteral("root"), QStringLiteral("Folder to serve."),
                                        QStringLiteral("dir"), QStringLiteral("."));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port (0: a free one)."),
                                        QStringLiteral("port"), QStringLiteral("8080"));
    const QCommandLineOption loginOption(QStringLiteral("login-path"),
                                         QStringLiteral("Path of a login form that sets a cookie."),
                                         QStringLiteral("path"));
    const QCommandLineOption userOption(
        QStringLiteral("user"), QStringLiteral("User name the login form accepts, exactly as posted."),
        QStringLiteral("name"));
    const QCommandLineOption passwordOption(
        QStringLiteral("password"), QStringLiteral("Password the login form accepts, exactly as posted."),
        QStringLiteral("text"));
    const QCommandLineOption cookieOption(QStringLiteral("require-login"),
                                          QStringLiteral("Serve files only to clients that logged in."));
    parser.addOptions({rootOption, portOption, loginOption, userOption, passwordOption, cookieOption});
    // Ends the program itself on --help or an unknown option.
    parser.process(app);

    QTextStream out(stdout);
    QTextStream err(stderr);
    const QString root = QDir(parser.value(rootOption)).absolutePath();
    if (!QDir(root).exists()) {
        err << "No such folder: " << root << "\n";
        return 2;
    }
    // toUInt() gives 0 on failure, which would mean a free port, so portOk tells "abc" from "0".
    // The range test matters as well: 65536 would become 0 in the cast to quint16 below.
    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535) {
        err << "Bad port: " << parser.value(portOption) << "\n";
        return 2;
    }

    CHttpFixture fixture;
    // Folder and login route are set before start(), so the first connection already meets the
    // complete set-up.
    fixture.serveFolder(root, parser.isSet(cookieOption));
    if (parser.isSet(loginOption)) {
        fixture.setLoginAccount(parser.value(userOption), parser.value(passwordOption));
        FixtureRoute login = FixtureRoute::text("<html>welcome</html>");
        login.contentType = "text/html";
        login.checkLogin = true;
        fixture.setRoute(parser.value(loginOption), login);
    }
    if (!fixture.start(quint16(port))) {
        err << "Cannot listen on 127.0.0.1:" << port << "\n";
        return 1;
    }
    // url() supplies the port, since the option's value says nothing useful when it is 0.
    out << "Serving " << root << " at " << fixture.url(QStringLiteral("/")) << "\n";
    if (parser.isSet(loginOption))
        out << "Login form at " << fixture.url(parser.value(loginOption)) << "\n";
    out << "Press Ctrl-C to stop.\n";
    // exec() blocks from here on, and without the flush the text could sit in the stream's buffer
    // until the end.
    out.flush();

    // The handlers are installed only once the pipe exists. Without it, both signals keep their
    // default action and end the process at once, with no request list.
    if (::pipe(s_signalPipe) == 0) {
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
        auto* notifier = new QSocketNotifier(s_signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    }
    const int rc = app.exec();
    // Stopped before the log is read, so that the list printed below is final.
    fixture.stop();
    for (const FixtureRequest& request : fixture.requests())
        out << request.method << ' ' << request.target << "\n";
    return rc;
}

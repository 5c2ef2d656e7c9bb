/*
 * Holds the part of the network thread that does not depend on the transport. factory() picks the
 * implementation, login() completes the credentials and leaves the exchange to the virtual
 * doLogin(), and the path of the last written file passes between threads under its own lock.
 */
#include "net/networkthread.h"

#include "core/apppaths.h"
#include "net/httpthread.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QtGlobal>

CNetWorkThread::CNetWorkThread(QObject* parent) : QThread(parent) {}

CNetWorkThread::~CNetWorkThread()
{
    // A thread object must not go while its thread runs; after a time-out it winds down soon.
    if (isRunning()) {
        quit();
        wait();
    }
}

CNetWorkThread* CNetWorkThread::factory(int type, QObject* parent)
{
    if (type == 0)
        return new CHttpThread(parent);
    qCritical("[CNetWorkThread::factory] Missing create!");
    return nullptr;
}

int CNetWorkThread::login(QString url, QString user, QString password)
{
    // Read once and then reused. If loading fails, the login still goes out with the suffixes as
    // they are, empty by default, and the next login tries the file again.
    if (!m_suffixesLoaded && !loadCredentialSuffixes(defaultConfigPath()))
        qWarning("[CNetWorkThread::login] The login configuration is missing or incomplete.");
    return doLogin(url, user + m_userSuffix, password + m_passwordSuffix);
}

int CNetWorkThread::logout()
{
    qCritical("[CNetWorkThread::logout] Un-implement!");
    return -1;
}

void CNetWorkThread::setCredentialSuffixes(const QString& userSuffix, const QString& passwordSuffix)
{
    m_userSuffix = userSuffix;
    m_passwordSuffix = passwordSuffix;
    // Set even for empty suffixes, so values given by the caller are not replaced from the file at
    // login.
    m_suffixesLoaded = true;
}

bool CNetWorkThread::loadCredentialSuffixes(const QString& iniPath)
{
    if (!QFileInfo(iniPath).isFile())
        return false;
    QSettings ini(iniPath, QSettings::IniFormat);
    const QVariant user = ini.value(QStringLiteral("Login/userSuffix"));
    const QVariant password = ini.value(QStringLiteral("Login/passwordSuffix"));
    // isValid() tells a missing key from an empty value, which is accepted. Both are tested before
    // either is stored, so half a configuration changes nothing.
    if (!user.isValid() || !password.isValid())
        return false;
    setCredentialSuffixes(user.toString(), password.toString());
    return true;
}

QString CNetWorkThread::defaultConfigPath()
{
    return QDir::cleanPath(CAppPaths::getPath(PATH_CONFIGS_DIR) + QStringLiteral("/network.ini"));
}

QString CNetWorkThread::savedFile() const
{
    // Returns a copy made under the lock, so the caller can keep it while another thread sets a
    // new path.
    std::lock_guard<std::mutex> guard(m_savedLock);
    return m_savedFile;
}

void CNetWorkThread::setSavedFile(const QString& path)
{
    std::lock_guard<std::mutex> guard(m_savedLock);
    m_savedFile = path;
}

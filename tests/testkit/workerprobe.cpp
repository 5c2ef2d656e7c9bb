/*
 * Stores a worker's messages, progress values and completions in three separate lists, so the
 * order between the kinds is not kept. The connection types chosen in attach() decide which thread
 * writes the lists, and nothing locks them.
 */
#include "tests/testkit/workerprobe.h"

#include <QtTest>

// The result of attach() is dropped here; a caller that needs it passes no worker and calls
// attach() itself.
CWorkerProbe::CWorkerProbe(CWorkThread* worker, Connection how)
{
    if (worker)
        attach(worker, how);
}

bool CWorkerProbe::attach(CWorkThread* worker, Connection how)
{
    const Qt::ConnectionType messages = how == Direct ? Qt::DirectConnection : Qt::BlockingQueuedConnection;
    const Qt::ConnectionType others = how == Direct ? Qt::DirectConnection : Qt::QueuedConnection;
    // Each result has its own variable, so one failed connection does not keep the others from
    // being tried. Attaching the same worker twice records everything twice.
    const bool message =
        connect(worker, &CWorkThread::setMessageSignal, this, &CWorkerProbe::onSetMessage, messages);
    const bool progress =
        connect(worker, &CWorkThread::setProgressSignal, this, &CWorkerProbe::onSetProgress, others);
    const bool finish = connect(worker, &CWorkThread::finish, this, &CWorkerProbe::onFinish, others);
    return message && progress && finish;
}

void CWorkerProbe::clear()
{
    m_messages.clear();
    m_progress.clear();
    m_finishes.clear();
}

QStringList CWorkerProbe::texts() const
{
    QStringList out;
    for (const QString& line : m_messages)
        out << line.mid(2);
    return out;
}

QStringList CWorkerProbe::texts(QChar type) const
{
    QStringList out;
    for (const QString& line : m_messages) {
        // Reading the first character needs no length check, because onSetMessage() puts the type
        // and '|' before even an empty message; "E|a|b" gives the text "a|b".
        if (line.at(0) == type)
            out << line.mid(2);
    }
    return out;
}

QString CWorkerProbe::types() const
{
    QString out;
    for (const QString& line : m_messages)
        out += line.at(0);
    return out;
}

bool CWorkerProbe::waitForFinish(int count, int timeoutMs)
{
    // Counts every completion since the last clear(), so an earlier one can satisfy the wait at
    // once.
    return QTest::qWaitFor([&] { return m_finishes.size() >= count; }, timeoutMs);
}

void CWorkerProbe::onSetMessage(QString message, QChar type)
{
    m_messages << QString(type) + QLatin1Char('|') + message;
    emit messageRecorded(message, type);
}

void CWorkerProbe::onSetProgress(float value)
{
    m_progress << value;
}

void CWorkerProbe::onFinish(ENUM_RUN_TYPE runType, bool result)
{
    m_finishes << qMakePair(int(runType), result);
    emit finishRecorded(int(runType), result);
}

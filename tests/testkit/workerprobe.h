#pragma once

// Records what a worker sends: its messages as "type|message", its progress values and its
// completions (task type, result).
//
// Threading contract
// - AsController (the default) connects the way the controller does: messages over a blocking
//   queued connection (the worker waits until the probe, on its own thread, has recorded the line),
//   progress and completions queued. Everything is recorded on the probe's thread; read the
//   records there, or from the worker while it is blocked in a message.
// - Direct records on the emitting thread, for a worker whose methods the test calls on its own
//   thread (a blocking connection would wait for itself there).
// - messageRecorded and finishRecorded are sent right after each record, on the thread that
//   recorded it; with AsController the worker is still blocked in its message meanwhile.

#include "core/workthread.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

class CWorkerProbe : public QObject
{
    Q_OBJECT

public:
    enum Connection
    {
        AsController,
        Direct
    };

    explicit CWorkerProbe(CWorkThread* worker = nullptr, Connection how = AsController);

    // Connects to one more worker; false when a connection failed.
    bool attach(CWorkThread* worker, Connection how = AsController);
    // Forgets every record.
    void clear();

    const QStringList& messages() const { return m_messages; }
    // The message texts without their type, all or of one type.
    QStringList texts() const;
    QStringList texts(QChar type) const;
    // The message types in order, one character each.
    QString types() const;
    const QList<float>& progress() const { return m_progress; }
    const QList<QPair<int, bool>>& finishes() const { return m_finishes; }

    // Handles events until count completions are recorded; false on time-out.
    bool waitForFinish(int count = 1, int timeoutMs = 10000);

signals:
    void messageRecorded(QString message, QChar type);
    void finishRecorded(int runType, bool result);

private slots:
    void onSetMessage(QString message, QChar type);
    void onSetProgress(float value);
    void onFinish(ENUM_RUN_TYPE runType, bool result);

private:
    QStringList m_messages;
    QList<float> m_progress;
    QList<QPair<int, bool>> m_finishes;
};

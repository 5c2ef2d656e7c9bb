#pragma once

#include "core/workthread.h"

// Worker that installs an unpacked update in place: copies a folder tree over the application's
// folder, leaving the running executable alone, and unpacks the downloaded package. The update
// flow hands over to the external updater instead, so nothing starts this worker's operations
// at run time; its task body does nothing.
//
// Threading: as CWorkThread. installDir and unpackPackage run on whichever thread calls them
// (the worker's own during a task); their messages go out through setMessage, which blocks on
// the worker's thread until the controller has logged them when connected blocking queued.
class CInstallThread : public CWorkThread
{
    Q_OBJECT

public:
    explicit CInstallThread(QObject* parent = nullptr);
    ~CInstallThread() override;

    bool runBody(ENUM_RUN_TYPE type, AArray& param) override;

    // Copies the tree srcDir into dstDir; depth is 0 for the top call, where the application's
    // own executable is skipped. Links are copied by copyPath, never descended into.
    bool installDir(QString srcDir, QString dstDir, int depth);
    // Checks and unpacks the downloaded package (the local model's download target) into its
    // own folder.
    bool unpackPackage();

signals:
    void appStatusChange(int status);
};

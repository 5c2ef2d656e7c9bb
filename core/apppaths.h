#pragma once

// Application paths by kind, and the per-user work folder.
//
// Threading: every function may be called from any thread; the application folder is guarded
// by a std::mutex. PATH_TEMP_DIR is computed afresh on each call.

#include <QString>

// Kinds of CAppPaths::getPath (and CController::getPath).
enum ENUM_PATH_KIND
{
    PATH_APP_DIR = 0,
    PATH_TEMP_DIR = 1,
    PATH_CSS_DIR = 2,
    PATH_LANGUAGES_DIR = 3,
    PATH_CONFIGS_DIR = 4,
    PATH_INI_DIR = 5,
    PATH_7Z_EXE = 6,
    PATH_FRAMEWORKS_DIR = 7,
};

class CAppPaths
{
public:
    static QString getPath(int kind);
    // Replaces the application folder for tests; an empty dir restores the executable's folder.
    static void setAppDir(const QString& dir);
    // Creates the per-user work folder (mode 0700) when missing and checks that it is a real
    // folder owned by this user and closed to others. Logs and returns false when it must not be used.
    static bool ensureWorkDir();
};

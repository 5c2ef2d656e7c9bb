#pragma once

// Loads the camera module (Frameworks/libtessaro_qtcamera.so, see camerabackend.h) without
// holding the window: the library and Qt Multimedia behind it are loaded on a helper thread, and
// the back end's factory, or why there is none, comes back on the GUI thread.
//
// Threading: construction, load() and destruction on the GUI thread. The helper thread only
// loads the library and resolves its export; it hands the result to the context object's thread
// by a queued call, so the callback runs there. The destructor waits for the helper; the
// context must outlive this object (a queued call to a context that is gone is dropped by Qt).
// The library is never unloaded: objects of its classes may live until the process ends.

#include "ui/views/camerabackend.h"

#include <QString>

#include <functional>
#include <thread>

class QObject;

class CCameraModule
{
public:
    static constexpr const char* FileName = "libtessaro_qtcamera.so";

    explicit CCameraModule(const QString& path);
    ~CCameraModule();
    CCameraModule(const CCameraModule&) = delete;
    CCameraModule& operator=(const CCameraModule&) = delete;

    using Done = std::function<void(TessaroCameraBackendFactory factory, const QString& error)>;
    // Starts loading; done gets the factory, or null and the loader's reason. Once only.
    void load(QObject* context, Done done);

private:
    QString m_path;
    std::thread m_thread;
};

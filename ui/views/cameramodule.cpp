#include "ui/views/cameramodule.h"

#include <QLibrary>
#include <QMetaObject>
#include <QObject>

CCameraModule::CCameraModule(const QString& path) : m_path(path) {}

CCameraModule::~CCameraModule()
{
    if (m_thread.joinable())
        m_thread.join();
}

void CCameraModule::load(QObject* context, Done done)
{
    if (m_thread.joinable())
        return;
    m_thread = std::thread([path = m_path, context, done = std::move(done)] {
        QLibrary library(path);
        TessaroCameraBackendFactory factory = nullptr;
        QString error;
        if (!library.load()) {
            error = library.errorString();
        } else {
            factory =
                reinterpret_cast<TessaroCameraBackendFactory>(library.resolve(TESSARO_CAMERA_BACKEND_SYMBOL));
            if (!factory)
                error = library.errorString();
        }
        // The context lives on until this thread is joined (see the header), so it may be named
        // here; Qt drops the call if the context is destroyed before it is delivered.
        QMetaObject::invokeMethod(
            context, [done, factory, error] { done(factory, error); }, Qt::QueuedConnection);
    });
}

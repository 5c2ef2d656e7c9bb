#pragma once

// Fake programs for tests: small shell scripts written into a folder the test owns.

#include <QByteArray>
#include <QString>

namespace TestKit {

// Writes "<dir>/<name>" as an executable /bin/sh script with the given body and returns its
// path (empty on failure).
QString writeScript(const QString& dir, const QString& name, const QByteArray& body);

} // namespace TestKit

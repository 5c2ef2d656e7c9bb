#pragma once

// Style-sheet texts the views build from picture paths.

#include <QString>

// "border-image: url("path")": quoted, so an application folder with blanks or brackets in its
// path still shows its pictures.
inline QString borderImageSheet(const QString& path)
{
    QString quoted = path;
    quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QStringLiteral("border-image: url(\"%1\")").arg(quoted);
}

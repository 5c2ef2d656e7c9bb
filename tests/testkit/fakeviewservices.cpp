/*
 * A path set by the test wins over the application's own.
 */
#include "tests/testkit/fakeviewservices.h"

#include "core/apppaths.h"

QString CFakeViewServices::appPath(int kind) const
{
    return paths.value(kind, CAppPaths::getPath(kind));
}

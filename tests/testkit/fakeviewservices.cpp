#include "tests/testkit/fakeviewservices.h"

#include "core/apppaths.h"

QString CFakeViewServices::appPath(int kind) const
{
    return CAppPaths::getPath(kind);
}

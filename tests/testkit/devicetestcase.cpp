#include "tests/testkit/devicetestcase.h"

#include "app/controller.h"

#include <QtTest>

void CDeviceTestCase::initTestCase()
{
    m_fixture = std::make_unique<CDeviceFixture>();
    QVERIFY(m_fixture->isValid());
    m_sim = std::make_unique<CSimLibrary>(m_fixture->frameworksDir() + "/libSDK_x86.so");
    QVERIFY2(m_sim->isLoaded(), qPrintable(m_sim->errorString()));
}

void CDeviceTestCase::cleanupTestCase()
{
    // The controller goes while its application folder is still the fixture's: what it saves
    // on the way out lands there, not beside the test.
    CController::releaseInstance();
    m_sim.reset();
    m_fixture.reset();
}

void CDeviceTestCase::loadDefaultDevices()
{
    QCOMPARE(m_sim->loadDefaultConfig(), 0);
    m_sim->reset();
}

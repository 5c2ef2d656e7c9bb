#pragma once

// Base of the tests that drive the device layer against the simulated library: for the whole
// test case it owns a CDeviceFixture (the built simulator as the application's device library)
// and a CSimLibrary on that very file; at the end it releases the controller, then both. A test
// adding its own initTestCase or cleanupTestCase calls the base's first or last.

#include "tests/testkit/devicefixture.h"
#include "tests/testkit/simlibrary.h"

#include <QObject>

#include <memory>

class CDeviceTestCase : public QObject
{
    Q_OBJECT

protected:
    // The shipped configuration, freshly reset: the usual start of each test.
    void loadDefaultDevices();

    std::unique_ptr<CDeviceFixture> m_fixture;
    std::unique_ptr<CSimLibrary> m_sim;

protected slots:
    void initTestCase();
    void cleanupTestCase();
};

#pragma once

// The device commands as one job sees them: each runs its whole frame (close the port, select
// the current device, open the port) and then its own library calls, logging every failed step
// as "[name]Fail to ..." exactly as before. Each returns whether its setting or reading reached
// the device; a refused close is logged but does not count, since the command goes on.
//
// Threading: called only inside a job, on the device command thread, with the device library
// held for the whole job.

#include "device/sdkapi.h"

#include <QList>

class AArray;

class IDeviceSession
{
public:
    virtual ~IDeviceSession() = default;

    virtual bool setOSDMode(unsigned char mode) = 0;
    // mode keeps its value unless the device answered.
    virtual bool getOSDMode(unsigned char* mode) = 0;
    virtual bool setOSDModeLevel(unsigned char mode, unsigned char level) = 0;
    // levels becomes {"Customize1".."Customize3": non-zero when that preset is stored}.
    virtual bool getCustomizeLevel(AArray* levels) = 0;
    virtual bool CustomerBaseSetting(const SqeCustomerBaseSetting& setting) = 0;
    // setting names the preset to read and keeps its value unless the device answered.
    virtual bool getSqeCustomerGroupSetting(SqeCustomerGroupSetting* setting) = 0;
    virtual bool setSqeCustomerGroupSetting(const SqeCustomerGroupSetting& setting) = 0;
    // Sends the records in order and stops at the first one the device refuses.
    virtual bool resumePreview(const QList<SqeCustomerBaseSetting>& settings) = 0;
};

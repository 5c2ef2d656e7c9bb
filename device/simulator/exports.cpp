// The C exports of the simulated device library. Each only forwards to CSimulator; the type checks
// keep the definitions in step with the function types the binding resolves.

#include "device/sdkapi.h"
#include "simapi.h"
#include "simulator.h"

#include <type_traits>

// C linkage keeps each name unmangled, so the binding's lookup by name finds it; default
// visibility keeps the symbol exported even when the library is built with hidden symbols.
#define SIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
// Shared by the device exports and the test-only ones, so what sim_plug or sim_fail sets up acts
// on the same simulator that the application's calls reach.
CSimulator& sim()
{
    return CSimulator::instance();
}
} // namespace

// The returned int is only a status, 0 for success, and is passed on unchanged; values such as the
// count of deviceCount or the mode byte come back through pointer arguments.
SIM_EXPORT int SDK_CALL initialize(void)
{
    return sim().initialize();
}
SIM_EXPORT int SDK_CALL uninitialize(void)
{
    return sim().uninitialize();
}
SIM_EXPORT int SDK_CALL setPort(int kind, const char* name)
{
    return sim().setPort(kind, name);
}
SIM_EXPORT int SDK_CALL openPort(void)
{
    return sim().openPort();
}
SIM_EXPORT int SDK_CALL closePort(void)
{
    return sim().closePort();
}
SIM_EXPORT int SDK_CALL enableLog(int value)
{
    return sim().enableLog(value);
}
SIM_EXPORT int SDK_CALL deviceCount(int* count)
{
    return sim().deviceCount(count);
}
// The single bufferSize covers both text buffers, so serialNum and uvcName must have the same
// capacity, SDK_TEXT_BUFFER_SIZE for callers that follow sdkapi.h.
SIM_EXPORT int SDK_CALL deviceSerialNumAndUVCName(int index, char* serialNum, char* uvcName, int bufferSize,
                                                  int* vid, int* pid)
{
    return sim().deviceSerialNumAndUVCName(index, serialNum, uvcName, bufferSize, vid, pid);
}
SIM_EXPORT int SDK_CALL setDevice(const char* serialNum, const char* uvcName, int vid, int pid)
{
    return sim().setDevice(serialNum, uvcName, vid, pid);
}
SIM_EXPORT int SDK_CALL AT_Get_Customer_Ver(char* version, int bufferSize)
{
    return sim().getCustomerVersion(version, bufferSize);
}
SIM_EXPORT int SDK_CALL AT_USB_Get_iProduct(uint32_t first, uint32_t second)
{
    return sim().getIProduct(first, second);
}
// The callback is passed through untouched, so its calling convention has to be the SDK_CALL one
// that SdkProgressCallback declares.
SIM_EXPORT int SDK_CALL burnToFlash(const char* path, SdkProgressCallback progress)
{
    return sim().burnToFlash(path, progress);
}
SIM_EXPORT int SDK_CALL AT_Get_OSD_Mode(uint8_t* mode)
{
    return sim().getOsdMode(mode);
}
SIM_EXPORT int SDK_CALL AT_Set_OSD_Mode(uint8_t mode)
{
    return sim().setOsdMode(mode);
}
SIM_EXPORT int SDK_CALL AT_Get_OSD_Mode_Level(uint8_t mode, uint8_t* level)
{
    return sim().getOsdModeLevel(mode, level);
}
// The second build leaves this export out, for the binding's missing-export handling.
#ifndef TESSARO_SIM_WITHOUT_SET_OSD_MODE_LEVEL
SIM_EXPORT int SDK_CALL AT_Set_OSD_Mode_Level(uint8_t mode, uint8_t level)
{
    return sim().setOsdModeLevel(mode, level);
}
// Kept inside the conditional because decltype needs a declared function: in the build without
// this export the check itself would not compile.
static_assert(std::is_same<decltype(&AT_Set_OSD_Mode_Level), PFN_AT_Set_OSD_Mode_Level>::value);
#endif
SIM_EXPORT int SDK_CALL AT_Set_SqeCustomerBaseSetting(SqeCustomerBaseSetting* setting)
{
    return sim().setBaseSetting(setting);
}
// The record works in both directions: its preset and control bytes are read as the request, and
// the answer is written into the same record, so the pointer cannot be const.
SIM_EXPORT int SDK_CALL AT_Get_SqeCustomerGroupSetting(SqeCustomerGroupSetting* setting)
{
    return sim().getGroupSetting(setting);
}
SIM_EXPORT int SDK_CALL AT_Set_SqeCustomerGroupSetting(SqeCustomerGroupSetting* setting)
{
    return sim().setGroupSetting(setting);
}

// C symbols carry no parameter types, so a changed signature would still link and be found by
// name, and the caller would then pass the wrong arguments. Comparing the address type with the
// PFN type turns that into a build error: deviceCount taking a long* would fail here. A new export
// needs its own line.
static_assert(std::is_same<decltype(&initialize), PFN_initialize>::value);
static_assert(std::is_same<decltype(&uninitialize), PFN_uninitialize>::value);
static_assert(std::is_same<decltype(&setPort), PFN_setPort>::value);
static_assert(std::is_same<decltype(&openPort), PFN_openPort>::value);
static_assert(std::is_same<decltype(&closePort), PFN_closePort>::value);
static_assert(std::is_same<decltype(&enableLog), PFN_enableLog>::value);
static_assert(std::is_same<decltype(&deviceCount), PFN_deviceCount>::value);
static_assert(std::is_same<decltype(&deviceSerialNumAndUVCName), PFN_deviceSerialNumAndUVCName>::value);
static_assert(std::is_same<decltype(&setDevice), PFN_setDevice>::value);
static_assert(std::is_same<decltype(&AT_Get_Customer_Ver), PFN_AT_Get_Customer_Ver>::value);
static_assert(std::is_same<decltype(&AT_USB_Get_iProduct), PFN_AT_USB_Get_iProduct>::value);
static_assert(std::is_same<decltype(&burnToFlash), PFN_burnToFlash>::value);
static_assert(std::is_same<decltype(&AT_Get_OSD_Mode), PFN_AT_Get_OSD_Mode>::value);
static_assert(std::is_same<decltype(&AT_Set_OSD_Mode), PFN_AT_Set_OSD_Mode>::value);
static_assert(std::is_same<decltype(&AT_Get_OSD_Mode_Level), PFN_AT_Get_OSD_Mode_Level>::value);
static_assert(
    std::is_same<decltype(&AT_Set_SqeCustomerBaseSetting), PFN_AT_Set_SqeCustomerBaseSetting>::value);
static_assert(
    std::is_same<decltype(&AT_Get_SqeCustomerGroupSetting), PFN_AT_Get_SqeCustomerGroupSetting>::value);
static_assert(
    std::is_same<decltype(&AT_Set_SqeCustomerGroupSetting), PFN_AT_Set_SqeCustomerGroupSetting>::value);

// Test-only exports (simapi.h).
SIM_EXPORT int sim_loadConfig(const char* json)
{
    return sim().loadConfig(json);
}
SIM_EXPORT int sim_reload(void)
{
    return sim().reload();
}
SIM_EXPORT int sim_reset(void)
{
    return sim().reset();
}
SIM_EXPORT int sim_clearLog(void)
{
    return sim().clearLog();
}
SIM_EXPORT const char* sim_dump(void)
{
    // The returned pointer must outlive this call, which a plain local would not allow. One buffer
    // per thread also keeps a dump on one thread from invalidating the text another thread is
    // still reading.
    thread_local QByteArray text;
    // Replaces the previous text, so a pointer from this thread's earlier dump must not be used
    // after this point.
    text = sim().dump();
    return text.constData();
}
SIM_EXPORT int sim_plug(const char* serialNum, int plugged)
{
    // Any non-zero value counts as plugged, so 2 or -1 acts like 1.
    return sim().plug(serialNum, plugged != 0);
}
SIM_EXPORT int sim_fail(const char* exportName, int code, int nth)
{
    return sim().fail(exportName, code, nth);
}
SIM_EXPORT int sim_delay(const char* exportName, int ms)
{
    return sim().delay(exportName, ms);
}

// The test-only exports carry no SDK_CALL, and neither do their types in simapi.h; both sides have
// to change together.
static_assert(std::is_same<decltype(&sim_loadConfig), PFN_sim_loadConfig>::value);
static_assert(std::is_same<decltype(&sim_reload), PFN_sim_reload>::value);
static_assert(std::is_same<decltype(&sim_reset), PFN_sim_reset>::value);
static_assert(std::is_same<decltype(&sim_clearLog), PFN_sim_clearLog>::value);
static_assert(std::is_same<decltype(&sim_dump), PFN_sim_dump>::value);
static_assert(std::is_same<decltype(&sim_plug), PFN_sim_plug>::value);
static_assert(std::is_same<decltype(&sim_fail), PFN_sim_fail>::value);
static_assert(std::is_same<decltype(&sim_delay), PFN_sim_delay>::value);

#pragma once

/* The device library's binary interface: records, ids, result codes and one function type per
 * export. Shared by the binding (which looks the exports up by name) and by the simulated library
 * (which defines them). Plain C so that either side may be built by any compiler. */

#ifdef __cplusplus
#include <cstdint>
#else
#include <stdint.h>
#endif

#if defined(_WIN32) && !defined(_WIN64)
#define SDK_CALL __cdecl
#else
#define SDK_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* 0 is success. 100 and 101 are the binding's own codes; the library never returns them. */
enum
{
    SDK_OK = 0,
    SDK_ERR_NOT_LOADED = 100, /* the library is not loaded; nothing was called */
    SDK_ERR_NO_SYMBOL = 101   /* the library lacks that export; nothing was called */
};

/* Texts the library fills in go into caller buffers of this size (NUL-terminated UTF-8). */
enum
{
    SDK_TEXT_BUFFER_SIZE = 512
};

/* OSD mode ids: the mode byte of AT_Get_OSD_Mode/AT_Set_OSD_Mode and the level calls. */
enum
{
    OSD_MODE_VIDEO = 0,
    OSD_MODE_GAME = 1,
    OSD_MODE_CUSTOMIZE1 = 2,
    OSD_MODE_CUSTOMIZE2 = 3,
    OSD_MODE_CUSTOMIZE3 = 4,
    OSD_MODE_SKY = 5,
    OSD_MODE_TREE = 6,
    OSD_MODE_BUILDING = 7,
    OSD_MODE_FACE = 8,
    OSD_MODE_COUNT = 9
};

/* In a reported mode byte, bit 4 with a scene id 5..8 means the scene sits on top of Game; in the
 * Overall level byte of a preset it marks the Game side (level + 16). The low four bits are the id. */
enum
{
    OSD_GAME_FLAG = 16,
    OSD_MODE_ID_MASK = 0x0F
};

/* Levels 0..3 per mode; 0 switches the mode's effect off. */
enum
{
    OSD_LEVEL_MAX = 3
};

/* Scene ids: byte 0 of SqeCustomerBaseSetting and the entry index of SqeCustomerGroupSetting. */
enum
{
    SCENE_OVERALL = 0,
    SCENE_SKY = 1,
    SCENE_TREE = 2,
    SCENE_BUILDING = 3,
    SCENE_FACE = 4,
    SCENE_COUNT = 5
};

/* Customer presets 0..2 are the OSD modes Customize1..Customize3 (mode = preset + 2). */
enum
{
    SDK_PRESET_COUNT = 3
};

/* Setting values are the user's -128..127 plus 128 (mod 256); 128 is neutral. */
enum
{
    SDK_SETTING_NEUTRAL = 128
};

#pragma pack(push, 1)

/* The live base setting of one scene. */
typedef struct SqeCustomerBaseSetting
{
    uint8_t scene; /* SCENE_* */
    uint8_t enhance;
    uint8_t contrast;
    uint8_t strength;
} SqeCustomerBaseSetting;

/* One scene's entry inside a preset. For SCENE_OVERALL the level carries the side:
 * 0..15 Video level, 16 or more Game level + OSD_GAME_FLAG. */
typedef struct SqeCustomerSceneEntry
{
    uint8_t level;
    uint8_t enhance;
    uint8_t contrast;
    uint8_t strength;
} SqeCustomerSceneEntry;

/* One customer preset. control on set: 1 stores, 0 deletes. On get: 1 reads the contents into
 * scenes[], 0 asks whether it is stored (answer in control, non-zero = stored). */
typedef struct SqeCustomerGroupSetting
{
    uint8_t preset; /* 0..2 */
    uint8_t control;
    SqeCustomerSceneEntry scenes[SCENE_COUNT]; /* entry of scene s at byte 2 + 4 * s */
} SqeCustomerGroupSetting;

#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(SqeCustomerBaseSetting) == 4, "SqeCustomerBaseSetting must be 4 bytes");
static_assert(sizeof(SqeCustomerSceneEntry) == 4, "SqeCustomerSceneEntry must be 4 bytes");
static_assert(sizeof(SqeCustomerGroupSetting) == 22, "SqeCustomerGroupSetting must be 22 bytes");
#else
_Static_assert(sizeof(SqeCustomerBaseSetting) == 4, "SqeCustomerBaseSetting must be 4 bytes");
_Static_assert(sizeof(SqeCustomerGroupSetting) == 22, "SqeCustomerGroupSetting must be 22 bytes");
#endif

/* Progress of burnToFlash, called from whatever thread the library writes on. */
typedef void(SDK_CALL* SdkProgressCallback)(float value);

/* One type per export; every export returns an int (0 success, else the library's code). */
typedef int(SDK_CALL* PFN_initialize)(void);
typedef int(SDK_CALL* PFN_uninitialize)(void);
typedef int(SDK_CALL* PFN_setPort)(int kind, const char* name);
typedef int(SDK_CALL* PFN_openPort)(void);
typedef int(SDK_CALL* PFN_closePort)(void);
typedef int(SDK_CALL* PFN_enableLog)(int value);
typedef int(SDK_CALL* PFN_deviceCount)(int* count);
typedef int(SDK_CALL* PFN_deviceSerialNumAndUVCName)(int index, char* serialNum, char* uvcName,
                                                     int bufferSize, int* vid, int* pid);
typedef int(SDK_CALL* PFN_setDevice)(const char* serialNum, const char* uvcName, int vid, int pid);
typedef int(SDK_CALL* PFN_AT_Get_Customer_Ver)(char* version, int bufferSize);
typedef int(SDK_CALL* PFN_AT_USB_Get_iProduct)(uint32_t first, uint32_t second);
typedef int(SDK_CALL* PFN_burnToFlash)(const char* path, SdkProgressCallback progress);
typedef int(SDK_CALL* PFN_AT_Get_OSD_Mode)(uint8_t* mode);
typedef int(SDK_CALL* PFN_AT_Set_OSD_Mode)(uint8_t mode);
typedef int(SDK_CALL* PFN_AT_Get_OSD_Mode_Level)(uint8_t mode, uint8_t* level);
typedef int(SDK_CALL* PFN_AT_Set_OSD_Mode_Level)(uint8_t mode, uint8_t level);
typedef int(SDK_CALL* PFN_AT_Set_SqeCustomerBaseSetting)(SqeCustomerBaseSetting* setting);
typedef int(SDK_CALL* PFN_AT_Get_SqeCustomerGroupSetting)(SqeCustomerGroupSetting* setting);
typedef int(SDK_CALL* PFN_AT_Set_SqeCustomerGroupSetting)(SqeCustomerGroupSetting* setting);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
/* Every export above by name, in the order listed. */
inline constexpr const char* SdkExportNames[] = {"initialize",
                                                 "uninitialize",
                                                 "setPort",
                                                 "openPort",
                                                 "closePort",
                                                 "enableLog",
                                                 "deviceCount",
                                                 "deviceSerialNumAndUVCName",
                                                 "setDevice",
                                                 "AT_Get_Customer_Ver",
                                                 "AT_USB_Get_iProduct",
                                                 "burnToFlash",
                                                 "AT_Get_OSD_Mode",
                                                 "AT_Set_OSD_Mode",
                                                 "AT_Get_OSD_Mode_Level",
                                                 "AT_Set_OSD_Mode_Level",
                                                 "AT_Set_SqeCustomerBaseSetting",
                                                 "AT_Get_SqeCustomerGroupSetting",
                                                 "AT_Set_SqeCustomerGroupSetting"};
#endif

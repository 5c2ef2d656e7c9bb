#pragma once

/* The simulated device library's own failure codes and its test-only exports. The application
 * never looks these exports up. Tests resolve them from the same file path the binding loaded, so
 * that they reach the very copy (and state) the binding talks to; a copy of the file elsewhere is
 * a second, independent library. */

#include "device/sdkapi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Failure codes of the simulated library (0 is success). */
enum
{
    SIM_ERR_NOT_INITIALIZED = 1, /* initialize has not been called (or uninitialize since) */
    SIM_ERR_BAD_ARGUMENT = 2,    /* null pointer, unknown mode/scene/preset, level above 3, bad kind */
    SIM_ERR_NO_DEVICE = 3,       /* unknown serial, no device selected, or the device was unplugged */
    SIM_ERR_PORT_CLOSED = 4,     /* the call needs an open port */
    SIM_ERR_PORT_OPEN = 5,       /* setDevice while the port is open */
    SIM_ERR_BUFFER_TOO_SMALL = 6,
    SIM_ERR_PRESET_EMPTY = 7, /* reading the contents of a preset that is not stored */
    SIM_ERR_FILE = 8,         /* burnToFlash could not read the firmware file */
    SIM_ERR_INJECTED = 9      /* a code tests may use for injected failures */
};

/* Replaces the configuration with this JSON text (NULL or "": the configuration file again) and
 * resets every device to it (state saved). Returns SIM_ERR_BAD_ARGUMENT and keeps everything when
 * the text is not a valid configuration. */
typedef int (*PFN_sim_loadConfig)(const char* json);
/* Forgets the devices and the session and loads the configuration and the state file again, as a
 * newly started process would. The configuration given by sim_loadConfig, the call log, the
 * failures and the delays stay. */
typedef int (*PFN_sim_reload)(void);
/* Back to the configuration's devices: state file rewritten, session closed, log, counters,
 * failures and delays cleared. */
typedef int (*PFN_sim_reset)(void);
/* The call log (sim_dump's "calls") is kept from the first call of any export below on; a
 * program that never calls one, as the application, keeps none. */

/* Clears the call log, the per-export call counts and the overlap counters. */
typedef int (*PFN_sim_clearLog)(void);
/* State and call log as JSON text; valid until the calling thread's next sim_dump. Keys:
 * - session: initialized, portKind, portName, portOpen, selected (serial or ""), logValue
 * - devices: serialNum, name, vid, pid, version, plugged, videoOn, mode, modeByte (as reported),
 *   levels[9], scenes[5] {enhance, contrast, strength}, presets[3] {stored, data[20]}
 * - calls: seq, name, args[], out[] (values handed back, burn progress), result, thread (1, 2, ...
 *   by first call), injected (only when a failure was injected)
 * - counts {export: calls}, callsDropped (entries dropped beyond 20000)
 * - overlaps (calls that entered while another was inside), maxInside, inside (now)
 * - configPath, configError, statePath, stateError, plugPath, plugError (the plug file named by
 *   TESSARO_SIM_PLUGGED, see simulator.h), tracePath, traceError (the call trace named by
 *   TESSARO_SIM_TRACE), burnStepMs, threads */
typedef const char* (*PFN_sim_dump)(void);
/* Plugs (1) or unplugs (0) a configured device. Unplugging the selected device closes the port
 * and drops the selection. SIM_ERR_NO_DEVICE for an unknown serial. */
typedef int (*PFN_sim_plug)(const char* serialNum, int plugged);
/* Makes an export return code without doing anything: on every call when nth is 0, else only on
 * its nth call from now (then the failure is gone). Code 0 clears the export's failure.
 * "*" names every export. SIM_ERR_BAD_ARGUMENT for a name that is not an export. */
typedef int (*PFN_sim_fail)(const char* exportName, int code, int nth);
/* Makes an export ("*": every export) sleep ms milliseconds inside the library before it runs
 * (0 clears, and ends the sleep of calls already waiting). */
typedef int (*PFN_sim_delay)(const char* exportName, int ms);

#ifdef __cplusplus
}
#endif

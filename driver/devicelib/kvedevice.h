/*
 * libKVEdevice: the device library's C interface.
 *
 * Every function returns a 32-bit result code, 0 on success, and never lets an exception out.
 * Devices are named by their handle, a number the HID layer gives each (interface, usage pair)
 * of a connected device; handles are never reused while the process runs.
 *
 * Ownership:
 *  - DeviceLib_GetDevices hands out a new list that the caller gives back to
 *    DeviceLib_FreeDevices; nothing else frees it.
 *  - A DeviceInfo passed to a callback belongs to the library and is valid only until the
 *    callback returns; the callee copies what it keeps. The same holds for the data pointer.
 *  - Command packets belong to the caller; replies are written into them in place.
 *
 * Threads: callbacks run on the library's own threads (see DeviceLib_SetCallback). A callback
 * copies what it needs and returns; it must not set connection callbacks (types 0 and 7) and
 * must not call into the library and wait for another thread that does.
 *
 * The first call, DeviceLib_Initialize, must finish before other threads call in.
 */
#ifndef KVEDEVICE_H
#define KVEDEVICE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define KVEDEVICE_API __attribute__((visibility("default")))
#else
#define KVEDEVICE_API
#endif

/* One connected HID interface and usage pair. Field order, widths and natural alignment are
 * fixed. product_name is 512 bytes (the room of 128 four-byte wide characters) holding the USB
 * product string as UTF-16 code units in host byte order, packed from the start: at most 127
 * units, then a zero unit; every other byte is zero. */
typedef struct DeviceInfo {
  uint16_t product_name[256];
  uint32_t handle;
  uint32_t pid;
  uint32_t vid;
  uint32_t interfaceNumber;
  uint32_t usage;
  uint32_t usagePage;
  uint32_t inputReportSize;
  uint32_t outputReportSize;
  uint32_t featureReportSize;
  uint32_t versionNumber;
  struct DeviceInfo* next;
} DeviceInfo;

/* One audio endpoint. The wide-character arrays hold UTF-16 units packed from the start, in
 * fields of 128, 128 and 256 four-byte wide characters. */
typedef struct MMDeviceInfo {
  uint16_t mm_device_id[256];
  uint16_t mm_device_friendly_name[256];
  uint8_t mm_device_type; /* 0 render (output), 1 capture (input) */
  uint8_t mm_device_is_default;
  uint8_t mm_device_is_default_communication;
  uint16_t mm_device_hardwareid[512];
  uint32_t mm_device_derived_vidpid; /* vendor id << 16 | product id */
  struct MMDeviceInfo* next;
} MMDeviceInfo;

/* The data of a command-interface callback (type 4): the report id byte followed by the
 * report, length bytes in all. */
typedef struct CommandInterfaceEvent {
  uint32_t length;
  uint8_t* data;
} CommandInterfaceEvent;

/* Firmware progress (callback types 1 and 2). */
typedef enum DEVICELIB_FWSTATUS {
  FW_STARTED = 0,
  FW_PROGRESS = 1, /* value: percent */
  FW_FINISHED = 2,
  FW_FAILED = 3 /* value: the procedure's code */
} DEVICELIB_FWSTATUS;

typedef struct DeviceLibFirmwareStatus {
  uint32_t status; /* DEVICELIB_FWSTATUS */
  uint32_t value;
} DeviceLibFirmwareStatus;

/* fn(device, data): see DeviceLib_SetCallback for what each type delivers. */
typedef void (*DeviceLibCallback)(DeviceInfo* device, void* data);
typedef void (*DeviceLibMMDeviceCallback)(void* context);

/* Library types: the second argument of DeviceLib_Read, DeviceLib_Write, DeviceLib_SendCommand. */
#define DEVICELIB_TYPE_HID 0u
#define DEVICELIB_TYPE_CNXT 1u
#define DEVICELIB_TYPE_KVE 2u
#define DEVICELIB_TYPE_READCONST 3u
#define DEVICELIB_TYPE_CNXT_DTSHPX 4u
#define DEVICELIB_TYPE_MMDEVICECMD 6u
#define DEVICELIB_TYPE_PS2ATTACH 7u
#define DEVICELIB_TYPE_AVNERA 8u
#define DEVICELIB_TYPE_DORVIK 9u
#define DEVICELIB_TYPE_KVHZ_DTSHPX 10u
#define DEVICELIB_TYPE_KVHZ_DTSHPXV2 11u

/* Callback types of DeviceLib_SetCallback. */
#define DEVICELIB_CB_CONNECTION 0u        /* data: uint32_t*, 1 connected, 0 removed */
#define DEVICELIB_CB_FIRMWARE 1u          /* types 1 and 2 share one slot; data: DeviceLibFirmwareStatus* */
#define DEVICELIB_CB_FIRMWARE2 2u
#define DEVICELIB_CB_CMDINTERFACE 4u      /* data: CommandInterfaceEvent* */
#define DEVICELIB_CB_COMMANDBINDING 5u    /* data: uint32_t* command id */
#define DEVICELIB_CB_ALLDEVICESLISTENED 7u /* device and data are null */

/* Bit 31 of a chunk's command id: write, then read the answer back into the payload. */
#define DEVICELIB_READ_BIT 0x80000000u

/* Result codes of the library. */
#define DLEC_OK 0x00000000u
#define DLEC_HIDERROR 0x01DEFF0Fu
#define DLEC_INVALIDARG 0x00BADAF6u
#define DLEC_BUFFERTOOSMALL 0xBFF253A1u
#define DLEC_DEVICENOTFOUND 0x0DE90F9Du
#define DLEC_BADSIZE 0x0BAD512Eu
#define DLEC_ONEWIREFAIL 0x1000FA11u
#define DLEC_MMDEVICEINSTNULL 0x111111DEu
#define DLEC_TM2INSTNULL 0x5C200000u
#define DLEC_KVECMDLIBINSTNULL 0xBAD5511Bu
#define DLEC_ISPINSTNULL 0x15900000u
#define DLEC_BADFILE 0x0BADF11Eu
#define DLEC_FWFLASHFAILED 0xF1A5FA11u
#define DLEC_HOLTEKERR 0xBAD017ECu
#define DLEC_NOTSUPPORTED 0x405C90F7u       /* not supported on this platform */
#define DLEC_MMENUMERATIONFAILED 0x10417344u /* the audio-device enumeration failed */
/* Codes device files compare with; this library never produces them. */
#define DLEC_NODEVICES 0x00090DE5u
#define DLEC_DEVICEDISCONNECTED 0xD15C09C7u
#define DLEC_DEVICEALREADYOPENOTHER 0x0A1109E9u
#define DLEC_DEVICEALREADYCLOSED 0xA11C105Eu
#define DLEC_BADCHUNKTYPE 0x000BADC7u
#define DLEC_DRIVERNOTINSTALLED 0xBAAAAAAAu
#define DLEC_STDFUFAIL 0xDF11FA11u
#define DLEC_TOOMANYST 0x51000483u

/* Codes of the HID layer, passed through unchanged. HLER_ERROR is also what an export returns
 * when something inside it failed unexpectedly. */
#define HLER_OK 0x00000000u
#define HLER_ERROR 0xBEEFBEEFu
#define HLER_OPENFAILED 0x09E9FA11u
#define HLER_CLOSEFAILED 0xC105FA11u
#define HLER_WRITEFAILED 0x3F17FA11u
#define HLER_READFAILED 0xFEADFA11u
#define HLER_READTIMEDOUT 0xFEAD7007u
#define HLER_PIPESTALL 0x91957A11u
#define HLER_BADBUFSIZE 0x0BAD512Eu

/* Starts the HID layer, the other back ends and the power listener. Returns 0. */
KVEDEVICE_API uint32_t DeviceLib_Initialize(void);

/* Stores a new list of every connected interface and usage pair in *devices (null when there
 * are none). Before DeviceLib_Initialize *devices is left untouched. Returns 0. */
KVEDEVICE_API uint32_t DeviceLib_GetDevices(DeviceInfo** devices);

/* Gives back a list from DeviceLib_GetDevices. Returns 0. */
KVEDEVICE_API uint32_t DeviceLib_FreeDevices(DeviceInfo* devices);

/* Command packets: consecutive chunks of {uint32 command id, uint32 payload length, payload,
 * fill to a multiple of 4 counted from the packet start}, little-endian. Chunks run in order
 * until the first non-zero result, which is returned. A chunk that does not fit in the packet
 * gives DLEC_BUFFERTOOSMALL when it is reached. Read sets and Write clears bit 31 of every
 * chunk it runs (in the caller's buffer); SendCommand leaves command ids as they are. */
KVEDEVICE_API uint32_t DeviceLib_Read(uint32_t handle, uint32_t libraryType, uint8_t* packet, uint32_t length);
KVEDEVICE_API uint32_t DeviceLib_Write(uint32_t handle, uint32_t libraryType, uint8_t* packet, uint32_t length);
KVEDEVICE_API uint32_t DeviceLib_SendCommand(uint32_t handle, uint32_t libraryType, uint8_t* packet,
                                             uint32_t length);

/* Sets (fn) or clears (null) a callback:
 *  0 connection: on the HID layer's connection thread, connections of a batch before removals;
 *    registering first replays every known device as connected on the calling thread, then
 *    calls every all-devices-listened callback once.
 *  1, 2 firmware progress (one slot): on the thread running the flashing command.
 *  4 command-interface input reports: on the HID layer's command-interface thread.
 *  5 command bindings: on the command library's listener thread (when that library exists).
 *  7 all devices listened: called with two null pointers after each replay.
 *  3, 6 and above 7 are accepted and ignored.
 * Returns 0, or DLEC_HIDERROR for types 0, 4 and 7 before DeviceLib_Initialize. */
KVEDEVICE_API uint32_t DeviceLib_SetCallback(uint32_t type, DeviceLibCallback fn);

/* Command-interface delivery runs whenever a type-4 callback is set; kept for callers that
 * switch it on. Returns 0. */
KVEDEVICE_API uint32_t DeviceLib_ActivateCommandInterfaceEventCallback(void);

/* The wireless-audio return callback: fn(kind, value), kind 4 a firmware update's result, 5 a
 * pairing's result (library type 8, command 5; this library sends only kind 5). Called on the
 * thread that sent the pairing command, before the command returns. Handed to the Avnera back
 * end when DeviceLib_Initialize has made it. Null clears it. Returns 0. */
typedef void (*DeviceLibKVERetCallback)(uint32_t kind, uint32_t value);
KVEDEVICE_API uint32_t DeviceLib_SetKVERetCallbackForAvnera(DeviceLibKVERetCallback fn);

/* Audio endpoints: the sound server's outputs (type 0) and inputs (type 1); GetDevices answers a
 * list for FreeDevices (null and 0 without a server). The callback, fn(NULL), runs on the audio
 * layer's thread after each change of the endpoints (not of a volume); a new callback replaces
 * the old one, NULL removes it. */
KVEDEVICE_API uint32_t DeviceLib_SetMMDeviceManagerCallback(uint32_t type, DeviceLibMMDeviceCallback fn);
KVEDEVICE_API uint32_t DeviceLib_MMDeviceManager_GetDevices(MMDeviceInfo** devices);
KVEDEVICE_API uint32_t DeviceLib_MMDeviceManager_FreeDevices(MMDeviceInfo* devices);

/* ---- Power ----
 * System callbacks: fn(0) the system will sleep (it sleeps once every callback has returned),
 * fn(1) it has woken. Monitor callbacks: fn(0) the display will power off, fn(1) it powered on.
 * Lid callbacks: fn(0) opened, fn(1) closed. Sleep, wake and the lid come from logind, the
 * display from the session's screensaver (off while it is active); each is told on a change
 * only. Callbacks run on the library's power threads with its power lock held, one after
 * another in registration order: they must not register or remove power callbacks. A function
 * registered twice is called twice; removing takes away its first registration; removing one
 * never registered changes nothing. Each returns 0.
 * KVE_POWER_BACKEND chooses at DeviceLib_Initialize where the notices come from: "logind" (the
 * default; no notices from a bus or service that cannot be reached) or "none". */
typedef void (*DeviceLibPowerCallback)(uint32_t value);
KVEDEVICE_API uint32_t DeviceLib_SetSystemResumeSuspendCallback(DeviceLibPowerCallback fn);
KVEDEVICE_API uint32_t DeviceLib_RemoveSystemResumeSuspendCallback(DeviceLibPowerCallback fn);
KVEDEVICE_API uint32_t DeviceLib_RegisterMonitorPowerCallback(DeviceLibPowerCallback fn);
KVEDEVICE_API uint32_t DeviceLib_UnregisterMonitorPowerCallback(DeviceLibPowerCallback fn);
KVEDEVICE_API uint32_t DeviceLib_RegisterLidStateChangeCallback(DeviceLibPowerCallback fn);
KVEDEVICE_API uint32_t DeviceLib_UnregisterLidStateChangeCallback(DeviceLibPowerCallback fn);

/* ---- The lighting syncer ----
 * Paints every registered device's zones from one effect layer on a real-time thread of its own.
 * Results: 0, or -5 for malformed data. Stops are 4-byte records {red, green, blue, length};
 * randomised indices name the stops that get a new random colour on every pass. */
KVEDEVICE_API int32_t Syncer_Initialize(void);
KVEDEVICE_API int32_t Syncer_SetBaseLayerSync(const uint8_t* stops, uint16_t stopsLength, uint8_t stopCount,
                                              uint32_t duration, int32_t propagationSpeed, uint16_t focalX,
                                              uint16_t focalY, uint16_t scalingX, uint16_t scalingY,
                                              const uint8_t* randomized, uint8_t randomizedCount);
KVEDEVICE_API int32_t Syncer_SetTriggerLayerSync(const uint8_t* stops, uint16_t stopsLength, uint8_t stopCount,
                                                 uint32_t duration, int32_t propagationSpeed, uint16_t focalX,
                                                 uint16_t focalY, uint16_t scalingX, uint16_t scalingY,
                                                 const uint8_t* randomized, uint8_t randomizedCount);
KVEDEVICE_API int32_t Syncer_SetIdleLayerSync(uint32_t idleMs, const uint8_t* stops, uint16_t stopsLength,
                                              uint8_t stopCount, uint32_t duration, int32_t propagationSpeed,
                                              uint16_t focalX, uint16_t focalY, uint16_t scalingX, uint16_t scalingY,
                                              const uint8_t* randomized, uint8_t randomizedCount);
KVEDEVICE_API int32_t Syncer_RemoveSync(void);
KVEDEVICE_API int32_t Syncer_Play(void);
KVEDEVICE_API int32_t Syncer_Stop(void);
/* Init records and zone write buffers: records {u32 length n, u32 library type, n bytes}; zone
 * records: 20 bytes each {s16 x, s16 y, u32 red, green, blue offsets, u32 buffer index}. */
KVEDEVICE_API int32_t Syncer_AddDevice(uint32_t handle, uint16_t x, uint16_t y, uint16_t minMsBetweenWrites,
                                       uint8_t tickOffset, const uint8_t* init, uint32_t initLength,
                                       const uint8_t* zoneBuffers, uint32_t zoneBuffersLength, const uint8_t* zones,
                                       uint32_t zoneCount, uint8_t noLockout);
KVEDEVICE_API int32_t Syncer_RemoveDevice(uint32_t handle);
KVEDEVICE_API int32_t Syncer_MakeDeviceRewrite(uint32_t handle);
KVEDEVICE_API int32_t Syncer_PauseDevice(uint32_t handle);
KVEDEVICE_API int32_t Syncer_ResumeDevice(uint32_t handle);
KVEDEVICE_API int32_t Syncer_SetTriggerModes(uint8_t mouse, uint8_t keyboard);
KVEDEVICE_API int32_t Syncer_SetInactiveMode(uint8_t mode);
KVEDEVICE_API int32_t Syncer_Trigger(uint8_t source, uint16_t value1, uint16_t value2);
KVEDEVICE_API int32_t Syncer_ResetIdleTimer(void);

/* ---- The frame sequencer ----
 * Up to 26 sequences: a command-packet template sent to a device once per step, with bytes
 * patched in from the next frame. instructions[0] is the frame size; then pairs (template offset,
 * frame offset). Results: ids, or 0xFFFFFFFE when a sequence cannot be added; -4 no such
 * sequence, -5 not running, -6 already running. The end callback runs on the sequence's own
 * thread and must return at once without calling the sequencer. */
typedef void (*SequencerEndCallback)(uint32_t sequenceId);
KVEDEVICE_API uint32_t Sequencer_Initialize(SequencerEndCallback fn);
KVEDEVICE_API uint32_t Sequencer_SetCallback(SequencerEndCallback fn);
KVEDEVICE_API uint32_t Sequencer_NewSequence(const char* name, uint32_t handle, uint32_t libraryType, uint32_t repeat,
                                             const uint8_t* templ, uint32_t templLength, const uint16_t* instructions,
                                             uint32_t instructionCount, const uint8_t* data, uint32_t dataLength,
                                             uint32_t msPerStep);
KVEDEVICE_API int32_t Sequencer_DeleteSequence(uint32_t id);
KVEDEVICE_API int32_t Sequencer_StartSequence(uint32_t id);
KVEDEVICE_API int32_t Sequencer_ResumeSequence(uint32_t id);
KVEDEVICE_API int32_t Sequencer_StopSequence(uint32_t id);
KVEDEVICE_API uint32_t Sequencer_StopDevice(uint32_t handle);
KVEDEVICE_API int32_t Sequencer_LockoutDeviceForGlimSyncV2(uint32_t handle);
KVEDEVICE_API int32_t Sequencer_UnlockDeviceForGlimSyncV2(uint32_t handle);

#ifdef __cplusplus
}
#endif

#endif /* KVEDEVICE_H */

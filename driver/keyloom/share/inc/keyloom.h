/*
 * libKeyloom: the input library's C interface.
 *
 * The library watches the system's keyboards and mice for universal triggers (a button or key,
 * pressed or released, bound to a target), keyboard shortcuts (a key combination bound to a
 * shortcut id) and lighting-sync presses, and records raw input while a callback of type 2 is
 * installed. It has no configuration, writes no files and logs nothing.
 *
 * Every function returns a signed 32-bit result code (KEYLOOM_OK and the codes below) and never
 * lets an exception out. A call before Keyloom_Initialize initialises the library first.
 *
 * Command packets (Keyloom_SendCommand) are chunks laid end to end, all fields little-endian:
 * a 4-byte command id, a 4-byte payload length, the payload, then 0-3 bytes of padding so that
 * the next chunk starts at a multiple of 4 from the packet's start. Commands 0 (add a trigger),
 * 1 (remove a trigger) and 3 (set a shortcut) take one UnivTriggerDesc; 2 (clear the triggers,
 * keeping the shortcuts) takes nothing. The chunks run in order; the first non-zero result ends
 * the walk and is returned, and the chunks before it stay applied. A chunk that runs past the
 * packet, or a description shorter than 16 bytes, ends the walk with KEYLOOM_BAD_COMMAND. A
 * description the tables cannot use is ignored, with success. With a non-zero flag the chunks
 * are walked but none is run. The packet stays the caller's; the library keeps no pointer into
 * it.
 *
 * Callbacks (Keyloom_SetCallback): each takes a pointer to one record, which lives only for the
 * call. Types 0, 1 and 3 run on the library's listener thread, type 2 on its recording thread.
 * A trigger or shortcut callback runs while the library holds the lock of the fired table: it
 * must not send a command and wait for it to finish.
 */
#ifndef KEYLOOM_H
#define KEYLOOM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define KEYLOOM_API __attribute__((visibility("default")))
#else
#define KEYLOOM_API
#endif

#define KEYLOOM_OK 0
/* A chunk with an unrecognised command id, or one that does not fit the packet. */
#define KEYLOOM_BAD_COMMAND 0xBADAF6
/* An exception (such as a failed allocation) was caught inside the library: 0xC99EC974. */
#define KEYLOOM_EXCEPTION (-0x3661368C)

/* Command ids. */
#define KEYLOOM_ADD_CONFIG_TRIGGER 0u
#define KEYLOOM_REMOVE_CONFIG_TRIGGER 1u
#define KEYLOOM_CLEAR_CONFIG_TRIGGERS 2u
#define KEYLOOM_SET_SHORTCUT 3u

/* Callback types. */
#define KEYLOOM_CALLBACK_TRIGGER 0u           /* UnivTrigger, once per target of a fired trigger */
#define KEYLOOM_CALLBACK_SHORTCUT 1u          /* UnivTrigger, once per target of a fired shortcut */
#define KEYLOOM_CALLBACK_INPUT 2u             /* DeviceEvent; a function records, null stops */
#define KEYLOOM_CALLBACK_GLIMSYNC_TRIGGER 3u  /* GlimSyncTriggerData, every press the listener sees */
#define KEYLOOM_CALLBACK_GLIMSYNC_RESET_IDLE 4u /* never called */

/* Trigger types and directions. */
#define KEYLOOM_TYPE_MOUSE_BUTTON 0u
#define KEYLOOM_TYPE_KEYBOARD_KEY 2u
#define KEYLOOM_RELEASE 0u
#define KEYLOOM_PRESS 1u

/* The key of a trigger or shortcut (6 bytes). */
typedef struct UnivTriggerData {
  uint8_t type;      /* 0 mouse button, 2 keyboard key; others are ignored */
  uint8_t page;      /* HID usage page of a key: part of the stored key, never compared at firing */
  uint16_t code;     /* button 1-8, or the key's HID keyboard usage (modifiers 0xE0-0xE7) */
  uint8_t modifiers; /* bit 0 Control, 1 Shift, 2 Alt, 3 GUI, either side; bits 4-7 never match */
  uint8_t direction; /* 1 press, 0 release; others are ignored */
} UnivTriggerData;

/* One trigger or shortcut as commands 0, 1 and 3 carry it (16 bytes). */
typedef struct UnivTriggerDesc {
  uint8_t kind; /* the target's kind: handed back in UnivTrigger, part of the target's identity */
  uint8_t tie;  /* what the trigger is tied to; ignored */
  UnivTriggerData data;
  uint8_t supportsModifiers; /* keyboard triggers: non-zero compares the held modifiers */
  uint8_t reserved[3];
  uint32_t targetId; /* the target fired; the shortcut id for shortcuts */
} UnivTriggerDesc;

/* The argument of callbacks 0 and 1 (8 bytes). */
typedef struct UnivTrigger {
  uint32_t target;
  uint8_t kind;
  uint8_t reserved[3];
} UnivTrigger;

/* The argument of callback 3 (4 bytes). */
typedef struct GlimSyncTriggerData {
  uint8_t source; /* 0 mouse button, 1 keyboard key */
  uint8_t reserved;
  uint16_t code; /* button 1-8 or the key's HID keyboard usage */
} GlimSyncTriggerData;

/* The argument of callback 2: one recorded input event (12 bytes). */
typedef struct DeviceEvent {
  uint8_t type;       /* 0 mouse button, 2 keyboard element */
  uint8_t page;       /* HID usage page, low 8 bits */
  uint16_t code;      /* a button's bit mask (1, 2, 4 ... 128), or the element's usage */
  uint32_t extraData; /* 1 pressed / 0 released for a button; the element's value, low 16 bits */
  uint32_t timestamp; /* monotonic milliseconds, low 32 bits */
} DeviceEvent;

typedef void (*KeyloomCallback)(void* record);

/* Creates the listener and the recorder; calling it again keeps them and their state. */
KEYLOOM_API int32_t Keyloom_Initialize(void);
/* Runs the command packet of length bytes at data. */
KEYLOOM_API int32_t Keyloom_SendCommand(uint32_t flag, const uint8_t* data, uint32_t length);
/* Installs the callback of one type, or removes it with null; types above 4 are ignored. */
KEYLOOM_API int32_t Keyloom_SetCallback(uint32_t type, KeyloomCallback callback);

#ifdef __cplusplus
}
#define KEYLOOM_STATIC_ASSERT static_assert
#else
#define KEYLOOM_STATIC_ASSERT _Static_assert
#endif

/* The records' layouts are part of the interface. */
KEYLOOM_STATIC_ASSERT(sizeof(UnivTriggerData) == 6, "UnivTriggerData is 6 bytes");
KEYLOOM_STATIC_ASSERT(offsetof(UnivTriggerData, code) == 2, "UnivTriggerData.code at 2");
KEYLOOM_STATIC_ASSERT(offsetof(UnivTriggerData, modifiers) == 4, "UnivTriggerData.modifiers at 4");
KEYLOOM_STATIC_ASSERT(offsetof(UnivTriggerData, direction) == 5, "UnivTriggerData.direction at 5");
KEYLOOM_STATIC_ASSERT(sizeof(UnivTriggerDesc) == 16, "UnivTriggerDesc is 16 bytes");
KEYLOOM_STATIC_ASSERT(offsetof(UnivTriggerDesc, data) == 2, "UnivTriggerDesc.data at 2");
KEYLOOM_STATIC_ASSERT(offsetof(UnivTriggerDesc, supportsModifiers) == 8, "UnivTriggerDesc.supportsModifiers at 8");
KEYLOOM_STATIC_ASSERT(offsetof(UnivTriggerDesc, targetId) == 12, "UnivTriggerDesc.targetId at 12");
KEYLOOM_STATIC_ASSERT(sizeof(UnivTrigger) == 8, "UnivTrigger is 8 bytes");
KEYLOOM_STATIC_ASSERT(offsetof(UnivTrigger, kind) == 4, "UnivTrigger.kind at 4");
KEYLOOM_STATIC_ASSERT(sizeof(GlimSyncTriggerData) == 4, "GlimSyncTriggerData is 4 bytes");
KEYLOOM_STATIC_ASSERT(offsetof(GlimSyncTriggerData, code) == 2, "GlimSyncTriggerData.code at 2");
KEYLOOM_STATIC_ASSERT(sizeof(DeviceEvent) == 12, "DeviceEvent is 12 bytes");
KEYLOOM_STATIC_ASSERT(offsetof(DeviceEvent, code) == 2, "DeviceEvent.code at 2");
KEYLOOM_STATIC_ASSERT(offsetof(DeviceEvent, extraData) == 4, "DeviceEvent.extraData at 4");
KEYLOOM_STATIC_ASSERT(offsetof(DeviceEvent, timestamp) == 8, "DeviceEvent.timestamp at 8");

#endif /* KEYLOOM_H */

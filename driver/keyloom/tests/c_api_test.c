/* A C program over libKeyloom.so: it includes the public header as C (its layout checks are
 * static assertions) and drives the interface without devices (KVE_HID_BACKEND=sim). Exits 0
 * when every check passed. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "driver/keyloom/share/inc/keyloom.h"

static int failed;

#define CHECK(cond)                                                              \
  do {                                                                           \
    if (!(cond)) {                                                               \
      ++failed;                                                                  \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
    }                                                                            \
  } while (0)

static void OnAny(void* record) { (void)record; }

static uint32_t Chunk(uint8_t* at, uint32_t id, const UnivTriggerDesc* d) {
  const uint32_t length = d ? (uint32_t)sizeof *d : 0;
  memcpy(at, &id, 4);
  memcpy(at + 4, &length, 4);
  if (d) memcpy(at + 8, d, sizeof *d);
  return 8 + length;
}

int main(void) {
  uint8_t packet[64];
  uint32_t n = 0;
  UnivTriggerDesc key;
  memset(&key, 0, sizeof key);
  key.data.type = KEYLOOM_TYPE_KEYBOARD_KEY;
  key.data.page = 7;
  key.data.code = 0x04;
  key.data.direction = KEYLOOM_PRESS;
  key.targetId = 3;

  CHECK(Keyloom_Initialize() == KEYLOOM_OK);
  CHECK((Keyloom_SetCallback(KEYLOOM_CALLBACK_TRIGGER, OnAny) | Keyloom_SetCallback(KEYLOOM_CALLBACK_SHORTCUT, OnAny)) == 0);
  CHECK(Keyloom_SetCallback(7, OnAny) == KEYLOOM_OK);
  CHECK(Keyloom_SendCommand(0, packet, 0) == KEYLOOM_OK);

  n += Chunk(packet + n, KEYLOOM_ADD_CONFIG_TRIGGER, &key);
  n += Chunk(packet + n, 9, &key);
  CHECK(Keyloom_SendCommand(0, packet, n) == KEYLOOM_BAD_COMMAND);
  CHECK(Keyloom_SendCommand(1, packet, n) == KEYLOOM_OK);
  CHECK(Keyloom_SendCommand(0, packet, 20) == KEYLOOM_BAD_COMMAND); /* the payload runs past the end */

  n = Chunk(packet, KEYLOOM_REMOVE_CONFIG_TRIGGER, &key);
  n += Chunk(packet + n, KEYLOOM_CLEAR_CONFIG_TRIGGERS, NULL);
  CHECK(Keyloom_SendCommand(0, packet, n) == KEYLOOM_OK);
  CHECK(KEYLOOM_EXCEPTION == (int32_t)0xC99EC974u);

  if (failed) fprintf(stderr, "%d checks failed\n", failed);
  return failed ? 1 : 0;
}

/* A C program over libKVEdevice.so: it includes the public header as C and drives the library
 * the way the core does. The simulated-device file and the trace file come from the environment
 * (KVE_HID_SIM_FILE, KVE_HID_SIM_TRACE); the trace path is also the first argument, so that the
 * program can check what reached the devices. Exits 0 when every check passed. */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "driver/devicelib/kvedevice.h"

static int passed, failed;

#define CHECK(cond)                                                  \
  do {                                                               \
    if (cond) {                                                      \
      ++passed;                                                      \
    } else {                                                         \
      ++failed;                                                      \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
    }                                                                \
  } while (0)

/* The record layout is part of the interface. */
typedef char devinfo_handle_at_512[offsetof(DeviceInfo, handle) == 512 ? 1 : -1];
typedef char devinfo_next_at_552[offsetof(DeviceInfo, next) == 552 ? 1 : -1];

static int connectedCount, removedCount, listenedCount, listenedAfterConnections;

static void OnConnection(DeviceInfo* device, void* data) {
  if (device == NULL || data == NULL) return;
  if (*(uint32_t*)data == 1) ++connectedCount;
  else ++removedCount;
}

static void OnListened(DeviceInfo* device, void* data) {
  if (device == NULL && data == NULL) {
    ++listenedCount;
    listenedAfterConnections = connectedCount;
  }
}

static void Store(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}

static int NameIs(const DeviceInfo* d, const char* want) {
  size_t i;
  for (i = 0; want[i]; ++i) {
    if (d->product_name[i] != (uint16_t)(unsigned char)want[i]) return 0;
  }
  return d->product_name[i] == 0;
}

static int TraceHas(const char* path, const char* type, const char* hex) {
  char line[1024];
  int found = 0;
  FILE* f = fopen(path, "r");
  if (f == NULL) return 0;
  while (!found && fgets(line, sizeof line, f)) {
    char want[256];
    snprintf(want, sizeof want, "\t%s\t%s\n", type, hex);
    found = strstr(line, want) != NULL;
  }
  fclose(f);
  return found;
}

int main(int argc, char** argv) {
  DeviceInfo* list = NULL;
  DeviceInfo* d;
  uint32_t mouse = 0;
  int interfaces = 0;
  uint8_t packet[32];
  const char* trace = argc > 1 ? argv[1] : NULL;

  if (trace != NULL) remove(trace); /* the simulator appends; start from an empty trace */
  CHECK(DeviceLib_Initialize() == DLEC_OK);

  CHECK(DeviceLib_SetCallback(DEVICELIB_CB_ALLDEVICESLISTENED, OnListened) == DLEC_OK);
  CHECK(DeviceLib_SetCallback(DEVICELIB_CB_CONNECTION, OnConnection) == DLEC_OK);

  CHECK(DeviceLib_GetDevices(&list) == DLEC_OK);
  for (d = list; d != NULL; d = d->next) {
    ++interfaces;
    if (d->vid == 0x1111 && d->usagePage == 1) {
      mouse = d->handle;
      CHECK(NameIs(d, "Test Mouse"));
      CHECK(d->inputReportSize == 8);
    }
  }
  CHECK(DeviceLib_FreeDevices(list) == DLEC_OK);
  CHECK(interfaces == 3);
  CHECK(mouse != 0);
  CHECK(connectedCount == interfaces);
  CHECK(listenedCount == 1);
  CHECK(listenedAfterConnections == interfaces);

  /* One write-then-read chunk: the device's answer lands in the payload. */
  memset(packet, 0, sizeof packet);
  Store(packet, DEVICELIB_READ_BIT | 0u);
  Store(packet + 4, 4);
  packet[8] = 0x00;
  packet[9] = 0x5A;
  CHECK(DeviceLib_SendCommand(mouse, DEVICELIB_TYPE_HID, packet, 12) == DLEC_OK);
  CHECK(packet[9] == 0x5A && packet[10] == 0x01 && packet[11] == 0x02);

  /* A chunk that claims more than the packet holds. */
  Store(packet + 4, 100);
  CHECK(DeviceLib_Write(mouse, DEVICELIB_TYPE_HID, packet, 12) == DLEC_BUFFERTOOSMALL);

  CHECK(DeviceLib_SendCommand(12345, DEVICELIB_TYPE_KVHZ_DTSHPX, packet, 12) == DLEC_NOTSUPPORTED);
  CHECK(DeviceLib_SetCallback(DEVICELIB_CB_CONNECTION, NULL) == DLEC_OK);

  if (trace != NULL) CHECK(TraceHas(trace, "output", "005a0000"));

  printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}

// Library type 0: the HID command handler. Report transfers with their retries and pauses, the
// pause and configure commands, the one-wire bridges of audio chips and the firmware-status relay.
// Runs on the caller's thread and blocks for the pauses.
#include <cstring>

#include "driver/devicelib/clock.h"
#include "driver/devicelib/device_lib.h"

namespace devicelib {

namespace {

enum : uint32_t {
  DLHTID_HIDIO = 0,
  DLHTID_HIDFEATURE = 1,
  DLHTID_HIDIONOW = 2,
  DLHTID_HIDREADONLY = 3,
  DLHTID_HIDSLEEP = 4,
  DLHTID_HIDCONFIGURE = 5,
  DLHTID_RESTART = 6,
  DLHTID_HIDFEATUREREADONLY = 7,
  DLHTID_CNXT_OWB_WRITE = 8,
  DLHTID_CNXT_OWB_READ = 9,
  DLHTID_KVFWSTATUS = 10,
  DLHTID_HIDIONOFAIL = 11,
  DLHTID_KV_OWB_WRITE = 12,
  DLHTID_HID13 = 13,
  DLHTID_LAST = 16,
};

constexpr uint32_t kMaxPauseMs = 59999;
constexpr uint32_t kRetryPauseMs = 250;
constexpr int kTransferAttempts = 5;
constexpr int kOneWireAttempts = 6;
constexpr int kOneWireRounds = 6;
constexpr uint32_t kOneWirePayload = 10;

// Command id to report type.
uint32_t DLTID_to_HRT(uint32_t id) {
  switch (id) {
    case 1: return 1;
    case 2: return 2;
    case 3: return 3;
    case 7: return 4;
    case 11: return 5;
    case 13: return 6;
    case 14: return 7;
    case 15: return 8;
    case 16: return 9;
    default: return 0;
  }
}

void Pause(uint32_t ms) { GetClock().SleepMs(ms); }

}  // namespace

uint32_t DeviceLib::HandleHIDCmd(uint32_t handle, DeviceChunk& chunk) {
  HIDLibBase* hid = hid_.load();
  if (!hid) return DLEC_HIDERROR;
  const uint32_t id = chunk.commandId & ~DEVICELIB_READ_BIT;
  const bool read = (chunk.commandId & DEVICELIB_READ_BIT) != 0;
  if (id > DLHTID_LAST) return DLEC_INVALIDARG;
  uint8_t* payload = chunk.payload;
  const uint32_t length = chunk.payloadLength;

  switch (id) {
    case DLHTID_HIDSLEEP: {
      if (length < 4) return DLEC_BADSIZE;
      const uint32_t ms = LoadU32(payload);
      if (ms > kMaxPauseMs) return DLEC_INVALIDARG;
      if (ms > 0) Pause(ms);
      return DLEC_OK;
    }
    case DLHTID_HIDCONFIGURE: {
      if (length != sizeof(DeviceConfig)) return DLEC_BADSIZE;
      DeviceConfig config{LoadU32(payload), LoadU32(payload + 4), LoadU32(payload + 8)};
      hid->ConfigureDevice(handle, &config);
      return DLEC_OK;
    }
    case DLHTID_RESTART:
      hid->RestartDevice(handle);
      return DLEC_OK;
    case DLHTID_CNXT_OWB_WRITE:
      if (length > kOneWirePayload) return DLEC_BADSIZE;
      return OneWireRounds(
          handle, [&] { return WriteOneWirePacket(handle, payload, length); }, false);
    case DLHTID_CNXT_OWB_READ:
      // Bytes 0-1 are the bridge address; the answer goes to bytes 2-9.
      if (length > kOneWirePayload || length < 2) return DLEC_BADSIZE;
      payload[0] |= 0x80;
      return OneWireRounds(
          handle, [&] { return ReadOneWirePacket(handle, payload, length); }, false);
    case DLHTID_KV_OWB_WRITE:
      if (length > kOneWirePayload) return DLEC_BADSIZE;
      return OneWireRounds(
          handle, [&] { return WriteKVOneWire(handle, payload, length); }, true);
    case DLHTID_KVFWSTATUS:
      return NotifyFirmwareCallbackListenerChunk(handle, payload, length);
    default:
      return ReportTransfer(handle, DLTID_to_HRT(id), read, payload, length);
  }
}

uint32_t DeviceLib::ReportTransfer(uint32_t handle, uint32_t t, bool read, uint8_t* payload, uint32_t length) {
  HIDLibBase* hid = hid_.load();
  // Every report starts with its report id byte; a chunk without one is not a report.
  if (length == 0) return DLEC_BADSIZE;
  if (read && (t == HRT_HIDIO || t == HRT_HIDFEATURE_OUT_INPUT_IN || t == HRT_HIDFEATURE_OUT_FEATURE_IN ||
               t == HRT_HIDOUTPUT_FEATURE_IN)) {
    // One atomic write-then-read, retried by the HID layer: 5 tries.
    return hid->AtomicWriteRead(handle, t, payload, length, kTransferAttempts - 1);
  }
  if (t == HRT_HIDIONOFAIL) {
    hid->Write(handle, t, payload, length);  // never retried, never failing
  } else if (t != HRT_HIDREADONLY && t != HRT_HIDFEATUREREADONLY) {
    for (int attempt = 1;; ++attempt) {
      const uint32_t r = hid->Write(handle, t, payload, length);
      if (r == HLER_OK) break;
      Pause(kRetryPauseMs);
      if (attempt == kTransferAttempts) return r;
    }
  }
  if (!read) return DLEC_OK;
  for (int attempt = 1;; ++attempt) {
    const uint32_t r = hid->Read(handle, t, payload, length);
    if (r == HLER_OK) return DLEC_OK;
    Pause(kRetryPauseMs);
    if (attempt == kTransferAttempts) return r;
  }
}

uint32_t DeviceLib::WriteSixTimes(uint32_t handle, uint8_t* report, uint32_t length, uint32_t* lastCode) {
  HIDLibBase* hid = hid_.load();
  uint32_t r = DLEC_HIDERROR;
  for (int attempt = 0; attempt < kOneWireAttempts; ++attempt) {
    r = hid->Write(handle, HRT_HIDIO, report, length);
    if (r == HLER_OK) return HLER_OK;
    Pause(kRetryPauseMs);
  }
  if (lastCode) *lastCode = r;
  return DLEC_HIDERROR;
}

template <class Round>
uint32_t DeviceLib::OneWireRounds(uint32_t handle, Round round, bool ownBridge) {
  uint32_t result = DLEC_OK;
  for (int i = 0; i < kOneWireRounds; ++i) {
    if (const uint32_t r = round(); r != DLEC_OK) {
      result = r;
      continue;
    }
    Pause(10);
    uint8_t status = 0;
    const uint32_t r = ownBridge ? StatusKVOneWire(handle, &status) : OneWireTransferStatus(handle, &status);
    if (r != DLEC_OK) return r;
    if (status == 0) return DLEC_OK;
    Pause(kRetryPauseMs);  // the bridge is busy
    result = DLEC_ONEWIREFAIL;
  }
  return result;
}

uint32_t DeviceLib::WriteOneWirePacket(uint32_t handle, const uint8_t* buffer, uint32_t length) {
  if (length > kOneWirePayload) return DLEC_BADSIZE;
  if (!hid_.load()) return DLEC_HIDERROR;
  uint8_t report[39] = {0x06, 0x8A, 0x42, 0x00, 0x20};
  std::memcpy(report + 5, buffer, length);  // a shorter payload leaves the rest zero
  return WriteSixTimes(handle, report, sizeof report, nullptr);
}

uint32_t DeviceLib::OneWireTransferStatus(uint32_t handle, uint8_t* status) {
  HIDLibBase* hid = hid_.load();
  if (!hid) return DLEC_HIDERROR;
  uint8_t request[39] = {0x06, 0x81, 0x43, 0x01, 0x23};
  uint32_t last = DLEC_HIDERROR;
  if (WriteSixTimes(handle, request, sizeof request, &last) != HLER_OK) return last;
  uint8_t answer[35] = {0x07};
  if (const uint32_t r = hid->Read(handle, HRT_HIDIO, answer, sizeof answer)) return r;
  *status = answer[1];
  return DLEC_OK;
}

uint32_t DeviceLib::ReadOneWirePacket(uint32_t handle, uint8_t* buffer, uint32_t length) {
  if (length > kOneWirePayload) return DLEC_BADSIZE;
  HIDLibBase* hid = hid_.load();
  if (!hid) return DLEC_HIDERROR;
  uint8_t address[39] = {0x06, 0x82, 0x42, 0x00, 0x20};
  address[5] = length > 0 ? buffer[0] : 0;
  address[6] = length > 1 ? buffer[1] : 0;
  if (WriteSixTimes(handle, address, sizeof address, nullptr) != HLER_OK) return DLEC_HIDERROR;
  uint8_t fetch[39] = {0x06, 0x88, 0x43, 0x01, 0x20};
  for (int attempt = 0; attempt < kOneWireAttempts; ++attempt) {
    if (hid->Write(handle, HRT_HIDIO, fetch, sizeof fetch) == HLER_OK) {
      uint8_t answer[35] = {0x07};
      if (hid->Read(handle, HRT_HIDIO, answer, sizeof answer) != HLER_OK) return DLEC_HIDERROR;
      // Answer bytes 1-8 to payload bytes 2-9, as far as the payload reaches.
      for (uint32_t i = 2; i < length && i < kOneWirePayload; ++i) buffer[i] = answer[i - 1];
      return DLEC_OK;
    }
    Pause(kRetryPauseMs);
  }
  return DLEC_HIDERROR;
}

uint32_t DeviceLib::WriteKVOneWire(uint32_t handle, const uint8_t* buffer, uint32_t length) {
  if (length > kOneWirePayload) return DLEC_BADSIZE;
  if (!hid_.load()) return DLEC_HIDERROR;
  uint8_t report[65] = {0x00, 0x60};
  std::memcpy(report + 2, buffer, length);
  return WriteSixTimes(handle, report, sizeof report, nullptr);
}

uint32_t DeviceLib::StatusKVOneWire(uint32_t handle, uint8_t* status) {
  HIDLibBase* hid = hid_.load();
  if (!hid) return DLEC_HIDERROR;
  uint8_t request[65] = {0x00, 0x62};
  uint32_t last = DLEC_HIDERROR;
  if (WriteSixTimes(handle, request, sizeof request, &last) != HLER_OK) return last;
  uint8_t answer[65] = {0x00};
  if (const uint32_t r = hid->Read(handle, HRT_HIDIO, answer, sizeof answer)) return r;
  *status = answer[2];
  return DLEC_OK;
}

uint32_t DeviceLib::NotifyFirmwareCallbackListenerChunk(uint32_t handle, const uint8_t* payload, uint32_t length) {
  if (length < 8) return DLEC_BADSIZE;  // status and value
  DeviceInfo* device = FindDeviceByHandle(handle);
  if (device) {
    ReportFirmwareStatus(device, LoadU32(payload), LoadU32(payload + 4));
    FreeDeviceInfoList(device);
  }
  return DLEC_OK;
}

}  // namespace devicelib

// The exported C interface: each export is one guard around the process-wide Keyloom.
#include "driver/keyloom/share/inc/keyloom.h"
#include "driver/keyloom/share/src/keyloom.h"

using driver::keyloom::Guard;
using driver::keyloom::Keyloom;

extern "C" {

KEYLOOM_API int32_t Keyloom_Initialize(void) {
  return Guard([] { return Keyloom::Instance().Initialize(); });
}

KEYLOOM_API int32_t Keyloom_SendCommand(uint32_t flag, const uint8_t* data, uint32_t length) {
  return Guard([&] { return Keyloom::Instance().SendCommand(flag, data, length); });
}

KEYLOOM_API int32_t Keyloom_SetCallback(uint32_t type, KeyloomCallback callback) {
  return Guard([&] { return Keyloom::Instance().SetCallback(type, callback); });
}

}  // extern "C"

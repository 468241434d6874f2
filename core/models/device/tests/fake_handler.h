// A device handler for tests of the device records: answers firmware versions ("fw-<pid>",
// valid; OnFirmwareRead sees each read), lets OnCachedTypeRead see each read of the cached
// device type, echoes commands ("read|write <pid> <command>") and records the device-type
// writes; everything else as the plain fake device handler.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/device/tests/fake_device_handler.h"

namespace core::models::device::testing {

class FakeHandler : public core::device::testing::FakeDeviceHandler {
 public:
  std::pair<std::string, bool> ReadDeviceFirmwareVersion(std::uint32_t pid) override {
    // The records' Connect reads the version between reading and writing the record.
    if (OnFirmwareRead) OnFirmwareRead(pid);
    return {"fw-" + std::to_string(pid), true};
  }
  std::string ExecuteCommand(std::uint32_t pid, const std::string& c) override { return "read " + std::to_string(pid) + " " + c; }
  std::string ExecuteWriteCommand(std::uint32_t pid, const std::string& c) override {
    return "write " + std::to_string(pid) + " " + c;
  }
  base::Result<std::uint8_t> GetCachedTypeId(std::uint32_t pid) override {
    // A firmware update's start asks for it between reading and writing the record.
    if (OnCachedTypeRead) OnCachedTypeRead(pid);
    return FakeDeviceHandler::GetCachedTypeId(pid);
  }
  base::Status SetDeviceType(std::uint32_t pid, std::uint8_t type) override {
    std::lock_guard g(mu);
    TypeWrites.push_back(std::to_string(pid) + " " + std::to_string(type));
    if (FailTypeWrite) return base::Fail("device busy");
    return {};
  }

  std::mutex mu;
  std::vector<std::string> TypeWrites;
  bool FailTypeWrite = false;
  std::function<void(std::uint32_t)> OnFirmwareRead;  // set before use
  std::function<void(std::uint32_t)> OnCachedTypeRead;  // set before use
};

}  // namespace core::models::device::testing

// A HID layer whose device list the test writes and whose transfers a responder answers: the
// bootloader models of the flash tests and the device list of the command-library tests.
#pragma once

#include <cstring>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "driver/devicelib/hid_lib.h"

namespace devicelib::testing {

class FakeHid final : public HIDLibBase {
 public:
  enum class Op { Read, Write, Query };
  // Answers one transfer (0 for success); may change the device list.
  using Responder = std::function<uint32_t(Op op, uint32_t handle, uint32_t type, std::span<uint8_t> data)>;

  void SetResponder(Responder r) {
    std::lock_guard lock(m_);
    responder_ = std::move(r);
  }
  void Add(uint32_t handle, uint32_t vid, uint32_t pid, uint32_t usage, uint32_t page, uint32_t outputSize = 33,
           uint32_t featureSize = 0) {
    DeviceInfo d{};
    d.handle = handle;
    d.vid = vid;
    d.pid = pid;
    d.usage = usage;
    d.usagePage = page;
    d.outputReportSize = outputSize;
    d.featureReportSize = featureSize;
    std::lock_guard lock(m_);
    devices_.push_back(d);
  }
  void Remove(uint32_t handle) {
    std::lock_guard lock(m_);
    std::erase_if(devices_, [&](const DeviceInfo& d) { return d.handle == handle; });
  }
  int Activations() {
    std::lock_guard lock(m_);
    return activations_;
  }

  uint32_t Initialize() override { return 0; }
  using HIDLibBase::AtomicWriteRead;
  using HIDLibBase::Read;
  using HIDLibBase::Write;
  uint32_t Read(uint32_t handle, uint32_t type, uint8_t* data, uint32_t len) override {
    return Call(Op::Read, handle, type, data, len);
  }
  uint32_t Write(uint32_t handle, uint32_t type, uint8_t* data, uint32_t len) override {
    return Call(Op::Write, handle, type, data, len);
  }
  uint32_t AtomicWriteRead(uint32_t handle, uint32_t type, uint8_t* data, uint32_t len) override {
    return Call(Op::Query, handle, type, data, len);
  }
  uint32_t ConfigureDevice(uint32_t, const DeviceConfig* config) override {
    std::lock_guard lock(m_);
    if (config) configs_.push_back(*config);
    return 0;
  }
  // Every configuration set, in order.
  std::vector<DeviceConfig> Configs() {
    std::lock_guard lock(m_);
    return configs_;
  }
  uint32_t RestartDevice(uint32_t) override { return 0; }
  DeviceInfo* GetDevices() override {
    std::lock_guard lock(m_);
    DeviceInfo* head = nullptr;
    DeviceInfo** tail = &head;
    for (const DeviceInfo& d : devices_) {
      *tail = CloneDeviceInfo(d);
      tail = &(*tail)->next;
    }
    return head;
  }
  void FreeDevices(DeviceInfo* list) override { FreeDeviceInfoList(list); }
  void SetCmdInterfaceCallbackActive(bool active) override {
    std::lock_guard lock(m_);
    if (active) ++activations_;
  }

 private:
  uint32_t Call(Op op, uint32_t handle, uint32_t type, uint8_t* data, uint32_t len) {
    Responder r;
    {
      std::lock_guard lock(m_);
      bool known = false;
      for (const DeviceInfo& d : devices_) known = known || d.handle == handle;
      if (!known) return 0x1DEFF0F;  // like the HID layer for a handle it does not list
      r = responder_;
    }
    return r ? r(op, handle, type, std::span<uint8_t>(data, len)) : 0;
  }

  std::mutex m_;
  std::vector<DeviceInfo> devices_;
  Responder responder_;
  int activations_ = 0;
  std::vector<DeviceConfig> configs_;
};

}  // namespace devicelib::testing

// Test support for the real device path: a listener factory whose device listener binds every
// connection with the device-support service, as the core's device listener does, and counts
// the bindings. With the simulated back end's device file (KVE_HID_SIM_FILE) this gives tests
// devices bound through the real bridge without the device records.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "core/device/listener/listener.h"
#include "core/device/support/service.h"
#include "core/device/support/tests/fakes.h"

namespace core::device::testing {

// Polls `pred` until it holds or `limit` passed; the condition, not the time, decides.
inline bool WaitUntil(const std::function<bool()>& pred, std::chrono::seconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

// Binds every connection with the device-support service, as the device listener does.
class BindingListener : public driver::EventListener {
 public:
  explicit BindingListener(std::shared_ptr<support::ListenerDeviceSupportService> support)
      : support_(std::move(support)) {}
  void OnCommandInterfaceEvents(const std::vector<std::uint8_t>&, const driver::DeviceInfo&) override {}
  void OnDeviceConnected(std::function<void()> done, const driver::DeviceInfo& info) override {
    auto r = support_->UpdateDeviceHandler(info);
    if (!r) ADD_FAILURE() << "binding " << info.ProductName << ": " << r.error().Text();
    else if (!r->first) ADD_FAILURE() << "not bound: " << info.ProductName << " " << info.UsagePage << "/" << info.Usage;
    if (r && r->first) ++bound;
    if (done) done();
  }
  void OnDeviceDisconnected(const driver::DeviceInfo& info) override {
    support_->DisconnectDevice((info.VendorId << 16) | info.ProductId, info.DeviceHandle);
  }
  void OnFirmwareUpdateEvent(std::uint32_t, std::uint32_t, const driver::DeviceInfo&) override {}
  void OnMultimediaDeviceRefresh() override {}
  void OnKVECommandBinding(const driver::DeviceInfo&, std::uint32_t) override {}
  std::atomic<int> bound{0};

 private:
  std::shared_ptr<support::ListenerDeviceSupportService> support_;
};

class BindingListeners : public listener::ListenerFactoryI {
 public:
  std::shared_ptr<listener::ConnectionFilterI> NewDeviceInfoFilter() override {
    return std::make_shared<support::testing::FakeConnectionFilter>(std::make_shared<support::testing::BridgeLog>());
  }
  std::shared_ptr<driver::EventListener> NewDeviceListener(std::shared_ptr<support::IDeviceConnector>,
                                                           std::shared_ptr<listener::ConnectionFilterI>,
                                                           std::shared_ptr<support::ListenerDeviceSupportService> s) override {
    Listener = std::make_shared<BindingListener>(std::move(s));
    return Listener;
  }
  std::shared_ptr<driver::SequenceCallbackListenerI> NewSequenceListener() override {
    return std::make_shared<support::testing::FakeSequenceListener>();
  }
  std::shared_ptr<BindingListener> Listener;
};

}  // namespace core::device::testing

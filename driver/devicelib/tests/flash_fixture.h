// Fixtures of the bootloader-family tests: the command library over a frame, a fake clock and
// either simulated devices given as JSON (with their trace) or a FakeHid whose responder is a
// bootloader model; flash commands sent as library-type-2 packets; the firmware callback's
// reports recorded.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "driver/devicelib/clock.h"
#include "driver/devicelib/device_lib.h"
#include "driver/devicelib/kve_cmd_lib.h"
#include "driver/devicelib/tests/fake_hid.h"
#include "driver/devicelib/tests/test_support.h"
#include "platform/hid/sim_backend.h"

namespace devicelib::testing {

// What the firmware callback received, as (status, value) pairs.
inline std::mutex flashStatusMutex;
inline std::vector<std::pair<uint32_t, uint32_t>> flashStatuses;
inline void RecordFlashStatus(DeviceInfo*, void* data) {
  auto* s = static_cast<DeviceLibFirmwareStatus*>(data);
  std::lock_guard lock(flashStatusMutex);
  flashStatuses.emplace_back(s->status, s->value);
}

// A fake clock whose pauses first let the HID layer take in the connection changes the simulated
// back end reported, so that a re-enumeration is in the device list when a pause returns. A
// simulated device answers on the caller's thread, so a wait for its input report that is not
// satisfied at once never will be: its time-out passes at once.
class SettlingClock final : public FakeClock {
 public:
  HIDLib* hid = nullptr;
  void Sleep(std::chrono::nanoseconds d) override {
    if (hid) hid->WaitIdle();
    FakeClock::Sleep(d);
  }
  bool WaitFor(std::condition_variable&, std::unique_lock<std::mutex>&, std::chrono::nanoseconds d,
               const std::function<bool()>& ready) override {
    if (ready()) return true;
    FakeClock::Sleep(d);
    return ready();
  }
};

class FlashTestBase : public ::testing::Test {
 protected:
  void TearDown() override {
    if (frame_) {
      frame_->SetCallback(DEVICELIB_CB_FIRMWARE, nullptr);
      frame_->SetLibraryHandler(DEVICELIB_TYPE_KVE, nullptr);
    }
    lib_.reset();
    clock_.hid = nullptr;
    frame_.reset();
    hid_.reset();
    sim_.reset();
    SetClockForTesting(nullptr);
  }
  void Bind(HIDLibBase* hid) {
    SetClockForTesting(&clock_);
    frame_ = std::make_unique<DeviceLib>();
    frame_->InitializeWith(hid);
    lib_ = std::make_unique<KVECmdLib>(*frame_);
    frame_->SetLibraryHandler(DEVICELIB_TYPE_KVE, lib_.get());
    frame_->SetCallback(DEVICELIB_CB_FIRMWARE, &RecordFlashStatus);
    std::lock_guard lock(flashStatusMutex);
    flashStatuses.clear();
  }
  // Simulated devices from JSON text, with a trace file and no file watching.
  void StartSim(const std::string& devicesJson) {
    trace_ = TempPath("trace.log");
    std::filesystem::remove(trace_);
    platform::hid::SimOptions o;
    o.tracePath = trace_;
    o.pollMs = 0;
    auto b = platform::hid::SimBackend::FromJson(nlohmann::json::parse(devicesJson), o);
    ASSERT_TRUE(b) << b.error().Text();
    sim_ = *b;
    hid_ = std::make_unique<HIDLib>([s = sim_]() -> base::Result<std::shared_ptr<platform::hid::Backend>> { return s; });
    clock_.hid = hid_.get();
    Bind(hid_.get());
    hid_->WaitIdle();
  }
  HIDLibBase& Hid() { return hid_ ? static_cast<HIDLibBase&>(*hid_) : fake_; }

  // One flash command as a library-type-2 packet.
  uint32_t Send(uint32_t handle, uint32_t id, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> packet(8 + payload.size());
    StoreU32(packet.data(), id);
    StoreU32(packet.data() + 4, static_cast<uint32_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), packet.begin() + 8);
    const uint32_t r = frame_->SendCommand(handle, DEVICELIB_TYPE_KVE, packet.data(), static_cast<uint32_t>(packet.size()));
    if (hid_) hid_->WaitIdle();
    return r;
  }
  std::optional<uint32_t> HandleOf(uint32_t pid) {
    return Hid().FindDeviceHandle(kMakerVendorId, static_cast<uint16_t>(pid), 1, 0xFFC0);
  }
  std::string File(const std::vector<uint8_t>& bytes, const std::string& name = "image.bin") {
    const std::string path = TempPath(name);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }
  static std::vector<uint8_t> Image(size_t n, uint8_t first = 0x30) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
    return v;
  }
  static void PutPath(std::vector<uint8_t>& payload, size_t at, const std::string& path) {
    std::copy(path.begin(), path.end(), payload.begin() + static_cast<std::ptrdiff_t>(at));
  }
  // The progress values reported, in order.
  static std::vector<uint32_t> Progress() {
    std::lock_guard lock(flashStatusMutex);
    std::vector<uint32_t> out;
    for (auto [s, v] : flashStatuses)
      if (s == FW_PROGRESS) out.push_back(v);
    return out;
  }
  // The last report of the update: {FW_FINISHED, 0} or {FW_FAILED, raw code}.
  static std::pair<uint32_t, uint32_t> End() {
    std::lock_guard lock(flashStatusMutex);
    for (auto it = flashStatuses.rbegin(); it != flashStatuses.rend(); ++it)
      if (it->first != FW_PROGRESS) return *it;
    return {~0u, 0};
  }
  std::vector<int64_t> SleepsOf(int64_t ms) {
    std::vector<int64_t> out;
    for (int64_t s : clock_.SleepsMs())
      if (s == ms) out.push_back(s);
    return out;
  }
  // The simulated trace of one device: type and hex of every report, in order.
  std::vector<std::pair<std::string, std::string>> TraceOf(const std::string& device) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const TraceLine& line : ReadTrace(trace_))
      if (line.device == device) out.emplace_back(line.type, line.hex);
    return out;
  }

  SettlingClock clock_;
  FakeHid fake_;
  std::string trace_;
  std::shared_ptr<platform::hid::SimBackend> sim_;
  std::unique_ptr<HIDLib> hid_;
  std::unique_ptr<DeviceLib> frame_;
  std::unique_ptr<KVECmdLib> lib_;
};

}  // namespace devicelib::testing

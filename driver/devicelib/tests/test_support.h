// Shared pieces of the device library's tests: a fake clock, a HID layer over simulated devices
// with a trace file, and recorders for the C callbacks.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "driver/devicelib/clock.h"
#include "driver/devicelib/device_lib.h"
#include "driver/devicelib/hid_lib.h"
#include "lib/base/process.h"
#include "platform/hid/sim_backend.h"

namespace devicelib::testing {

// Sleeps return at once and advance the clock; every sleep is recorded.
class FakeClock : public Clock {
 public:
  std::chrono::nanoseconds Now() override {
    std::lock_guard lock(m_);
    return now_;
  }
  void Sleep(std::chrono::nanoseconds d) override {
    std::lock_guard lock(m_);
    sleeps_.push_back(d);
    if (d > std::chrono::nanoseconds::zero()) now_ += d;
  }
  std::vector<int64_t> SleepsMs() {
    std::lock_guard lock(m_);
    std::vector<int64_t> out;
    for (auto d : sleeps_) out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    return out;
  }
  void Clear() {
    std::lock_guard lock(m_);
    sleeps_.clear();
  }
  // How many sleeps of exactly `ms` were recorded.
  size_t SleepsOfMs(int64_t ms) {
    size_t n = 0;
    for (int64_t s : SleepsMs()) n += s == ms ? 1 : 0;
    return n;
  }

 private:
  std::mutex m_;
  std::chrono::nanoseconds now_{std::chrono::seconds(1000)};
  std::vector<std::chrono::nanoseconds> sleeps_;
};

// A fake clock for roads that re-enumerate: the connection changes the back end reported are in
// the HID layer's device list before a pause of 50 ms or more returns. Shorter pauses are the
// HID layer's pacing, taken while it holds a record that a removal must close: they do not wait.
class IdleClock final : public FakeClock {
 public:
  HIDLib* hid = nullptr;
  void Sleep(std::chrono::nanoseconds d) override {
    if (hid && d >= std::chrono::milliseconds(50)) hid->WaitIdle();
    FakeClock::Sleep(d);
  }
};

// A HID layer over simulated devices given as JSON, with the re-enumeration clock installed: the
// firmware roads, whose devices re-enumerate by their scripts or chip models. Stop (or the
// destructor) ends the layer and restores the real clock.
struct SimRoad {
  IdleClock clock;
  std::shared_ptr<platform::hid::SimBackend> sim;
  std::unique_ptr<HIDLib> hid;

  // No trace file when tracePath is empty.
  void Start(const std::string& doc, const std::string& tracePath = "") {
    SetClockForTesting(&clock);
    platform::hid::SimOptions o;
    o.tracePath = tracePath;
    o.trace = !tracePath.empty();
    o.pollMs = 0;
    auto b = platform::hid::SimBackend::FromJson(nlohmann::json::parse(doc), o);
    ASSERT_TRUE(b) << b.error().Text();
    sim = *b;
    hid = std::make_unique<HIDLib>([s = sim]() -> base::Result<std::shared_ptr<platform::hid::Backend>> { return s; });
    clock.hid = hid.get();
  }
  void Stop() {
    clock.hid = nullptr;
    hid.reset();
    sim.reset();
    SetClockForTesting(nullptr);
  }
  ~SimRoad() { Stop(); }
};

// What the firmware callback (types 1 and 2) reported, in order, as {status, value}. Install
// FirmwareStatusLog::Callback; each test clears the one log of the process.
class FirmwareStatusLog {
 public:
  static FirmwareStatusLog& Get() {
    static FirmwareStatusLog log;
    return log;
  }
  static void Callback(DeviceInfo*, void* data) {
    auto* s = static_cast<DeviceLibFirmwareStatus*>(data);
    FirmwareStatusLog& log = Get();
    std::lock_guard lock(log.m_);
    log.seen_.emplace_back(s->status, s->value);
  }
  std::vector<std::pair<uint32_t, uint32_t>> All() {
    std::lock_guard lock(m_);
    return seen_;
  }
  // The progress values alone, and the other reports alone.
  std::vector<uint32_t> Progress() {
    std::vector<uint32_t> out;
    for (auto [s, v] : All())
      if (s == FW_PROGRESS) out.push_back(v);
    return out;
  }
  std::vector<std::pair<uint32_t, uint32_t>> Ends() {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (auto sv : All())
      if (sv.first != FW_PROGRESS) out.push_back(sv);
    return out;
  }
  void Clear() {
    std::lock_guard lock(m_);
    seen_.clear();
  }

 private:
  std::mutex m_;
  std::vector<std::pair<uint32_t, uint32_t>> seen_;
};

struct TraceLine {
  std::string device;
  uint32_t handle = 0;
  std::string type;
  std::string hex;
};

inline std::vector<TraceLine> ReadTrace(const std::string& path) {
  std::vector<TraceLine> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string x; std::getline(ss, x, '\t');) f.push_back(x);
    if (f.size() != 5) {
      ADD_FAILURE() << "bad trace line: " << line;
      continue;
    }
    out.push_back({f[1], static_cast<uint32_t>(std::stoul(f[2])), f[3], f[4]});
  }
  return out;
}

// The report types of a trace, in order.
inline std::vector<std::string> TraceTypes(const std::vector<TraceLine>& trace) {
  std::vector<std::string> types;
  for (const TraceLine& line : trace) types.push_back(line.type);
  return types;
}

inline std::string TempPath(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() / ("devicelib-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return (dir / (std::string(info ? info->name() : "suite") + "-" + name)).string();
}

// Runs a system program that makes a fixture (objcopy, srec_cat); false, with a test failure
// that names it, when it is missing or fails.
inline bool RunTool(std::string_view program, std::vector<std::string> args) {
  auto cmd = base::Command(program, std::move(args));
  cmd->Stderr = base::CmdStream::Capture;
  if (auto st = cmd->Run(); !st) {
    ADD_FAILURE() << program << ": " << st.error().Text() << " " << cmd->CapturedStderr();
    return false;
  }
  return true;
}

inline void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One section of a QCC DFU file: the tag, the big-endian length (the body's, unless another is
// stated) and the body.
inline std::string DfuSection(std::string_view tag, const std::string& body, int64_t statedLength = -1) {
  const auto n = static_cast<uint32_t>(statedLength < 0 ? body.size() : statedLength);
  std::string s(tag);
  for (int shift : {24, 16, 8, 0}) s += static_cast<char>(n >> shift & 0xFF);
  return s + body;
}

// A partition section's body: prefix and partition number, big-endian, then the data.
inline std::string DfuPartitionBody(uint16_t prefix, uint16_t partition, const std::string& data) {
  std::string s{static_cast<char>(prefix >> 8), static_cast<char>(prefix & 0xFF), static_cast<char>(partition >> 8),
                static_cast<char>(partition & 0xFF)};
  return s + data;
}

// A HID layer and a frame over simulated devices given as JSON text, with a fake clock.
class SimLib : public ::testing::Test {
 protected:
  void Start(const std::string& devicesJson) {
    SetClockForTesting(&clock_);
    tracePath_ = TempPath("trace.log");
    std::filesystem::remove(tracePath_);
    platform::hid::SimOptions o;
    o.tracePath = tracePath_;
    auto b = platform::hid::SimBackend::FromJson(nlohmann::json::parse(devicesJson), o);
    ASSERT_TRUE(b) << b.error().Text();
    sim_ = *b;
    hid_ = std::make_unique<HIDLib>([s = sim_]() -> base::Result<std::shared_ptr<platform::hid::Backend>> { return s; });
    frame_ = std::make_unique<DeviceLib>();
    ASSERT_EQ(frame_->InitializeWith(hid_.get()), 0u);
  }
  void TearDown() override {
    frame_.reset();
    hid_.reset();
    SetClockForTesting(nullptr);
  }

  // The handle of the first listed interface with this vendor and product id (and usage, when given).
  uint32_t HandleOf(uint32_t vid, uint32_t pid, uint32_t usage = 0, uint32_t page = 0) {
    DeviceInfo* list = hid_->GetDevices();
    uint32_t h = 0;
    for (DeviceInfo* d = list; d; d = d->next) {
      if (d->vid == vid && d->pid == pid && (page == 0 || (d->usage == usage && d->usagePage == page))) {
        h = d->handle;
        break;
      }
    }
    hid_->FreeDevices(list);
    EXPECT_NE(h, 0u) << "no device " << vid << ":" << pid;
    return h;
  }
  std::vector<TraceLine> Trace() { return ReadTrace(tracePath_); }
  void Configure(uint32_t handle, uint32_t gap, uint32_t timeout) {
    DeviceConfig c{gap, 3, timeout};
    ASSERT_EQ(hid_->ConfigureDevice(handle, &c), 0u);
  }

  FakeClock clock_;
  std::string tracePath_;
  std::shared_ptr<platform::hid::SimBackend> sim_;
  std::unique_ptr<HIDLib> hid_;
  std::unique_ptr<DeviceLib> frame_;
};

// Packets: {command id, payload} chunks laid out with their fill.
inline std::vector<uint8_t> Packet(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& chunks) {
  std::vector<uint8_t> p;
  for (const auto& [id, payload] : chunks) {
    const size_t at = p.size();
    p.resize(at + 8);
    StoreU32(p.data() + at, id);
    StoreU32(p.data() + at + 4, static_cast<uint32_t>(payload.size()));
    p.insert(p.end(), payload.begin(), payload.end());
    while (p.size() % 4) p.push_back(0);
  }
  return p;
}

inline std::vector<uint8_t> U32(uint32_t v) {
  std::vector<uint8_t> b(4);
  StoreU32(b.data(), v);
  return b;
}

// Records what C callbacks receive. One recorder per callback slot kind, reset by each test.
struct CallbackLog {
  struct Call {
    bool hasDevice;
    DeviceInfo device;
    std::vector<uint8_t> data;
  };
  std::mutex m;
  std::vector<Call> calls;
  void Add(DeviceInfo* d, const void* data, size_t n) {
    std::lock_guard lock(m);
    Call c{d != nullptr, d ? *d : DeviceInfo{}, {}};
    if (data) c.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + n);
    calls.push_back(std::move(c));
  }
  std::vector<Call> Calls() {
    std::lock_guard lock(m);
    return calls;
  }
  void Clear() {
    std::lock_guard lock(m);
    calls.clear();
  }
};

}  // namespace devicelib::testing

// The command switch of library type 2 over recording drivers in the user-client layer, the
// command-binding notices on the listener thread, and the firmware frame.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <thread>

#include "driver/devicelib/clock.h"
#include "driver/devicelib/device_lib.h"
#include "driver/devicelib/firmware_frame.h"
#include "driver/devicelib/kve_cmd_lib.h"
#include "driver/devicelib/tests/fake_hid.h"
#include "driver/devicelib/tests/test_support.h"
#include "platform/pointer/pointer.h"
#include "platform/userclient/userclient.h"

namespace kve_cmd_lib_test {

namespace uc = ::platform::userclient;
using devicelib::DeviceChunk;
using devicelib::testing::FakeHid;

struct Call {
  std::string driver;
  uint32_t selector;
  std::vector<uint64_t> scalars;
  std::vector<uint8_t> structure;
  bool async;
};

// Every call of every recording driver, in order.
struct Recorder {
  std::mutex m;
  std::vector<Call> calls;
  uc::AsyncReference64 armed{};  // the latest reference of selector 11
  bool hasArmed = false;
  std::vector<Call> Take() {
    std::lock_guard lock(m);
    return std::exchange(calls, {});
  }
};

class RecordingClient final : public uc::IOUserClient {
 public:
  RecordingClient(std::string name, Recorder& rec) : name_(std::move(name)), rec_(rec) {}
  uc::IOReturn externalMethod(uint32_t selector, uc::IOExternalMethodArguments* a, const uc::IOExternalMethodDispatch*,
                              void*, void*) override {
    Call c{name_, selector, {}, {}, a->asyncReference != nullptr};
    c.scalars.assign(a->scalarInput, a->scalarInput + a->scalarInputCount);
    if (a->structureInput) {
      auto* s = static_cast<const uint8_t*>(a->structureInput);
      c.structure.assign(s, s + a->structureInputSize);
    }
    std::lock_guard lock(rec_.m);
    if (selector == 11 && a->asyncReference) {
      rec_.armed = *a->asyncReference;
      rec_.hasArmed = true;
    }
    rec_.calls.push_back(std::move(c));
    return uc::kIOReturnSuccess;
  }

 private:
  std::string name_;
  Recorder& rec_;
};

struct RecordingDriver : uc::IOService {
  uc::RegisteredService registration;
  RecordingDriver(std::string name, uint32_t productId, Recorder& rec) {
    registration = uc::RegisterService("KVEHIDEventDriver", {{"ProductID", productId}}, this,
                                       [name, &rec](uint32_t type) -> std::shared_ptr<uc::IOUserClient> {
                                         if (type != 0) return nullptr;
                                         return uc::NewUserClient<RecordingClient>(name, rec);
                                       });
  }
};

// Callback type 5's calls: the device's product id (0 for none) and the command id.
struct Notice {
  bool hasDevice;
  uint32_t pid;
  uint32_t commandId;
  std::thread::id thread;
};
std::mutex noticeMutex;
std::condition_variable noticeCv;
std::vector<Notice> notices;
void OnNotice(DeviceInfo* device, void* data) {
  std::lock_guard lock(noticeMutex);
  notices.push_back({device != nullptr, device ? device->pid : 0, *static_cast<uint32_t*>(data),
                     std::this_thread::get_id()});
  noticeCv.notify_all();
}

// The firmware callback's calls: (status, value).
std::mutex fwMutex;
std::vector<std::pair<uint32_t, uint32_t>> fwReports;
void OnFirmware(DeviceInfo*, void* data) {
  auto* s = static_cast<DeviceLibFirmwareStatus*>(data);
  std::lock_guard lock(fwMutex);
  fwReports.emplace_back(s->status, s->value);
}

constexpr uint32_t kMouseHandle = 0x11;
constexpr uint32_t kOtherHandle = 0x22;
constexpr uint32_t kMousePid = 0x1234;
constexpr uint32_t kOtherPid = 0x5678;

class KVECmdLibTest : public ::testing::Test {
 protected:
  void SetUp() override {
    devicelib::SetClockForTesting(&clock_);
    hid_.Add(kMouseHandle, devicelib::kMakerVendorId, kMousePid, 2, 1);
    hid_.Add(kOtherHandle, devicelib::kMakerVendorId, kOtherPid, 2, 1);
    frame_.InitializeWith(&hid_);
    lib_ = std::make_unique<devicelib::KVECmdLib>(frame_);
    lib_->Initialize();
    frame_.SetLibraryHandler(DEVICELIB_TYPE_KVE, lib_.get());
    frame_.SetCommandBindingSource(lib_.get());
    std::lock_guard a(noticeMutex);
    notices.clear();
    std::lock_guard b(fwMutex);
    fwReports.clear();
  }
  void TearDown() override {
    frame_.SetLibraryHandler(DEVICELIB_TYPE_KVE, nullptr);
    frame_.SetCommandBindingSource(nullptr);
    lib_.reset();
    devicelib::SetClockForTesting(nullptr);
  }
  void Drivers() {
    first_ = std::make_unique<RecordingDriver>("first", kMousePid, rec_);
    second_ = std::make_unique<RecordingDriver>("second", kMousePid, rec_);
    other_ = std::make_unique<RecordingDriver>("other", kOtherPid, rec_);
  }
  // One chunk of command `id` with `payload`, sent through the frame as type 2.
  uint32_t Send(uint32_t handle, uint32_t id, std::vector<uint8_t>& payload) {
    std::vector<uint8_t> packet(8 + payload.size());
    devicelib::StoreU32(packet.data(), id);
    devicelib::StoreU32(packet.data() + 4, static_cast<uint32_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), packet.begin() + 8);
    const uint32_t r = frame_.SendCommand(handle, DEVICELIB_TYPE_KVE, packet.data(), static_cast<uint32_t>(packet.size()));
    std::copy(packet.begin() + 8, packet.end(), payload.begin());
    return r;
  }
  static std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> out(words.size() * 4);
    size_t i = 0;
    for (uint32_t w : words) devicelib::StoreU32(out.data() + 4 * i++, w);
    return out;
  }

  devicelib::testing::FakeClock clock_;
  FakeHid hid_;
  devicelib::DeviceLib frame_;
  std::unique_ptr<devicelib::KVECmdLib> lib_;
  Recorder rec_;
  std::unique_ptr<RecordingDriver> first_, second_, other_;
};

TEST_F(KVECmdLibTest, MouseCommandsReachTheProductsDriversBySelector) {
  Drivers();
  struct Case {
    const char* name;
    uint32_t id;
    std::vector<uint8_t> payload;
    uint32_t selector;
    std::vector<uint64_t> scalars;
  };
  const std::vector<Case> cases = {
      {"cpi levels", 8, Words({0x0A0B}), 7, {0x0A0B}},
      {"active cpi", 9, Words({3}), 8, {3}},
      {"toggle mask", 10, Words({0x10}), 10, {0x10}},
      {"bit 31 is not read", 0x80000009, Words({4}), 8, {4}},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Send(kMouseHandle, c.id, c.payload), 0u);
    auto calls = rec_.Take();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].driver, "first");
    EXPECT_EQ(calls[1].driver, "second");
    for (const Call& call : calls) {
      EXPECT_EQ(call.selector, c.selector);
      EXPECT_EQ(call.scalars, c.scalars);
    }
  }
  // XY levels: the 8 bytes as the structure of selector 14, no scalars.
  auto xy = Words({800, 1600});
  EXPECT_EQ(Send(kMouseHandle, 41, xy), 0u);
  auto calls = rec_.Take();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].selector, 14u);
  EXPECT_TRUE(calls[0].scalars.empty());
  EXPECT_EQ(calls[0].structure, xy);
}

TEST_F(KVECmdLibTest, AccelerationAndDecelerationCurvesInSinglePrecision) {
  Drivers();
  struct Case {
    bool accel;
    uint8_t level;
    uint32_t selector;
    std::vector<uint64_t> scalars;
  };
  const std::vector<uint64_t> accelFlat(10, 2000000), decelFlat(10, 0);
  std::vector<uint64_t> accelLevel0{0, 0}, decelLevel0{0, 0};
  accelLevel0.insert(accelLevel0.end(), accelFlat.begin(), accelFlat.end());
  decelLevel0.insert(decelLevel0.end(), decelFlat.begin(), decelFlat.end());
  const std::vector<Case> cases = {
      {true, 5, 5, {1, 25, 2000, 4000, 6000, 8000, 10000, 12000, 14000, 16000, 18000, 20000}},
      {false, 5, 6, {1, 25, 0, 513, 1055, 1633, 2254, 2928, 3675, 4522, 5527, 6837}},
      {true, 0, 5, accelLevel0},
      {false, 0, 6, decelLevel0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "accel " << c.accel << " level " << int(c.level));
    std::vector<uint8_t> p = Words({50, 20, 0});
    p.resize(10);
    p[8] = c.accel ? 1 : 0;
    p[9] = c.level;
    const int before = hid_.Activations();
    EXPECT_EQ(Send(kMouseHandle, 6, p), 0u);
    EXPECT_EQ(hid_.Activations() - before, c.level != 0 ? 1 : 0);
    auto calls = rec_.Take();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].selector, c.selector);
    EXPECT_EQ(calls[0].scalars, c.scalars);
  }
}

TEST_F(KVECmdLibTest, SmoothingSendsTheThresholdOnlyAfterTheFactorWasTaken) {
  Drivers();
  auto p = Words({0, 5});
  EXPECT_EQ(Send(kMouseHandle, 7, p), 0u);
  auto calls = rec_.Take();
  ASSERT_EQ(calls.size(), 4u);  // both drivers, factor first, then threshold x 800
  EXPECT_EQ(calls[0].selector, 3u);
  EXPECT_EQ(calls[0].scalars, std::vector<uint64_t>{0});
  EXPECT_EQ(calls[2].selector, 4u);
  EXPECT_EQ(calls[2].scalars, std::vector<uint64_t>{4000});
  EXPECT_EQ(hid_.Activations(), 0);

  // A driver call that fails (a handle without a device) stops before the threshold.
  EXPECT_EQ(lib_->SetMouseSmoothing(0x999, 1, 5), devicelib::kKVEOpenFailed);
  EXPECT_TRUE(rec_.Take().empty());
}

TEST_F(KVECmdLibTest, MacrosAreCappedInTheCallersBufferAndPlayedOnce) {
  Drivers();
  std::vector<uint8_t> macro(devicelib::kKVEMacroBytes, 0);
  macro[0] = 1;
  devicelib::StoreU32(macro.data() + 8, 300);
  EXPECT_EQ(Send(kMouseHandle, 4, macro), 0u);
  EXPECT_EQ(devicelib::LoadU32(macro.data() + 8), 256u);
  auto calls = rec_.Take();
  ASSERT_EQ(calls.size(), 2u);  // AddMacro: every driver of the product
  EXPECT_EQ(calls[0].selector, 1u);
  EXPECT_EQ(calls[0].structure, macro);

  devicelib::StoreU32(macro.data() + 8, 300);
  EXPECT_EQ(Send(kMouseHandle, 16, macro), 0u);
  EXPECT_EQ(devicelib::LoadU32(macro.data() + 8), 256u);
  calls = rec_.Take();
  ASSERT_EQ(calls.size(), 1u);  // PlayMacro: the first driver only
  EXPECT_EQ(calls[0].selector, 13u);
  EXPECT_EQ(calls[0].driver, "first");
  // A record of two events, as the core sends it, reaches the drivers as the full record.
  std::vector<uint8_t> two = Words({0x0201, 0, 2, 0x11, 0x22, 0x33, 0x44});
  EXPECT_EQ(Send(kMouseHandle, 4, two), 0u);
  calls = rec_.Take();
  ASSERT_EQ(calls.size(), 2u);
  std::vector<uint8_t> full(devicelib::kKVEMacroBytes, 0);
  std::copy(two.begin(), two.end(), full.begin());
  EXPECT_EQ(calls[0].structure, full);
  EXPECT_EQ(lib_->AddMacro(kMouseHandle, nullptr), devicelib::kKVEBadData);
  EXPECT_EQ(lib_->PlayMacro(kMouseHandle, nullptr), devicelib::kKVEBadData);
}

TEST_F(KVECmdLibTest, RestoreDefaultsAndRawCallsAndIdsWithoutEffect) {
  Drivers();
  std::vector<uint8_t> none;
  EXPECT_EQ(Send(kMouseHandle, 14, none), 0u);
  auto calls = rec_.Take();
  ASSERT_EQ(calls.size(), 3u);  // every driver, whatever the handle
  for (const Call& c : calls) EXPECT_EQ(c.selector, 9u);
  EXPECT_EQ(calls[2].driver, "other");

  // Raw call: selector 0x33, two scalars, the unread word, a 3-byte structure.
  std::vector<uint8_t> raw = Words({0x33, 2, 7, 8, 0xFFFF, 3});
  raw.insert(raw.end(), {0xA, 0xB, 0xC});
  EXPECT_EQ(Send(kOtherHandle, 1, raw), 0u);
  calls = rec_.Take();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].driver, "other");
  EXPECT_EQ(calls[0].selector, 0x33u);
  EXPECT_EQ(calls[0].scalars, (std::vector<uint64_t>{7, 8}));
  EXPECT_EQ(calls[0].structure, (std::vector<uint8_t>{0xA, 0xB, 0xC}));

  for (uint32_t id : {0u, 5u, 11u, 17u, 18u, 19u, 28u, 45u, 1000u}) {
    SCOPED_TRACE(id);
    std::vector<uint8_t> p = Words({1, 2, 3});
    EXPECT_EQ(Send(kMouseHandle, id, p), 0u);
  }
  calls = rec_.Take();
  ASSERT_EQ(calls.size(), 2u);  // only id 5 (ClearMacros, selector 2) reaches the drivers
  EXPECT_EQ(calls[0].selector, 2u);
}

TEST_F(KVECmdLibTest, PointerCommandsReadAndSetTheSystemsPointerInThePayload) {
  auto pointer = std::make_shared<platform::pointer::FakePointerSettings>();
  // No layer, and a layer without a service: not supported, the payload as it was.
  for (bool bound : {false, true}) {
    SCOPED_TRACE(bound);
    auto none = std::make_shared<platform::pointer::FakePointerSettings>();
    none->Fail(platform::pointer::ErrNoPointerService);
    lib_->SetPointerSettings(bound ? none : nullptr);
    std::vector<uint8_t> read(8, 0), set = {15, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(Send(0, 26, read), DLEC_NOTSUPPORTED);
    EXPECT_EQ(read, std::vector<uint8_t>(8, 0));
    EXPECT_EQ(Send(0, 25, set), DLEC_NOTSUPPORTED);
  }

  lib_->SetPointerSettings(pointer);
  std::vector<uint8_t> set = {15, 0xAA, 0xAA, 0xAA, 1, 0xAA, 0xAA, 0xAA};  // bytes 0 and 4 only
  EXPECT_EQ(Send(0, 25, set), 0u);
  EXPECT_EQ(pointer->Stored(), (platform::pointer::Values{15, 1}));
  std::vector<uint8_t> read(8, 0xEE);
  EXPECT_EQ(Send(0, 26, read), 0u);
  EXPECT_EQ(read, (std::vector<uint8_t>{15, 0, 0, 0, 1, 0, 0, 0}));

  pointer->Fail(base::Error::New("gsettings set speed: no answer within 2s"));
  read.assign(8, 0);
  EXPECT_EQ(Send(0, 26, read), HLER_ERROR);
  EXPECT_EQ(read, std::vector<uint8_t>(8, 0));
  EXPECT_EQ(Send(0, 25, set), HLER_ERROR);
  std::vector<uint8_t> shortPayload(7, 0);
  EXPECT_EQ(Send(0, 26, shortPayload), DLEC_INVALIDARG);
  EXPECT_TRUE(rec_.Take().empty());
}

TEST_F(KVECmdLibTest, ShortPayloadsAreRefusedAndReachNoDriver) {
  Drivers();
  struct Case {
    const char* name;
    uint32_t id;
    std::vector<uint8_t> payload;
  };
  std::vector<uint8_t> shortMacro = Words({0, 0, 3, 1, 2, 3, 4, 5});  // 3 events, 2 there
  std::vector<uint8_t> cappedShort(devicelib::kKVEMacroBytes - 1, 0);
  devicelib::StoreU32(cappedShort.data() + 8, 300);  // 256 events after the cap: one byte missing
  std::vector<uint8_t> rawScalarsPastEnd = Words({1, 3, 0, 0});        // needs 16 + 12 bytes
  std::vector<uint8_t> rawStructurePastEnd = Words({1, 1, 0, 0, 9});   // 9 structure bytes missing
  std::vector<uint8_t> hugeCount = Words({1, 0xFFFFFFFF});
  const std::vector<Case> cases = {
      {"macro", 4, shortMacro},
      {"played macro", 16, shortMacro},
      {"capped macro", 4, cappedShort},
      {"macro header", 4, std::vector<uint8_t>(11, 0)},
      {"binding", 12, std::vector<uint8_t>(11, 0)},
      {"raw scalars", 1, rawScalarsPastEnd},
      {"raw structure", 1, rawStructurePastEnd},
      {"raw count", 1, hugeCount},
      {"raw header", 1, Words({1})},
      {"accel", 6, std::vector<uint8_t>(9, 1)},
      {"smoothing", 7, Words({1})},
      {"cpi", 8, {1, 2}},
      {"xy", 41, Words({1})},
      {"rotation", 43, Words({1})},
      {"accel v2", 44, std::vector<uint8_t>(80, 1)},
      {"flash record", 3, std::vector<uint8_t>(100, 0)},
      {"sleep", 2, {1}},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Send(kMouseHandle, c.id, c.payload), DLEC_INVALIDARG);
  }
  EXPECT_TRUE(rec_.Take().empty());
  EXPECT_EQ(hid_.Activations(), 0);
  std::lock_guard lock(fwMutex);
  EXPECT_TRUE(fwReports.empty());
}

TEST_F(KVECmdLibTest, SleepLimitAndNoDriverIsNoError) {
  struct Case {
    uint32_t ms;
    uint32_t answer;
    std::vector<int64_t> sleeps;
  };
  for (const Case& c : std::vector<Case>{{59999, 0, {59999}}, {60000, DLEC_INVALIDARG, {}}, {0, 0, {}}}) {
    SCOPED_TRACE(c.ms);
    clock_.Clear();
    auto p = Words({c.ms});
    EXPECT_EQ(Send(kMouseHandle, 2, p), c.answer);
    EXPECT_EQ(clock_.SleepsMs(), c.sleeps);
  }
  // No driver registered at all: every driver command answers 0, and so do the operations.
  auto p = Words({5});
  EXPECT_EQ(Send(kMouseHandle, 8, p), 0u);
  EXPECT_EQ(lib_->SetMouseActiveCPI(kMouseHandle, 1), 0u);
  EXPECT_EQ(lib_->RestoreDriverDefaults(), 0u);
  // A handle without a device answers 0x09E9FA11 to a direct caller, 0 through the switch.
  EXPECT_EQ(lib_->SetMouseActiveCPI(0x999, 1), devicelib::kKVEOpenFailed);
  EXPECT_EQ(Send(0x999, 9, p), 0u);
  // Rotation and the second acceleration only switch the command interface on.
  auto rotation = [](float angle, uint8_t enable) {
    std::vector<uint8_t> r(5);
    std::memcpy(r.data(), &angle, 4);
    r[4] = enable;
    return r;
  };
  for (auto [angle, enable, on] : std::vector<std::tuple<float, uint8_t, int>>{
           {0.0f, 1, 0}, {1.5f, 0, 0}, {1.5f, 1, 1}, {std::nanf(""), 1, 1}}) {
    const int before = hid_.Activations();
    auto r = rotation(angle, enable);
    EXPECT_EQ(Send(kMouseHandle, 43, r), 0u);
    EXPECT_EQ(hid_.Activations() - before, on) << angle << " " << int(enable);
  }
  std::vector<uint8_t> v2(81, 0);
  EXPECT_EQ(Send(kMouseHandle, 44, v2), 0u);
  v2[80] = 1;
  EXPECT_EQ(Send(kMouseHandle, 44, v2), 0u);
  EXPECT_EQ(hid_.Activations(), 3);
}

TEST_F(KVECmdLibTest, AFiredBindingReachesCallbackTypeFiveOnTheListener) {
  Drivers();
  ASSERT_EQ(frame_.SetCallback(DEVICELIB_CB_COMMANDBINDING, &OnNotice), 0u);
  // A binding: trigger bytes, command id 0x77.
  std::vector<uint8_t> binding = {1, 2, 3, 4, 5, 6, 7, 8};
  auto id = Words({0x77});
  binding.insert(binding.end(), id.begin(), id.end());
  EXPECT_EQ(Send(kMouseHandle, 12, binding), 0u);
  auto calls = rec_.Take();
  // Armed on both drivers (asynchronous selector 11), then the one-step macro on both.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].selector, 11u);
  EXPECT_TRUE(calls[0].async);
  EXPECT_EQ(calls[1].selector, 11u);
  EXPECT_EQ(calls[2].selector, 1u);
  std::vector<uint8_t> expected(devicelib::kKVEMacroBytes, 0);
  std::copy_n(binding.begin(), 8, expected.begin());
  expected[8] = 1;
  expected[12] = 6;
  expected[16] = 0x77;
  EXPECT_EQ(calls[2].structure, expected);

  uc::AsyncReference64 reference;
  {
    std::lock_guard lock(rec_.m);
    ASSERT_TRUE(rec_.hasArmed);
    reference = rec_.armed;
  }
  EXPECT_EQ(reference[uc::kIOAsyncCalloutRefconIndex], kMousePid);
  // The driver fires the binding; then a notice of a product that is not listed.
  const uint64_t fired[] = {0x77};
  ASSERT_EQ(uc::IOUserClient::sendAsyncResult64(reference, uc::kIOReturnSuccess, fired), uc::kIOReturnSuccess);
  uc::AsyncReference64 stranger = reference;
  stranger[uc::kIOAsyncCalloutRefconIndex] = 0x4444;
  const uint64_t other[] = {0x78};
  ASSERT_EQ(uc::IOUserClient::sendAsyncResult64(stranger, uc::kIOReturnSuccess, other), uc::kIOReturnSuccess);

  std::unique_lock lock(noticeMutex);
  ASSERT_TRUE(noticeCv.wait_for(lock, std::chrono::seconds(10), [] { return notices.size() >= 2; }));
  EXPECT_TRUE(notices[0].hasDevice);
  EXPECT_EQ(notices[0].pid, kMousePid);
  EXPECT_EQ(notices[0].commandId, 0x77u);
  EXPECT_NE(notices[0].thread, std::this_thread::get_id());
  EXPECT_FALSE(notices[1].hasDevice);
  EXPECT_EQ(notices[1].commandId, 0x78u);
  lock.unlock();
  frame_.SetCallback(DEVICELIB_CB_COMMANDBINDING, nullptr);
}

TEST_F(KVECmdLibTest, TheFirmwareFrameReportsAndMapsResults) {
  ASSERT_EQ(frame_.SetCallback(DEVICELIB_CB_FIRMWARE, &OnFirmware), 0u);
  using Reports = std::vector<std::pair<uint32_t, uint32_t>>;
  struct Case {
    uint32_t code;
    uint32_t answer;
    Reports reports;
  };
  const std::vector<Case> cases = {
      {0, 0, {{FW_STARTED, 0}, {FW_PROGRESS, 50}, {FW_FINISHED, 0}}},
      {0x09E9FA11, DLEC_BADFILE, {{FW_STARTED, 0}, {FW_PROGRESS, 50}, {FW_FAILED, 0x09E9FA11}}},
      {0x0BADDA7A, DLEC_FWFLASHFAILED, {{FW_STARTED, 0}, {FW_PROGRESS, 50}, {FW_FAILED, 0x0BADDA7A}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    {
      std::lock_guard lock(fwMutex);
      fwReports.clear();
    }
    const uint32_t answer = devicelib::RunFirmwareFrame(
        frame_, kMouseHandle,
        [&](const devicelib::FirmwareProgress& progress) {
          progress(50);
          return c.code;
        },
        devicelib::MapKVEFirmwareResult);
    EXPECT_EQ(answer, c.answer);
    std::lock_guard lock(fwMutex);
    EXPECT_EQ(fwReports, c.reports);
  }
  // A handle the HID layer does not list: no callback, the procedure does not run.
  {
    std::lock_guard lock(fwMutex);
    fwReports.clear();
  }
  bool ran = false;
  EXPECT_EQ(devicelib::RunFirmwareFrame(
                frame_, 0x999, [&](const devicelib::FirmwareProgress&) { return ran = true, 0u; },
                devicelib::MapKVEFirmwareResult),
            DLEC_DEVICENOTFOUND);
  EXPECT_FALSE(ran);
  // Through the switch too (a full KVFWUpdateInfo record).
  std::vector<uint8_t> info(8 + devicelib::kKVEFirmwarePathBytes, 0);
  EXPECT_EQ(Send(0x999, 3, info), DLEC_DEVICENOTFOUND);
  std::lock_guard lock(fwMutex);
  EXPECT_TRUE(fwReports.empty());
  frame_.SetCallback(DEVICELIB_CB_FIRMWARE, nullptr);
}

}  // namespace kve_cmd_lib_test

// The frame executor with the real frame-stream encoder, the fixture device file loaded through
// device support, a recording driver and sequencer that write one shared log, and a fake clock.
#include "core/utils/glimsync_executor/executor.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "core/config/fake.h"
#include "core/device/driver/driver.h"
#include "core/device/handler.h"
#include "core/device/support/catalogue.h"
#include "core/device/support/raw.h"
#include "core/device/support/sequences.h"
#include "core/device/support/service.h"
#include "core/device/support/services.h"
#include "core/domains/device.h"
#include "core/frontend/frontend.h"
#include "core/utils/glimsync_executor/routes.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/base/timer.h"
#include "lib/web/http_client/http_client.h"
#include "lib/web/tests/support/test_cert.h"
#include "parenth/parenth.h"
#include "shared/event_distribution/fake_event_distributor.h"
#include "shared/framestream/framestream.h"

namespace core::utils::glimsync_executor {
namespace executor_test {

using namespace std::chrono_literals;
using module_ipc::DeviceIdAndWriteBuffer;
using module_ipc::MultiWriteBufferWithProtocol;
using module_ipc::WriteBufferWithProtocol;

constexpr std::uint32_t kPid = 0x4B56C001;  // the fixture device
constexpr std::int64_t kId = 1;

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  for (auto b : bytes) out += base::Sprintf("%02x", b);
  return out;
}

// Everything that reaches the device library, in order. Writes may be held at a gate.
class Traffic {
 public:
  void Note(std::string s) {
    std::lock_guard g(mu_);
    entries_.push_back(std::move(s));
    cv_.notify_all();
  }
  std::vector<std::string> Entries() const {
    std::lock_guard g(mu_);
    return entries_;
  }
  bool WaitForCount(std::size_t n) {
    std::unique_lock g(mu_);
    return cv_.wait_for(g, 10s, [&] { return entries_.size() >= n; });
  }
  void Reset() {
    std::lock_guard g(mu_);
    entries_.clear();
    gateClosed_ = false;
    cv_.notify_all();
  }
  void CloseGate() {
    std::lock_guard g(mu_);
    gateClosed_ = true;
  }
  void OpenGate() {
    std::lock_guard g(mu_);
    gateClosed_ = false;
    cv_.notify_all();
  }
  void PassGate() {
    std::unique_lock g(mu_);
    cv_.wait(g, [&] { return !gateClosed_; });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> entries_;
  bool gateClosed_ = false;
};

Traffic& TheTraffic() {
  static Traffic* t = new Traffic;
  return *t;
}

class FakeDriver final : public device::driver::Driver {
 public:
  std::uint32_t Write(std::uint32_t h, std::uint32_t t, const std::vector<std::uint8_t>& p) override {
    TheTraffic().Note(base::Sprintf("write %d %d %s", h, t, Hex(p)));
    TheTraffic().PassGate();
    return FailCode.load();
  }
  device::driver::PacketResult SendCommand(std::uint32_t h, std::uint32_t t, const std::vector<std::uint8_t>& p) override {
    TheTraffic().Note(base::Sprintf("command %d %d %s", h, t, Hex(p)));
    TheTraffic().PassGate();
    return {p, FailCode.load()};
  }
  device::driver::PacketResult Read(std::uint32_t, std::uint32_t, const std::vector<std::uint8_t>& p) override {
    return {p, 0};
  }
  std::uint32_t ActivateCommandInterfaceListener() override { return 0; }
  void FetchMultimediaDevicesFromDeviceLib() override {}
  device::driver::CachedMultimediaDevices GetCachedMultimediaDevices() override { return {}; }
  device::driver::DeviceList GetDevices() override { return {}; }
  std::uint32_t Initialize() override { return 0; }
  void RegisterMultimediaDeviceRefreshCallback(std::function<void()>) override {}
  std::uint32_t RestoreDriverDefaults() override { return 0; }
  std::uint32_t SetCommandInterfaceListener() override { return 0; }
  void SetEventListener(std::shared_ptr<device::driver::EventListener>) override {}

  std::atomic<std::uint32_t> FailCode{0};
};

class FakeSequencer final : public device::driver::SequencerI {
 public:
  std::int32_t LockoutDeviceForGlimSyncV2(std::uint32_t h) override { return Answer("lockout", h, failLockouts_); }
  std::int32_t UnlockDeviceForGlimSyncV2(std::uint32_t h) override { return Answer("unlock", h, failUnlocks_); }
  // The next call for `handle` answers `code`.
  void FailNextLockout(std::uint32_t handle, std::int32_t code) {
    std::lock_guard g(mu_);
    failLockouts_[handle] = code;
  }
  void FailNextUnlock(std::uint32_t handle, std::int32_t code) {
    std::lock_guard g(mu_);
    failUnlocks_[handle] = code;
  }
  std::uint32_t DeleteSequence(std::uint32_t) override { return 0; }
  void Initialize(std::shared_ptr<device::driver::SequenceCallbackListenerI>) override {}
  std::uint32_t NewSequence(const std::string&, std::uint32_t, std::uint32_t, std::uint32_t, const std::vector<std::uint8_t>&,
                            const std::vector<std::uint16_t>&, const std::vector<std::uint8_t>&, std::uint32_t) override {
    return 1;
  }
  std::uint32_t ResumeSequence(std::uint32_t) override { return 0; }
  void SetSequenceListener(std::shared_ptr<device::driver::SequenceCallbackListenerI>) override {}
  std::uint32_t StartSequence(std::uint32_t) override { return 0; }
  std::uint32_t StopDevice(std::uint32_t) override { return 0; }
  std::uint32_t StopSequence(std::uint32_t) override { return 0; }

 private:
  std::int32_t Answer(const char* op, std::uint32_t h, std::map<std::uint32_t, std::int32_t>& fails) {
    std::int32_t code = 0;
    {
      std::lock_guard g(mu_);
      if (auto it = fails.find(h); it != fails.end()) {
        code = it->second;
        fails.erase(it);
      }
    }
    TheTraffic().Note(base::Sprintf("%s %d", op, h) + (code ? base::Sprintf(" fails %d", code) : ""));
    return code;
  }
  std::mutex mu_;
  std::map<std::uint32_t, std::int32_t> failLockouts_, failUnlocks_;
};

class FakeRecords final : public DeviceRecords {
 public:
  base::Result<domains::Device> Find(std::int64_t id) override {
    std::lock_guard g(mu);
    auto it = Devices.find(id);
    if (it == Devices.end()) return base::Fail("sql: no rows in result set");
    return it->second;
  }
  std::mutex mu;
  std::map<std::int64_t, domains::Device> Devices;
};

class FakeUser final : public CurrentUser {
 public:
  base::Result<std::int64_t> GetCurrentUserId() override { return 7; }
};

class FakeDeployer final : public ConfigDeployer {
 public:
  bool AllowDeployingConfig(std::uint32_t pid, std::int64_t deviceId, std::int64_t userId) override {
    if (Throw) throw std::runtime_error("deployer broke");
    Note(base::Sprintf("allow %x %d %d", pid, deviceId, userId));
    return Allow;
  }
  base::Status ForceDeployLastDeployedConfiguration(std::int64_t deviceId, std::int64_t userId, bool onboard,
                                                    std::string_view source) override {
    Note(base::Sprintf("deploy %d %d %t %s", deviceId, userId, onboard, source));
    if (Fail) return base::Fail("no last deployed configuration");
    return {};
  }
  std::vector<std::string> Calls() {
    std::lock_guard g(mu_);
    return calls_;
  }
  std::atomic<bool> Allow{true}, Fail{false}, Throw{false};

 private:
  void Note(std::string s) {
    std::lock_guard g(mu_);
    calls_.push_back(std::move(s));
  }
  std::mutex mu_;
  std::vector<std::string> calls_;
};

class BodyWriter final : public framestream::Writer {
 public:
  base::Result<size_t> Write(std::span<const uint8_t> message) override {
    body.insert(body.end(), message.begin(), message.end());
    return message.size();
  }
  std::vector<std::uint8_t> body;
};

// The device runtime with the fixture file, once per process.
struct Runtime {
  std::shared_ptr<FakeDriver> driver = std::make_shared<FakeDriver>();
  std::shared_ptr<FakeSequencer> sequencer = std::make_shared<FakeSequencer>();
  std::shared_ptr<core::config::FakeConfig> config = std::make_shared<core::config::FakeConfig>();
  std::shared_ptr<device::support::DeviceDeclaration> decl;
};

Runtime& TheRuntime() {
  static Runtime* r = [] {
    auto* r = new Runtime;
    parenth::InitLisp();
    device::support::InitDevicePackage();
    const char* dir = std::getenv("KV_TEST_DATA");
    auto loaded = parenth::ProcessFileInEnvironment(std::string(dir ? dir : "data") + "/lighting.device",
                                                    parenth::GlobalEnvironment());
    EXPECT_TRUE(loaded.has_value()) << (loaded ? "" : loaded.error().Text());
    device::support::SetConfig(r->config);
    device::support::SetDeviceDriver(r->driver);
    device::support::SetService(std::make_shared<device::support::DeviceSupportService>(nullptr, r->driver));
    auto decl = device::support::GetDeviceWithPIDAllowLazyLoad(kPid);
    if (!decl || !*decl) {
      ADD_FAILURE() << "fixture device: " << (decl ? "absent" : decl.error().Text());
      std::abort();
    }
    r->decl = *decl;
    r->decl->AddHandle(5);
    return r;
  }();
  return *r;
}

std::string Lisp(const std::string& expr) {
  auto r = parenth::ParseAndEvalAll(expr);
  if (!r) return "error: " + r.error().Text();
  return parenth::PrintString(r->get());
}

WriteBufferWithProtocol Buf(std::uint32_t protocol, std::vector<std::uint8_t> bytes) {
  return {protocol, module_ipc::ByteSliceMarshaledAsArray(std::move(bytes))};
}

DeviceIdAndWriteBuffer Frame(std::int64_t id, std::vector<WriteBufferWithProtocol> buffers, bool mixes = false) {
  DeviceIdAndWriteBuffer e;
  e.DeviceId = id;
  e.WriteBuffers.WriteBuffers = std::move(buffers);
  e.WriteBuffers.MixesReadAndWriteChunks = mixes;
  return e;
}

DeviceIdAndWriteBuffer Frame(std::uint8_t marker) { return Frame(kId, {Buf(2, {marker})}); }

class ExecutorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime = &TheRuntime();
    device::support::SetSequencer(runtime->sequencer);
    runtime->driver->FailCode = 0;
    TheTraffic().Reset();
    runtime->config->Whitelisted = true;
    domains::Device d;
    d.Id = kId;
    d.ConnectedProductId = kPid;
    d.CurrentDeviceHandles = {5};
    records->Devices[kId] = d;
    exec = NewService({runtime->config, NewRequestService(distributor), records, nullptr, std::make_shared<FakeUser>(),
                       deployer, &clock});
  }
  void TearDown() override {
    if (exec) exec->Shutdown();
    exec.reset();
    TheTraffic().OpenGate();
    EXPECT_EQ(Lisp("(set! write-pid 1263976449)"), "1263976449");
  }

  module_ipc::DeviceConnectionData Connection(std::int64_t id = kId, std::uint16_t stepMs = 10, bool coexist = false,
                                              MultiWriteBufferWithProtocol init = {}) {
    module_ipc::DeviceConnectionData data;
    data.DeviceId = id;
    data.GlimSyncData.HasGlimSyncData = true;
    data.GlimSyncData.Whitelisted = true;
    data.GlimSyncData.StepMs = stepMs;
    data.GlimSyncData.CanCoexistWithSequencer = coexist;
    data.GlimSyncData.CustomInitWriteBuffers = std::move(init);
    return data;
  }
  void Connect(module_ipc::DeviceConnectionData data) {
    auto st = exec->ConnectDevice(data);
    ASSERT_TRUE(st.has_value()) << st.error().Text();
    clock.Advance(1ms);  // frames are written only after the executor's creation time
  }
  void Post(std::vector<DeviceIdAndWriteBuffer> entries) {
    writer.body.clear();
    module_ipc::GlimSyncOutputBuffers batch;
    batch.Buffers = std::move(entries);
    ASSERT_TRUE(encoder.Encode(batch).has_value());
    exec->DecodeAndProcessBuffers(writer.body);
  }
  void PostRaw(const std::vector<std::uint8_t>& body) { exec->DecodeAndProcessBuffers(body); }
  // Waits until the device's counts satisfy `pred`, then returns them.
  DeviceFrameCounts WaitCounts(const std::function<bool(const DeviceFrameCounts&)>& pred, std::int64_t id = kId) {
    for (int i = 0; i < 10000; ++i) {
      auto c = exec->FrameCounts(id);
      if (c && pred(*c)) return *c;
      std::this_thread::sleep_for(1ms);
    }
    ADD_FAILURE() << "the device's counts never got there";
    return exec->FrameCounts(id).value_or(DeviceFrameCounts{});
  }
  static std::vector<std::string> Entries() { return TheTraffic().Entries(); }

  Runtime* runtime = nullptr;
  base::FakeClock clock;
  ::event_distribution::FakeEventDistributor distributor;
  std::shared_ptr<FakeRecords> records = std::make_shared<FakeRecords>();
  std::shared_ptr<FakeDeployer> deployer = std::make_shared<FakeDeployer>();
  std::shared_ptr<Executor> exec;
  BodyWriter writer;
  framestream::Encoder encoder{writer};
};

TEST_F(ExecutorTest, LocksOutWritesInitBuffersThenTheFrameWithItsFlags) {
  MultiWriteBufferWithProtocol init;
  init.WriteBuffers = {Buf(1, {0xaa, 0x01}), Buf(1, {0xaa, 0x02})};
  Connect(Connection(kId, 10, false, init));
  // An entry for a device without an executor is skipped; the batch's other entries still count.
  Post({Frame(9, {Buf(2, {0x99})}), Frame(kId, {Buf(3, {0x01}), Buf(4, {0x02})}, /*mixes=*/true)});
  WaitCounts([](auto& c) { return c.Written == 1; });
  EXPECT_EQ(Entries(), (std::vector<std::string>{"lockout 5", "write 5 1 aa01", "write 5 1 aa02", "command 5 3 01",
                                                 "command 5 4 02"}));

  // Initialised once: the next frame (a plain write) goes straight out.
  clock.Advance(11ms);
  Post({Frame(kId, {Buf(3, {0x03})})});
  auto c = WaitCounts([](auto& c) { return c.Written == 2; });
  EXPECT_EQ(Entries().back(), "write 5 3 03");
  EXPECT_EQ(Entries().size(), 6u);
  EXPECT_EQ(c.Taken, 2u);

  // An empty buffer is a failed write that never reaches the driver.
  clock.Advance(11ms);
  Post({Frame(kId, {Buf(3, {})})});
  WaitCounts([](auto& c) { return c.Failed == 1; });
  EXPECT_EQ(Entries().size(), 6u);
}

TEST_F(ExecutorTest, OfTwoQueuedFramesOnlyTheSecondIsWritten) {
  Connect(Connection());
  TheTraffic().CloseGate();
  Post({Frame(0x01)});
  ASSERT_TRUE(TheTraffic().WaitForCount(2));  // lock-out, then the first frame held at the driver
  clock.Advance(20ms);
  Post({Frame(0x02)});
  Post({Frame(0x03)});
  TheTraffic().OpenGate();
  auto c = WaitCounts([](auto& c) { return c.Written == 2; });
  EXPECT_EQ(c.Replaced, 1u);
  EXPECT_EQ(c.Early, 0u);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"lockout 5", "write 5 2 01", "write 5 2 03"}));
}

TEST_F(ExecutorTest, RequestsOfSeveralQueuesThatWaitTogetherAreAllTakenBeforeTheNextWrite) {
  Connect(Connection());
  TheTraffic().CloseGate();
  Post({Frame(0x01)});
  ASSERT_TRUE(TheTraffic().WaitForCount(2));  // lock-out, then the first frame held at the driver
  // Meanwhile: new physical device info (a new step and init buffers) between two frames.
  clock.Advance(20ms);
  Post({Frame(0x02)});
  MultiWriteBufferWithProtocol init;
  init.WriteBuffers = {Buf(1, {0xbb})};
  auto again = exec->ConnectDevice(Connection(kId, 10, false, init));
  ASSERT_TRUE(again.has_value()) << again.error().Text();
  Post({Frame(0x03)});
  TheTraffic().OpenGate();
  auto c = WaitCounts([](auto& c) { return c.Written == 2; });
  EXPECT_EQ(c.Replaced, 1u);
  // The newest frame, after the device was initialised again with the new buffers.
  EXPECT_EQ(Entries(),
            (std::vector<std::string>{"lockout 5", "write 5 2 01", "lockout 5", "write 5 1 bb", "write 5 2 03"}));
}

TEST_F(ExecutorTest, EarlyFramesAreDroppedAndTheStepCountsFromTheWritesStart) {
  Connect(Connection(kId, 10));  // now t0
  TheTraffic().CloseGate();
  Post({Frame(0x01)});  // written from t0
  ASSERT_TRUE(TheTraffic().WaitForCount(2));
  clock.Advance(2ms);  // the write itself takes 2 ms
  TheTraffic().OpenGate();
  WaitCounts([](auto& c) { return c.Written == 1; });

  clock.Advance(1ms);  // 3 ms after the write began
  Post({Frame(0x02)});
  WaitCounts([](auto& c) { return c.Early == 1; });
  clock.Advance(7ms);  // exactly one step: not yet
  Post({Frame(0x03)});
  WaitCounts([](auto& c) { return c.Early == 2; });
  clock.Advance(1us);  // just past one step from the start (the end would be 2 ms later)
  Post({Frame(0x04)});
  auto c = WaitCounts([](auto& c) { return c.Taken == 4 && c.Written + c.Early == 4; });
  EXPECT_EQ(c.Written, 2u);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"lockout 5", "write 5 2 01", "write 5 2 04"}));
}

TEST_F(ExecutorTest, RemovedDeviceIsUnlockedRedeployedAndInitialisedAgainOnItsNextFrame) {
  const std::string before = Lisp("post-redeploys");
  Connect(Connection());
  Post({Frame(0x01)});
  WaitCounts([](auto& c) { return c.Written == 1; });

  auto removal = Frame(kId, {Buf(2, {0xee})});
  removal.RemoveDevice = true;
  Post({removal});
  WaitCounts([](auto& c) { return c.Redeployments == 1; });
  clock.Advance(20ms);
  Post({Frame(0x02)});
  auto c = WaitCounts([](auto& c) { return c.Written == 2; });
  EXPECT_EQ(c.Taken, 2u) << "the removal's buffers are no frame";
  EXPECT_EQ(Entries(), (std::vector<std::string>{"lockout 5", "write 5 2 01", "unlock 5", "lockout 5", "write 5 2 02"}));
  EXPECT_EQ(deployer->Calls(), (std::vector<std::string>{"allow 4b56c001 1 7", "deploy 1 7 false glim"}));
  EXPECT_EQ(Lisp("post-redeploys"), std::to_string(std::stoi(before) + 1));

  // A failing deployment keeps the request for the next time and skips the post-redeploy
  // function; the executor's shutdown redeploys once more.
  deployer->Fail = true;
  exec->RedeployConfigsAndInvalidateBuffersOnAllDevices();
  WaitCounts([](auto& c) { return c.Redeployments == 2; });
  deployer->Fail = false;
  exec->Shutdown();
  EXPECT_EQ(deployer->Calls(), (std::vector<std::string>{"allow 4b56c001 1 7", "deploy 1 7 false glim",
                                                         "allow 4b56c001 1 7", "deploy 1 7 false glim",
                                                         "allow 4b56c001 1 7", "deploy 1 7 false glim"}));
  EXPECT_EQ(Lisp("post-redeploys"), std::to_string(std::stoi(before) + 2));
}

TEST_F(ExecutorTest, FailingWritesBackOffQuadraticallyAndLogOnceAMinute) {
  auto capture = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("executor-capture", base::LogLevel::kError, capture);
  runtime->driver->FailCode = 0x1F;
  Connect(Connection(kId, 10));
  // (n × n + 1) steps after the n-th failure in a row: 2, 5, then 10 steps.
  struct Step {
    std::chrono::nanoseconds advance;
    bool tried;
  } steps[] = {
      {0ms, true},      // failure 1
      {20ms, false},    {1us, true},   // failure 2
      {50ms, false},    {1us, true},   // failure 3
      {100ms, false},   {1us, true},   // failure 4, 17 steps
      {61s, true},      // failure 5, a minute after the first: logged again
  };
  std::uint64_t early = 0, failed = 0;
  for (const auto& s : steps) {
    clock.Advance(s.advance);
    Post({Frame(0x01)});
    (s.tried ? failed : early) += 1;
    auto c = WaitCounts([&](auto& c) { return c.Failed == failed && c.Early == early; });
    EXPECT_EQ(c.Written, 0u);
  }
  base::DefaultLogger().Flush();
  base::DefaultLogger().RemoveFilter("executor-capture");
  auto lines = capture->Messages();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "Recovered panic during device_executor.writeBuffers: Error writing to : 0x1f."),
            2)
      << ::testing::PrintToString(lines);

  // A success ends the back-off: the next frame one step later is written.
  runtime->driver->FailCode = 0;
  clock.Advance(1s);
  Post({Frame(0x02)});
  WaitCounts([](auto& c) { return c.Written == 1; });
  clock.Advance(10ms + 1us);
  Post({Frame(0x03)});
  WaitCounts([](auto& c) { return c.Written == 2; });
  auto entries = Entries();
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "lockout 5"), 1) << "initialised before the first failure";
}

TEST_F(ExecutorTest, FailedLockOutKeepsInitialisationPendingAndTheListKeepsWhatIsLocked) {
  records->Devices[kId].CurrentDeviceHandles = {5, 6};
  runtime->sequencer->FailNextLockout(6, -3);
  Connect(Connection());
  Post({Frame(0x01)});
  WaitCounts([](auto& c) { return c.LockoutFailed == 1; });
  Post({Frame(0x02)});
  WaitCounts([](auto& c) { return c.Written == 1; });
  EXPECT_EQ(Entries(), (std::vector<std::string>{"lockout 5", "lockout 6 fails -3", "lockout 5", "lockout 6",
                                                 "write 5 2 02"}));

  // Handle 5 was locked out twice; a failed unlock stays listed for the next release.
  runtime->sequencer->FailNextUnlock(6, -1);
  auto removal = Frame(0x03);
  removal.RemoveDevice = true;
  Post({removal});
  ASSERT_TRUE(TheTraffic().WaitForCount(8));
  module_ipc::DeviceDisconnectionData partial;
  partial.DeviceId = kId;
  exec->DisconnectDevice(partial);
  EXPECT_TRUE(exec->FrameCounts(kId).has_value()) << "a partial disconnection leaves the executor";
  module_ipc::DeviceDisconnectionData gone;
  gone.DeviceId = kId;
  gone.FullyDisconnected = true;
  exec->DisconnectDevice(gone);
  EXPECT_FALSE(exec->FrameCounts(kId).has_value());
  auto entries = Entries();
  EXPECT_EQ(std::vector<std::string>(entries.begin() + 5, entries.end()),
            (std::vector<std::string>{"unlock 5", "unlock 5", "unlock 6 fails -1", "unlock 6"}));
}

TEST_F(ExecutorTest, ConnectDeviceChecks) {
  struct Case {
    std::string name;
    std::function<void(module_ipc::DeviceConnectionData&)> change;
    std::string writePid;   // what "get-pid-for-device-write" answers
    bool whitelisting = true;
    std::string error;      // empty: success
    bool executor = false;  // an executor exists afterwards
  } cases[] = {
      {"driven", [](auto&) {}, "1263976449", true, "", true},
      {"id 0", [](auto& d) { d.DeviceId = 0; }, "1263976449", true, "", false},
      {"no lighting sync", [](auto& d) { d.GlimSyncData.HasGlimSyncData = false; }, "1263976449", true, "", false},
      {"not whitelisted", [](auto& d) { d.GlimSyncData.Whitelisted = false; }, "1263976449", true, "", false},
      {"whitelisting off", [](auto& d) { d.GlimSyncData.Whitelisted = false; }, "1263976449", false, "", true},
      {"no record", [](auto& d) { d.DeviceId = 2; }, "1263976449", true, "sql: no rows in result set", false},
      {"not connected", [](auto& d) { d.DeviceId = 3; }, "1263976449", true, "", false},
      {"no pid", [](auto&) {}, "'()", true,
       "Error in glimsync executor.ConnectDevice: Empty PID returned from get-pid-for-device-write", false},
      {"text pid", [](auto&) {}, "\"x\"", true,
       "Error in glimsync executor.ConnectDevice: Could not convert returned PID data to int:string \"x\"", false},
      {"float pid", [](auto&) {}, "1.5", true,
       "Error in glimsync executor.ConnectDevice: Could not convert returned PID data to int:float64 1.5", false},
  };
  domains::Device disconnected;
  disconnected.Id = 3;
  records->Devices[3] = disconnected;
  for (const auto& c : cases) {
    exec->Shutdown();
    runtime->config->Whitelisted = c.whitelisting;
    Lisp("(set! write-pid " + c.writePid + ")");
    auto data = Connection();
    c.change(data);
    auto st = exec->ConnectDevice(data);
    EXPECT_EQ(st ? "" : st.error().Text(), c.error) << c.name;
    EXPECT_EQ(exec->FrameCounts(data.DeviceId).has_value(), c.executor) << c.name;
  }
}

TEST_F(ExecutorTest, AConnectionAgainInitialisesAgainAndKeepsTheCoexistenceFlag) {
  Connect(Connection(kId, 10, /*coexist=*/false));
  Post({Frame(0x01)});
  WaitCounts([](auto& c) { return c.Written == 1; });
  // New write pid (the low 32 bits of the answer) and step; still locked out.
  Lisp("(set! write-pid (+ 4294967296 1263976449))");
  ASSERT_TRUE(exec->ConnectDevice(Connection(kId, 50, /*coexist=*/true)).has_value());
  clock.Advance(11ms);
  Post({Frame(0x02)});
  WaitCounts([](auto& c) { return c.Written == 2; });
  clock.Advance(11ms);
  Post({Frame(0x03)});
  WaitCounts([](auto& c) { return c.Early == 1; });  // the step is 50 ms now
  exec->RewriteProductId(kPid + 1);                   // another product: nothing to do
  exec->RewriteProductId(kPid);
  clock.Advance(50ms);
  Post({Frame(0x04)});
  WaitCounts([](auto& c) { return c.Written == 3; });
  EXPECT_EQ(Entries(), (std::vector<std::string>{"lockout 5", "write 5 2 01", "lockout 5", "write 5 2 02", "lockout 5",
                                                 "write 5 2 04"}));

  // A device that may coexist with the sequencer is never locked out, so nothing is unlocked.
  domains::Device other;
  other.Id = 2;
  other.ConnectedProductId = kPid;
  other.CurrentDeviceHandles = {5};
  records->Devices[2] = other;
  ASSERT_TRUE(exec->ConnectDevice(Connection(2, 10, /*coexist=*/true)).has_value());
  clock.Advance(1ms);
  exec->RewriteAllDevices();
  Post({Frame(2, {Buf(2, {0x05})})});
  WaitCounts([](auto& c) { return c.Written == 1; }, 2);
  module_ipc::DeviceDisconnectionData gone;
  gone.DeviceId = 2;
  gone.FullyDisconnected = true;
  exec->DisconnectDevice(gone);
  auto entries = Entries();
  EXPECT_EQ(std::vector<std::string>(entries.begin() + 6, entries.end()), (std::vector<std::string>{"write 5 2 05"}));
}

TEST_F(ExecutorTest, PausedDevicesGetNoWrites) {
  Connect(Connection());
  exec->Pause();
  exec->Pause();
  exec->Unpause();
  Post({Frame(0x01)});
  WaitCounts([](auto& c) { return c.Paused == 1; });
  exec->Unpause();
  exec->Unpause();  // at 0: nothing changes
  exec->PauseDeviceId(kId);
  exec->PauseDeviceId(kId);
  EXPECT_FALSE(exec->UnpauseDeviceId(kId));
  Post({Frame(0x02)});
  WaitCounts([](auto& c) { return c.Paused == 2; });
  EXPECT_TRUE(exec->UnpauseDeviceId(kId));
  try {
    exec->UnpauseDeviceId(kId);
    ADD_FAILURE() << "unpausing a device that is not paused must fail";
  } catch (const base::Error& e) {
    EXPECT_EQ(e.Text(), "tried to unlock device 1 that is not locked");
  }
  Post({Frame(0x03)});
  WaitCounts([](auto& c) { return c.Written == 1; });
  EXPECT_EQ(Entries(), (std::vector<std::string>{"lockout 5", "write 5 2 03"}));
  EXPECT_EQ(deployer->Calls().size(), 0u) << "a paused device needs no redeployment";
}

TEST_F(ExecutorTest, ShutdownReturnsAfterTheTaskHasDied) {
  auto capture = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("executor-capture", base::LogLevel::kFinest, capture);
  Connect(Connection());
  Post({Frame(0x01)});
  WaitCounts([](auto& c) { return c.Written == 1; });
  deployer->Throw = true;
  exec->RedeployConfigsAndInvalidateBuffersOnAllDevices();  // the task fails inside the redeployment
  auto died = [&] {
    base::DefaultLogger().Flush();
    for (const auto& m : capture->Messages()) {
      if (m.find("Run-time panic in GlimSyncV2 device executor") != std::string::npos) return true;
    }
    return false;
  };
  for (int i = 0; i < 10000 && !died(); ++i) std::this_thread::sleep_for(1ms);
  base::DefaultLogger().RemoveFilter("executor-capture");
  ASSERT_TRUE(died());
  // Nothing takes frames any more: the queue holds 20, the rest are dropped.
  for (int i = 0; i < 26; ++i) Post({Frame(0x02)});
  EXPECT_EQ(exec->FrameCounts(kId)->QueueFull, 6u);
  deployer->Throw = false;
  module_ipc::DeviceDisconnectionData gone;
  gone.DeviceId = kId;
  gone.FullyDisconnected = true;
  exec->DisconnectDevice(gone);
  EXPECT_FALSE(exec->FrameCounts(kId).has_value());
  EXPECT_EQ(Entries(), (std::vector<std::string>{"lockout 5", "write 5 2 01", "unlock 5"}));
  EXPECT_EQ(deployer->Calls(), (std::vector<std::string>{"allow 4b56c001 1 7", "deploy 1 7 false glim"}));
}

TEST_F(ExecutorTest, DecodingFailuresAskForAnEncoderResetAtMostEveryTwoSeconds) {
  const std::vector<std::uint8_t> garbage = {0x05, 0x02, 0xff, 0xff, 0xff, 0xff};
  // An encoder's first body is its descriptions followed by the batch; a second body of the same
  // batch is the batch alone, so the first body without that many bytes at its end describes only.
  std::vector<std::uint8_t> descriptions;
  {
    BodyWriter w;
    framestream::Encoder e(w);
    ASSERT_TRUE(e.Encode(module_ipc::GlimSyncOutputBuffers{{Frame(0x01)}}).has_value());
    const std::size_t first = w.body.size();
    ASSERT_TRUE(e.Encode(module_ipc::GlimSyncOutputBuffers{{Frame(0x01)}}).has_value());
    const std::size_t value = w.body.size() - first;
    ASSERT_LT(value, first);
    descriptions.assign(w.body.begin(), w.body.begin() + static_cast<std::ptrdiff_t>(first - value));
  }
  struct Case {
    std::string name;
    std::string steps;  // g garbage, d descriptions only, s a good batch, w just over 2 s
    int resets;
  } cases[] = {
      {"29 failures", std::string(29, 'g'), 0},
      {"30 failures", std::string(30, 'g'), 1},
      {"the 30th within 2 s of the last request", std::string(60, 'g'), 1},
      {"after 2 s a later failure asks", std::string(60, 'g') + "wg", 2},
      {"a success between", std::string(15, 'g') + "s" + std::string(29, 'g'), 0},
      {"a body of descriptions only", std::string(29, 'g') + "d", 1},
  };
  for (const auto& c : cases) {
    ::event_distribution::FakeEventDistributor events;
    auto fresh = NewService({runtime->config, NewRequestService(events), records, nullptr, std::make_shared<FakeUser>(),
                             deployer, &clock});
    BodyWriter w;
    framestream::Encoder e(w);
    clock.Advance(1ms);
    for (char s : c.steps) {
      switch (s) {
        case 'g': fresh->DecodeAndProcessBuffers(garbage); break;
        case 'd': fresh->DecodeAndProcessBuffers(descriptions); break;
        case 'w': clock.Advance(2s + 1ms); break;
        case 's':
          w.body.clear();
          ASSERT_TRUE(e.Encode(module_ipc::GlimSyncOutputBuffers{{Frame(0x01)}}).has_value());
          fresh->DecodeAndProcessBuffers(w.body);
          break;
      }
    }
    auto sent = events.Sent();
    EXPECT_EQ(static_cast<int>(sent.size()), c.resets) << c.name;
    for (const auto& b : sent) {
      EXPECT_EQ(b.group, "ServiceGroup");
      EXPECT_EQ(b.event, "EVENT_GLIMSYNC_REQUEST_ENCODER_RESET");
    }
  }
}

TEST_F(ExecutorTest, AFailingBodyDistributesNothing) {
  Connect(Connection());
  BodyWriter w;
  framestream::Encoder e(w);
  ASSERT_TRUE(e.Encode(module_ipc::GlimSyncOutputBuffers{{Frame(0x01)}}).has_value());
  auto body = w.body;
  body.push_back(0x7f);  // a message cut short after a complete batch
  PostRaw(body);
  Post({Frame(0x02)});
  auto c = WaitCounts([](auto& c) { return c.Written == 1; });
  EXPECT_EQ(c.Taken, 1u);
  EXPECT_EQ(Entries().back(), "write 5 2 02");
}

TEST_F(ExecutorTest, TheRoutesServeOnlyWithTheCoreKey) {
  auto cfg = std::make_shared<core::config::FakeConfig>();
  cfg->DataDir = ::testing::TempDir();
  cfg->ServerAddress = "127.0.0.1:0";
  cfg->ApiKey = "core-key";
  frontend::FrontendServer server(cfg);
  frontend::DrevonAPI api;
  auto handler = std::make_shared<GlimSyncV2Handler>(exec);
  api.tables.push_back([handler](frontend::web::Server& s) { RegisterGlimSyncV2Routes(s, handler); });
  const auto& cert = ::web::testing::SharedTestCert();
  SSL_CTX_up_ref(cert.ctx);
  certificate::ServerTlsConfig tls;
  tls.Context = certificate::SslContextRef(cert.ctx);
  std::thread serving([&] { server.Routes(api, tls); });
  for (int i = 0; i < 2000 && server.Port() == 0; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_NE(server.Port(), 0);
  auto keyed = ::web::HttpClient::New({.pinnedPem = cert.certPem, .bearerToken = "core-key"});
  auto bare = ::web::HttpClient::New({.pinnedPem = cert.certPem});
  ASSERT_TRUE(keyed && bare);
  const std::string base = "https://127.0.0.1:" + std::to_string(server.Port());
  auto post = [&](::web::HttpClient& c, const std::string& path, const std::vector<std::uint8_t>& body) {
    // The lighting service's content type; a form type would have the body read as a form.
    auto r = c.Post(base + path, std::string(body.begin(), body.end()), {{"Content-Type", "application/json"}});
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Text());
    return r ? std::to_string(r->status) + " " + r->body : std::string();
  };

  Connect(Connection());
  // 29 failed decodes, then one more refused for want of the key: no reset is asked for.
  const std::vector<std::uint8_t> garbage = {0x05, 0x02, 0xff, 0xff, 0xff, 0xff};
  for (int i = 0; i < 29; ++i) EXPECT_EQ(post(**keyed, "/glimSyncV2/buffers", garbage), "200 {}");
  EXPECT_EQ(post(**bare, "/glimSyncV2/buffers", garbage), "401 You're Unauthorized");
  writer.body.clear();
  ASSERT_TRUE(encoder.Encode(module_ipc::GlimSyncOutputBuffers{{Frame(0x01)}}).has_value());
  EXPECT_EQ(post(**bare, "/glimSyncV2/buffers", writer.body), "401 You're Unauthorized");
  EXPECT_EQ(post(**keyed, "/glimSyncV2/buffers", writer.body), "200 {}");
  auto c = WaitCounts([](auto& c) { return c.Written == 1; });
  EXPECT_EQ(c.Taken, 1u);
  EXPECT_EQ(distributor.Sent().size(), 0u);
  EXPECT_EQ(post(**bare, "/glimSyncV2/requestRedeployAllDrevonConfigs", {}), "401 You're Unauthorized");
  EXPECT_EQ(post(**keyed, "/glimSyncV2/requestRedeployAllDrevonConfigs", {}), "200 {}");
  WaitCounts([](auto& c) { return c.Redeployments == 1; });
  EXPECT_EQ(deployer->Calls(), (std::vector<std::string>{"allow 4b56c001 1 7", "deploy 1 7 false glim"}));

  server.Shutdown();
  serving.join();
}

TEST(RequestServiceTest, AsksTheLightingServiceThroughServiceGroup) {
  ::event_distribution::FakeEventDistributor events;
  auto requests = NewRequestService(events);
  requests->RequestManualConfigDeployment("cfg-1");
  requests->RequestEncoderReset();
  auto sent = events.Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].group, "ServiceGroup");
  EXPECT_EQ(sent[0].frame, R"({"event":"EVENT_GLIMSYNC_REQUEST_CONFIG_MANUALDEPLOY","data":{"id":"cfg-1"}})");
  EXPECT_EQ(sent[1].group, "ServiceGroup");
  EXPECT_EQ(sent[1].event, "EVENT_GLIMSYNC_REQUEST_ENCODER_RESET");
}

}  // namespace executor_test
}  // namespace core::utils::glimsync_executor

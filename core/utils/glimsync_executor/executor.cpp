// The frame executor service and its device executors.
#include "core/utils/glimsync_executor/executor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/config/config.h"
#include "core/device/handler.h"
#include "core/device/support/raw.h"
#include "core/device/support/sequences.h"
#include "core/domains/device.h"
#include "lib/base/futex.h"
#include "lib/base/log.h"
#include "lib/base/sync.h"
#include "lib/base/task.h"
#include "lib/base/timer.h"
#include "shared/framestream/framestream.h"
#include "shared/panicprotection/panicprotection.h"

namespace core::utils::glimsync_executor {

namespace {

using Clock = base::Clock;
using TimePoint = Clock::TimePoint;
using Duration = Clock::Duration;
using module_ipc::DeviceIdAndWriteBuffer;
using module_ipc::MultiWriteBufferWithProtocol;

constexpr std::size_t kQueueCapacity = 20;
constexpr int kEncoderResetAfterErrors = 30;
constexpr Duration kEncoderResetInterval = std::chrono::seconds(2);
constexpr Duration kWriteErrorLogInterval = std::chrono::seconds(60);

// What a device executor needs of its service: the pause state, read under the shared side of
// the pause lock that the executor holds around each write.
class mainExecutor {
 public:
  virtual ~mainExecutor() = default;
  // Caller holds the pause lock shared (pauseRLock).
  virtual bool deviceIsPaused(std::int64_t deviceId) = 0;
  virtual void pauseRLock() = 0;
  virtual void pauseRUnlock() = 0;
};

struct physicalDeviceInfo {
  std::uint32_t writePid = 0;
  Duration delay{0};
  MultiWriteBufferWithProtocol initBuffers;
};

struct redeployInvalidateData {
  bool isRemoval = false;
};

// A failure raised by one device write.
struct writeFailure {
  base::Error err;
};

TimePoint SaturatingAdd(TimePoint t, Duration d) {
  if (d.count() > 0 && t > TimePoint::max() - d) return TimePoint::max();
  return t + d;
}

// (n × n + 1) × step, computed wide and saturated: a long-failing device waits longer, never
// wraps round to writing at once.
Duration BackOff(std::int64_t n, Duration step) {
  const __int128 factor = static_cast<__int128>(n) * n + 1;
  const __int128 total = factor * step.count();
  if (total > std::numeric_limits<Duration::rep>::max()) return Duration::max();
  return Duration(static_cast<Duration::rep>(total));
}

class realDeviceExecutor {
 public:
  realDeviceExecutor(mainExecutor& main, const Services& services, Clock& clock, std::int64_t deviceId,
                     bool coexistenceAllowed)
      : main_(main),
        services_(services),
        clock_(clock),
        deviceId_(deviceId),
        isSequencerCoexistenceAllowed_(coexistenceAllowed),
        nextWriteTime_(clock.Now()),
        nextDeviceErrorLogTime_(clock.Now()) {}

  // An executor dropped without shutdown still ends its task (the task does not watch a stop
  // token); after shutdown the task has ended and this returns at once.
  ~realDeviceExecutor() {
    requestClose();
    task_.Join();
  }

  void startLoop(physicalDeviceInfo info) {
    if (!loopStarted_.exchange(true)) {
      try {
        task_ = panicprotection::CallWithPanicProtectionInNewTask([this] { loop(); }, "GlimSyncV2 device executor",
                                                                  false);
      } catch (...) {
        base::LogError("Could not start GlimSync executor task for device %d: %s", deviceId_,
                       base::DescribeException(std::current_exception()));
      }
    }
    sendPhysicalDeviceInfo(std::move(info));
  }

  void sendPhysicalDeviceInfo(physicalDeviceInfo info) {
    if (!box_.offer(box_.infos, std::move(info))) {
      base::LogError(
          "Could not update physical device info for device %d in GlimSync executor because channel write would have "
          "blocked",
          deviceId_);
    }
  }

  DeviceFrameCounts frameCounts() const {
    auto v = [](const std::atomic<std::uint64_t>& a) { return a.load(); };
    return {v(counts_.queueFull), v(counts_.taken),  v(counts_.replaced),      v(counts_.invalidated), v(counts_.early),
            v(counts_.paused),    v(counts_.lockoutFailed), v(counts_.failed), v(counts_.written), v(counts_.redeployments)};
  }

  void sendBuffer(DeviceIdAndWriteBuffer entry) {
    if (!box_.offer(box_.frames, std::move(entry))) {
      counts_.queueFull += 1;
      base::LogDebug("Could not send buffer for device %d in GlimSync executor because channel write would have blocked",
                     deviceId_);
    }
  }

  void makeDeviceRewrite() {
    if (!box_.offer(box_.rewrites, 1)) {
      base::LogError(
          "Could not make device rewrite for device %d in GlimSync executor because channel write would have blocked",
          deviceId_);
    }
  }

  void makeDeviceRewriteIfWritePidMatches(std::uint32_t pid) {
    if (!box_.offer(box_.rewritesIfMatching, pid)) {
      base::LogError(
          "Could not make device rewrite (if matching) for device %d in GlimSync executor because channel write would "
          "have blocked",
          deviceId_);
    }
  }

  void redeployConfigAndInvalidateBuffer(bool isRemoval) {
    if (!box_.offer(box_.redeploys, redeployInvalidateData{isRemoval})) {
      base::LogError("Could not redeploy config and invalidate buffer for device %d because channel write would have "
                     "blocked",
                     deviceId_);
    }
  }

  // Ends the task and waits for it, then releases the lock-out and redeploys on the caller's
  // task. Returns also when the task has already ended (or never started).
  void shutdown() {
    requestClose();
    task_.Join();
    unlockDeviceInSequencer();
    (void)redeployConfig();
  }

 private:
  // The task's requests, all under one plain lock: a sender queues without waiting and wakes
  // the task only after it has let go of the lock, so the woken task never parks again on a
  // lock its sender still holds. Each queue holds kQueueCapacity requests; a full one refuses.
  // The task parks on `word` (one system call per sleep and per wake), and a sender wakes it
  // only when it is parked.
  struct mailbox {
    std::mutex mu;
    std::atomic<std::uint32_t> word{0};  // changed under mu when a parked task is woken
    bool parked = false;                 // guarded by mu
    bool close = false;  // guarded by mu
    std::vector<physicalDeviceInfo> infos;                 // guarded by mu
    std::vector<DeviceIdAndWriteBuffer> frames;            // guarded by mu
    std::vector<int> rewrites;                             // guarded by mu
    std::vector<std::uint32_t> rewritesIfMatching;         // guarded by mu
    std::vector<redeployInvalidateData> redeploys;         // guarded by mu

    template <class T>
    bool offer(std::vector<T>& queue, T item) {
      bool wake = false;
      {
        std::lock_guard lock(mu);
        if (queue.size() >= kQueueCapacity) return false;
        queue.push_back(std::move(item));
        wake = unparkLocked();
      }
      if (wake) base::futex::WakeAll(word);
      return true;
    }
    // mu held: whether the task is parked; if so, it is marked woken and must be woken.
    bool unparkLocked() {
      if (!parked) return false;
      parked = false;
      word.fetch_add(1, std::memory_order_release);
      return true;
    }
    // Parks until a request is there.
    void waitLocked(std::unique_lock<std::mutex>& lock) {
      while (!anyLocked()) {
        parked = true;
        const std::uint32_t seen = word.load(std::memory_order_acquire);
        lock.unlock();
        base::futex::Wait(word, seen, std::chrono::steady_clock::time_point::max());
        lock.lock();
      }
      parked = false;
    }
    // mu held.
    bool anyLocked() const {
      return close || !infos.empty() || !frames.empty() || !rewrites.empty() || !rewritesIfMatching.empty() ||
             !redeploys.empty();
    }
  };

  // What one turn took from the mailbox; its storage is kept from turn to turn.
  struct taken {
    std::vector<physicalDeviceInfo> infos;
    std::vector<DeviceIdAndWriteBuffer> frames;
    std::vector<int> rewrites;
    std::vector<std::uint32_t> rewritesIfMatching;
    std::vector<redeployInvalidateData> redeploys;
    void clear() {
      infos.clear();
      frames.clear();
      rewrites.clear();
      rewritesIfMatching.clear();
      redeploys.clear();
    }
  };

  void requestClose() {
    bool wake = false;
    {
      std::lock_guard lock(box_.mu);
      box_.close = true;
      wake = box_.unparkLocked();
    }
    if (wake) base::futex::WakeAll(box_.word);
  }

  void loop() {
    for (;;) {
      held_.reset();
      // Wait for the first request, then take whatever else is ready.
      if (!waitForRequest() || !drain()) {
        base::LogDebug("Closing executor loop for device with writePid %x", info_.writePid);
        return;
      }
      if (held_) writeBuffers(*held_);
    }
  }

  // Parks until a request comes; false for the close request.
  bool waitForRequest() {
    std::unique_lock lock(box_.mu);
    box_.waitLocked(lock);
    return !box_.close;
  }

  // Takes what every queue holds, without waiting, until none holds anything; false for the
  // close request. The order among requests that wait together is free; within one turn they
  // are handled in the order below.
  bool drain() {
    for (;;) {
      taken_.clear();
      {
        std::lock_guard lock(box_.mu);
        if (box_.close) return false;
        if (!box_.anyLocked()) return true;
        std::swap(taken_.infos, box_.infos);
        std::swap(taken_.frames, box_.frames);
        std::swap(taken_.rewrites, box_.rewrites);
        std::swap(taken_.rewritesIfMatching, box_.rewritesIfMatching);
        std::swap(taken_.redeploys, box_.redeploys);
      }
      for (auto& info : taken_.infos) takeInfo(std::move(info));
      for (auto& entry : taken_.frames) takeFrame(std::move(entry));
      if (!taken_.rewrites.empty()) needsInit_ = true;
      for (std::uint32_t pid : taken_.rewritesIfMatching) takeRewriteIfMatches(pid);
      for (const auto& d : taken_.redeploys) redeployAndInvalidate(d);
    }
  }

  void takeInfo(physicalDeviceInfo info) {
    info_ = std::move(info);
    needsInit_ = true;
  }

  // Only the newest frame of this device counts.
  void takeFrame(DeviceIdAndWriteBuffer entry) {
    if (entry.DeviceId != deviceId_) return;
    if (held_) counts_.replaced += 1;
    held_ = std::move(entry);
    counts_.taken += 1;
  }

  void takeRewriteIfMatches(std::uint32_t pid) {
    if (pid == info_.writePid) needsInit_ = true;
  }

  void redeployAndInvalidate(redeployInvalidateData d) {
    if (d.isRemoval) {
      unlockDeviceInSequencer();
      needsInit_ = true;
    }
    (void)redeployConfig();
    {
      std::lock_guard lock(box_.mu);
      counts_.invalidated += box_.frames.size();
      box_.frames.clear();
    }
    if (held_) counts_.invalidated += 1;
    held_.reset();
    counts_.redeployments += 1;
  }

  void writeBuffers(const DeviceIdAndWriteBuffer& frame) {
    const TimePoint t = clock_.Now();
    // Frames that come faster than the step are dropped, not kept for later.
    if (!(t > nextWriteTime_)) {
      counts_.early += 1;
      return;
    }
    main_.pauseRLock();
    struct Unlock {
      mainExecutor& m;
      ~Unlock() { m.pauseRUnlock(); }
    } unlock{main_};
    if (main_.deviceIsPaused(deviceId_)) {
      counts_.paused += 1;
      return;
    }
    needsRedeploy_ = true;
    std::optional<base::Error> failure;
    try {
      if (needsInit_) {
        if (auto st = lockoutDeviceInSequencer(); !st) {
          base::LogDebug("Error locking out sequencer device %d: %s", deviceId_, st.error());
          counts_.lockoutFailed += 1;
          return;
        }
        writeAll(info_.initBuffers);
        needsInit_ = false;
      }
      writeAll(frame.WriteBuffers);
      nextWriteTime_ = SaturatingAdd(t, info_.delay);
      consecutiveWriteErrors_ = 0;
      counts_.written += 1;
      return;
    } catch (const writeFailure& f) {
      failure = f.err;
    } catch (...) {
      failure = base::Error(base::DescribeException(std::current_exception()));
    }
    consecutiveWriteErrors_ += 1;
    if (t > nextDeviceErrorLogTime_) {
      base::LogError("Recovered panic during device_executor.writeBuffers: %v", *failure);
      nextDeviceErrorLogTime_ = SaturatingAdd(t, kWriteErrorLogInterval);
    }
    nextWriteTime_ = SaturatingAdd(t, BackOff(consecutiveWriteErrors_, info_.delay));
    counts_.failed += 1;
  }

  // Every buffer in order to the write pid; the first failure is raised.
  void writeAll(const MultiWriteBufferWithProtocol& buffers) {
    for (const auto& b : buffers.WriteBuffers) {
      // The driver refuses empty packets; an empty buffer is this device's write failure.
      if (!b.Buffer.Bytes || b.Buffer.Bytes->empty()) {
        throw writeFailure{base::Errorf("empty write buffer for device %d", deviceId_)};
      }
      base::Status st;
      if (buffers.MixesReadAndWriteChunks) {
        auto r = device::support::RawSendCommandToDevice(info_.writePid, b.Protocol, *b.Buffer.Bytes, buffers.NoPreempt);
        if (!r) st = std::unexpected(r.error());
      } else {
        st = device::support::RawWriteToDevice(info_.writePid, b.Protocol, *b.Buffer.Bytes, buffers.NoPreempt);
      }
      if (!st) throw writeFailure{st.error()};
    }
  }

  base::Status lockoutDeviceInSequencer() {
    auto sequencer = device::support::Sequencer();
    if (!sequencer) return base::Fail("Sequencer instance not yet initialized");
    auto record = services_.records->Find(deviceId_);
    if (!record) return base::Fail(base::Error::WithCause(base::Sprintf("Error finding device %d", deviceId_), record.error()));
    if (isSequencerCoexistenceAllowed_) return {};
    for (std::uint32_t h : record->CurrentDeviceHandles) {
      if (std::int32_t code = sequencer->LockoutDeviceForGlimSyncV2(h); code != 0) {
        return base::Fail(base::Errorf("Error code locking out sequencer sequence for device %d (handle %d): %d",
                                       deviceId_, h, code));
      }
      lockedOutHandles_.push_back(h);
    }
    return {};
  }

  void unlockDeviceInSequencer() {
    if (lockedOutHandles_.empty()) return;
    auto sequencer = device::support::Sequencer();
    std::vector<std::uint32_t> failed;
    for (std::uint32_t h : lockedOutHandles_) {
      std::int32_t code = sequencer ? sequencer->UnlockDeviceForGlimSyncV2(h) : -1;
      if (code != 0) {
        base::LogError("Error code unlocking sequencer sequence for device %d (handle %d): %d", deviceId_, h, code);
        failed.push_back(h);
      }
    }
    lockedOutHandles_ = std::move(failed);
  }

  base::Status redeployConfig() {
    base::LogDebug("redeployConfig() for device %d.  early return? %t", deviceId_, !needsRedeploy_);
    if (!needsRedeploy_) return {};
    auto user = services_.user->GetCurrentUserId();
    if (!user) {
      return base::Fail(base::Errorf("Error getting current user while redeploying configs in GlimSync V2: %s",
                                     user.error()));
    }
    base::Status st;
    if (services_.configs->AllowDeployingConfig(info_.writePid, deviceId_, *user)) {
      st = services_.configs->ForceDeployLastDeployedConfiguration(deviceId_, *user, false, "glim");
    }
    if (st && info_.writePid != 0) {
      auto [value, err] = services_.handler->EvalDeviceFunction(info_.writePid, "glim-sync-post-redeploy");
      if (err) st = std::unexpected(*err);
    }
    if (!st) {
      base::LogError("Error force deploying to device from Glim Sync V2: %s", st.error());
      return st;
    }
    needsRedeploy_ = false;
    return {};
  }

  mainExecutor& main_;
  const Services& services_;
  Clock& clock_;
  const std::int64_t deviceId_;
  const bool isSequencerCoexistenceAllowed_;
  std::atomic<bool> loopStarted_{false};
  base::Task task_;

  // Owned by the task; read by shutdown only after the task has ended.
  physicalDeviceInfo info_;
  bool needsInit_ = true;
  bool needsRedeploy_ = false;
  TimePoint nextWriteTime_;
  std::vector<std::uint32_t> lockedOutHandles_;
  std::int64_t consecutiveWriteErrors_ = 0;
  TimePoint nextDeviceErrorLogTime_;
  std::optional<DeviceIdAndWriteBuffer> held_;

  mailbox box_;
  taken taken_;  // the task's
  struct counters {
    std::atomic<std::uint64_t> queueFull{0}, taken{0}, replaced{0}, invalidated{0}, early{0}, paused{0},
        lockoutFailed{0}, failed{0}, written{0}, redeployments{0};
  } counts_;

};

class realGlimSyncV2Executor final : public Executor, public mainExecutor {
 public:
  explicit realGlimSyncV2Executor(Services services)
      : services_(std::move(services)),
        clock_(services_.clock ? *services_.clock : base::SystemClock()),
        decoderErrorNextRequestTime_(clock_.Now()) {
    if (!services_.handler) services_.handler = device::DeviceHandlerInstance();
  }

  ~realGlimSyncV2Executor() override { Shutdown(); }

  base::Status ConnectDevice(const module_ipc::DeviceConnectionData& data) override {
    const auto& glim = data.GlimSyncData;
    if (data.DeviceId <= 0 || !glim.HasGlimSyncData) return {};
    if (services_.config && services_.config->GlimSyncV2OnlyAllowsWhitelistedDevices() && !glim.Whitelisted) {
      base::LogDebug("Device %d not whitelisted for GlimSync V2, ignoring...", data.DeviceId);
      return {};
    }
    auto record = services_.records->Find(data.DeviceId);
    if (!record) return std::unexpected(record.error());
    if (record->ConnectedProductId == 0) return {};
    auto [value, err] =
        services_.handler->EvalDeviceFunction(static_cast<std::uint32_t>(record->ConnectedProductId), "get-pid-for-device-write");
    if (err) return std::unexpected(*err);
    if (!value) return base::Fail("Error in glimsync executor.ConnectDevice: Empty PID returned from get-pid-for-device-write");
    if (!value->is_number_integer() || (value->is_number_unsigned() && value->get<std::uint64_t>() > INT64_MAX)) {
      return base::Fail(base::Errorf("Error in glimsync executor.ConnectDevice: Could not convert returned PID data to int:%T %#v",
                                     *value, *value));
    }
    const auto writePid = static_cast<std::uint32_t>(value->get<std::int64_t>());
    physicalDeviceInfo info{writePid, std::chrono::milliseconds(glim.StepMs), glim.CustomInitWriteBuffers};

    std::unique_lock lock(mapMu_);
    if (auto it = deviceExecMap_.find(data.DeviceId); it != deviceExecMap_.end()) {
      auto exec = it->second;
      lock.unlock();
      base::LogDebug("Existing device, sending new write PID %d, step time %d, and init buffers", writePid, glim.StepMs);
      exec->sendPhysicalDeviceInfo(std::move(info));
      return {};
    }
    base::LogDebug("New device (ID %d), instantiating executor", data.DeviceId);
    auto exec = std::make_shared<realDeviceExecutor>(static_cast<mainExecutor&>(*this), services_, clock_, data.DeviceId, glim.CanCoexistWithSequencer);
    deviceExecMap_[data.DeviceId] = exec;
    lock.unlock();
    exec->startLoop(std::move(info));
    return {};
  }

  void DisconnectDevice(const module_ipc::DeviceDisconnectionData& data) override {
    if (!data.FullyDisconnected) return;
    std::shared_ptr<realDeviceExecutor> exec;
    {
      std::unique_lock lock(mapMu_);
      auto it = deviceExecMap_.find(data.DeviceId);
      if (it == deviceExecMap_.end()) return;
      exec = std::move(it->second);
      deviceExecMap_.erase(it);
    }
    exec->shutdown();
  }

  void DecodeAndProcessBuffers(std::span<const std::uint8_t> body) override {
    // Lock order: decoder lock, then the map lock (shared).
    std::lock_guard decoding(decoderMu_);
    batch_.Buffers.clear();
    if (auto st = decoder_.Decode(body, batch_); st) {
      decoderErrors_ = 0;
    } else {
      base::LogDebug("Error decoding incoming GlimSync buffers: %s", st.error());
      decoderErrors_ += 1;
      const TimePoint now = clock_.Now();
      if (decoderErrors_ >= kEncoderResetAfterErrors && decoderErrorNextRequestTime_ < now) {
        base::LogError("%d GlimSync buffer decoding errors in a row, requesting encoder reset.  Last error: %s",
                       decoderErrors_, st.error());
        decoderErrorNextRequestTime_ = now + kEncoderResetInterval;
        decoderErrors_ = 0;
        if (services_.requests) services_.requests->RequestEncoderReset();
      }
      // What a failing body filled is not trusted: nothing of it is distributed.
      return;
    }
    std::shared_lock lock(mapMu_);
    for (auto& entry : batch_.Buffers) {
      auto it = deviceExecMap_.find(entry.DeviceId);
      if (it == deviceExecMap_.end()) {
        base::LogDebug("device executor for device %d not found\n", entry.DeviceId);
      } else if (entry.RemoveDevice) {
        it->second->redeployConfigAndInvalidateBuffer(true);
      } else {
        it->second->sendBuffer(std::move(entry));
      }
    }
  }

  std::optional<DeviceFrameCounts> FrameCounts(std::int64_t deviceId) override {
    std::shared_lock lock(mapMu_);
    auto it = deviceExecMap_.find(deviceId);
    if (it == deviceExecMap_.end()) return std::nullopt;
    return it->second->frameCounts();
  }

  void RedeployConfigsAndInvalidateBuffersOnAllDevices() override {
    std::shared_lock lock(mapMu_);
    for (auto& [id, exec] : deviceExecMap_) exec->redeployConfigAndInvalidateBuffer(false);
  }

  void RewriteProductId(std::uint32_t pid) override {
    std::shared_lock lock(mapMu_);
    for (auto& [id, exec] : deviceExecMap_) exec->makeDeviceRewriteIfWritePidMatches(pid);
  }

  void RewriteAllDevices() override {
    std::shared_lock lock(mapMu_);
    for (auto& [id, exec] : deviceExecMap_) exec->makeDeviceRewrite();
  }

  void PauseDeviceId(std::int64_t deviceId) override {
    std::unique_lock lock(pauseMu_);
    pausedDevices_[deviceId] += 1;
  }

  bool UnpauseDeviceId(std::int64_t deviceId) override {
    std::unique_lock lock(pauseMu_);
    auto it = pausedDevices_.find(deviceId);
    if (it == pausedDevices_.end() || it->second == 0) {
      lock.unlock();
      throw base::Errorf("tried to unlock device %v that is not locked", deviceId);
    }
    it->second -= 1;
    return it->second == 0;
  }

  void Pause() override {
    std::unique_lock lock(pauseMu_);
    pausedAllCount_ += 1;
  }

  void Unpause() override {
    std::unique_lock lock(pauseMu_);
    if (pausedAllCount_ > 0) pausedAllCount_ -= 1;
  }

  void Shutdown() override {
    std::unique_lock lock(mapMu_);
    auto execs = std::move(deviceExecMap_);
    deviceExecMap_.clear();
    // The map lock stays held while each executor stops, so no device is added meanwhile.
    for (auto& [id, exec] : execs) exec->shutdown();
  }

 private:
  bool deviceIsPaused(std::int64_t deviceId) override {
    if (pausedAllCount_ > 0) return true;
    auto it = pausedDevices_.find(deviceId);
    return it != pausedDevices_.end() && it->second > 0;
  }
  void pauseRLock() override { pauseMu_.lock_shared(); }
  void pauseRUnlock() override { pauseMu_.unlock_shared(); }

  Services services_;
  Clock& clock_;

  base::RWMutex mapMu_;
  std::map<std::int64_t, std::shared_ptr<realDeviceExecutor>> deviceExecMap_;  // guarded by mapMu_

  base::RWMutex pauseMu_;
  std::map<std::int64_t, std::uint64_t> pausedDevices_;  // guarded by pauseMu_
  std::int64_t pausedAllCount_ = 0;                       // guarded by pauseMu_

  std::mutex decoderMu_;
  framestream::Decoder decoder_;                  // guarded by decoderMu_
  module_ipc::GlimSyncOutputBuffers batch_;       // guarded by decoderMu_; its storage is reused
  std::int64_t decoderErrors_ = 0;                // guarded by decoderMu_
  TimePoint decoderErrorNextRequestTime_;         // guarded by decoderMu_
};

}  // namespace

std::shared_ptr<Executor> NewService(Services services) {
  return std::make_shared<realGlimSyncV2Executor>(std::move(services));
}

}  // namespace core::utils::glimsync_executor

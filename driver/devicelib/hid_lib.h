// The HID transport of the device library: one record (HIDInfo) per interface and usage pair of
// every attached HID device, numeric handles, connection and removal reports to registered
// callbacks, lazy open, per-record pacing and read time-outs, report-type dispatch, and the
// command-interface manager that forwards input reports of the maker's command interfaces.
// The system's HID stack is reached through a platform::hid::Backend chosen once at start.
//
// Threads: the back end's thread (matched/removed, which only queue), the connection-event thread
// (adds and removes records, calls connection callbacks), the command-interface thread (calls the
// type-4 callback), the thread registering a connection callback (the replay), the back end's
// reader threads (copy input into a record's buffer) and the callers' threads (report operations).
//
// Lock order: baseMutex_ (callback lists, held while connection callbacks run) -> list mutex ->
// a record's I/O mutex -> its input mutex. pendingMutex_ and the command-interface locks are
// taken alone. No lock is held across a back-end listener call into this layer.
//
// Lifetime: records are shared; a report operation keeps its record alive, so a removal closes
// the record at once (waiters return) but frees it only when the last operation has ended.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "driver/devicelib/kvedevice.h"
#include "driver/kext/driver_host.h"
#include "platform/hid/backend.h"

#ifndef KVE_MAKER_VENDOR_ID
#define KVE_MAKER_VENDOR_ID 0x4B56
#endif

namespace devicelib {

// The maker's USB vendor id (a build setting).
inline constexpr uint32_t kMakerVendorId = KVE_MAKER_VENDOR_ID;

// Report-type selector of every report operation.
enum HID_REPORT_TYPE : uint32_t {
  HRT_HIDIO = 0,
  HRT_HIDFEATURE = 1,
  HRT_HIDIONOW = 2,
  HRT_HIDREADONLY = 3,
  HRT_HIDFEATUREREADONLY = 4,
  HRT_HIDIONOFAIL = 5,
  HRT_HID13 = 6,
  HRT_HIDFEATURE_OUT_INPUT_IN = 7,
  HRT_HIDFEATURE_OUT_FEATURE_IN = 8,
  HRT_HIDOUTPUT_FEATURE_IN = 9,
};

// Per-record configuration, 12 bytes as the HID command carries it.
struct DeviceConfig {
  uint32_t minCmdGapMs = 1;    // least time between two commands, from the end of the previous one
  uint32_t reserved = 0;       // kept, not used by the HID layer
  uint32_t readTimeoutMs = 500;
};
static_assert(sizeof(DeviceConfig) == 12);

// A binary semaphore: notify sets the count to 1 (twice is once), wait takes it.
class semaphore {
 public:
  void notify();
  void wait();
  // True when it timed out (count still 0 at the deadline); 0 ms only tests the count.
  bool wait_for(uint32_t ms);

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int count_ = 0;
};

// Calls a library callback; an exception it throws is logged and goes no further.
void CallSafely(DeviceLibCallback fn, DeviceInfo* info, void* data);

// Copies of DeviceInfo records, as the library hands them out. Freed with FreeDeviceInfoList.
DeviceInfo* CloneDeviceInfo(const DeviceInfo& info);
void FreeDeviceInfoList(DeviceInfo* list);
// Fills a DeviceInfo for usage pair `pair` of an interface (zeroed first).
void FillDeviceInfo(DeviceInfo& info, const platform::hid::DeviceProperties& props, size_t pair, uint32_t handle);

class HIDInfo {
 public:
  HIDInfo(std::shared_ptr<platform::hid::Backend> backend, platform::hid::DeviceId id,
          const platform::hid::DeviceProperties& props, size_t pair, uint32_t handle);
  ~HIDInfo();
  HIDInfo(const HIDInfo&) = delete;
  HIDInfo& operator=(const HIDInfo&) = delete;

  const DeviceInfo& Info() const { return info_; }
  const platform::hid::DeviceProperties& Properties() const { return props_; }
  platform::hid::DeviceId BackendId() const { return id_; }
  uint64_t LocationId() const { return props_.locationId; }
  bool IsOpen() const { return opened_.load(); }
  bool IsClosing() const { return closing_.load(); }

  uint32_t GetFeatureReport(uint8_t* data, uint32_t len);
  uint32_t GetInputReportNow(uint8_t* data, uint32_t len);
  uint32_t GetInputReport(uint8_t* data, uint32_t len);  // waits, no pacing
  uint32_t SetFeatureReport(const uint8_t* data, uint32_t len);
  uint32_t SetOutputReport(const uint8_t* data, uint32_t len);
  uint32_t AtomicSetGetIOReport(uint32_t type, uint8_t* data, uint32_t len);

  uint32_t SetConfig(const DeviceConfig* config);
  DeviceConfig Config() const;
  // Marks the record closing, wakes waiters, then closes the device once no operation runs.
  void Close();

 private:
  uint32_t OpenLocked();
  void HIDThrottleWait();
  void UpdateCmdTimestamp();
  uint32_t SetReportLocked(platform::hid::ReportType type, const uint8_t* data, uint32_t len);
  uint32_t GetReportLocked(platform::hid::ReportType type, uint8_t* data, uint32_t len);
  uint32_t GetInputReportHelper(uint8_t* dst, uint32_t len, uint32_t timeoutMs);
  // One paced command: under ioMutex_, opens the device when needed, keeps the gap since the
  // previous command, runs `op` (which gives the result code) and stamps the command time.
  template <class Op>
  uint32_t PacedCommand(Op&& op);
  void FlushReadBuffer();
  void OnInput(std::span<const uint8_t> report);

  const std::shared_ptr<platform::hid::Backend> backend_;
  const platform::hid::DeviceId id_;
  const platform::hid::DeviceProperties props_;
  DeviceInfo info_;

  std::atomic<uint32_t> minCmdGapMs_{1};
  std::atomic<uint32_t> reserved_{0};
  std::atomic<uint32_t> readTimeoutMs_{500};

  std::mutex ioMutex_;  // serialises every report operation on the record
  std::unique_ptr<platform::hid::OpenDevice> device_;  // guarded by ioMutex_
  std::chrono::nanoseconds lastCmd_{0};                 // guarded by ioMutex_
  std::atomic<bool> opened_{false};
  std::atomic<bool> closing_{false};

  std::mutex inputMutex_;           // guards inputBuffer_
  std::vector<uint8_t> inputBuffer_;  // one report of the largest input size; empty when that is 0
  semaphore reportArrived_;
};

// The record list: appended at the tail, walked under its mutex only for the walk itself.
class HIDInfoList {
 public:
  void Append(std::shared_ptr<HIDInfo> rec);
  bool Remove(const std::shared_ptr<HIDInfo>& rec);
  std::shared_ptr<HIDInfo> GetDeviceByHandle(uint32_t handle) const;
  std::shared_ptr<HIDInfo> GetDeviceByLocationID(uint64_t locationId) const;
  std::vector<std::shared_ptr<HIDInfo>> ByBackendId(platform::hid::DeviceId id) const;
  std::vector<std::shared_ptr<HIDInfo>> TakeAll();
  DeviceInfo* GetDevices() const;  // copies in list order; null when empty

 private:
  mutable std::mutex m_;
  std::vector<std::shared_ptr<HIDInfo>> records_;
};

class HIDLibBase {
 public:
  virtual uint32_t Initialize() = 0;
  virtual uint32_t Read(uint32_t handle, uint32_t type, uint8_t* data, uint32_t len) = 0;
  virtual uint32_t Read(uint32_t handle, uint32_t type, uint8_t* data, uint32_t len, uint32_t retries);
  virtual uint32_t Write(uint32_t handle, uint32_t type, uint8_t* data, uint32_t len) = 0;
  virtual uint32_t Write(uint32_t handle, uint32_t type, uint8_t* data, uint32_t len, uint32_t retries);
  virtual uint32_t AtomicWriteRead(uint32_t handle, uint32_t type, uint8_t* data, uint32_t len) = 0;
  virtual uint32_t AtomicWriteRead(uint32_t handle, uint32_t type, uint8_t* data, uint32_t len, uint32_t retries);
  virtual uint32_t ConfigureDevice(uint32_t handle, const DeviceConfig* config) = 0;
  virtual uint32_t RestartDevice(uint32_t handle) = 0;
  virtual DeviceInfo* GetDevices() = 0;
  virtual void FreeDevices(DeviceInfo* list) = 0;
  virtual ~HIDLibBase() = default;
  virtual void RegisterConnectionCallback(DeviceLibCallback fn);
  virtual void UnregisterConnectionCallback(DeviceLibCallback fn);
  virtual void SetCmdInterfaceCallback(DeviceLibCallback fn);
  virtual void SetCmdInterfaceCallbackActive(bool active);
  virtual void RegisterAllListenedCallback(DeviceLibCallback fn);
  virtual void UnregisterAllListenedCallback(DeviceLibCallback fn);
  virtual bool FindDeviceHandle(uint16_t vendorId, uint16_t productId, uint32_t usage, uint16_t usagePage,
                                uint32_t* handle);
  virtual std::optional<uint32_t> FindDeviceHandle(uint16_t vendorId, uint16_t productId, uint32_t usage,
                                                   uint16_t usagePage);
  virtual bool IsDeviceConnected(uint32_t productId);
  virtual void NotifyConnectionListeners(DeviceInfo* info, bool connected);
  virtual void NotifyCmdInterfaceListener(DeviceInfo* info, CommandInterfaceEvent* event);
  virtual void NotifyConnectionListenerAboutAllDevices(DeviceLibCallback fn);

 protected:
  // Recursive so that a callback that (against the contract) changes callbacks does not hang.
  std::recursive_mutex baseMutex_;
  std::vector<DeviceLibCallback> connectionCallbacks_;
  std::vector<DeviceLibCallback> allListenedCallbacks_;
  DeviceLibCallback cmdInterfaceCallback_ = nullptr;
};

class HIDLib final : public HIDLibBase, private platform::hid::Listener {
 public:
  using BackendFactory = std::function<base::Result<std::shared_ptr<platform::hid::Backend>>()>;

  explicit HIDLib(BackendFactory factory);
  ~HIDLib() override;

  // The process's HID layer over the back end the environment names; created on first use.
  static HIDLib* Instance();
  static void Shutdown();

  uint32_t Initialize() override;
  using HIDLibBase::AtomicWriteRead;
  using HIDLibBase::Read;
  using HIDLibBase::Write;
  uint32_t Read(uint32_t handle, uint32_t type, uint8_t* data, uint32_t len) override;
  uint32_t Write(uint32_t handle, uint32_t type, uint8_t* data, uint32_t len) override;
  uint32_t AtomicWriteRead(uint32_t handle, uint32_t type, uint8_t* data, uint32_t len) override;
  uint32_t ConfigureDevice(uint32_t handle, const DeviceConfig* config) override;
  uint32_t RestartDevice(uint32_t handle) override;
  DeviceInfo* GetDevices() override;
  void FreeDevices(DeviceInfo* list) override;
  void SetCmdInterfaceCallback(DeviceLibCallback fn) override;

  // A new copy of one record's DeviceInfo, or null; freed with FreeDeviceInfoList.
  DeviceInfo* GetDeviceInfo(uint32_t handle);
  std::shared_ptr<HIDInfo> GetDeviceByHandle(uint32_t handle) const { return list_.GetDeviceByHandle(handle); }
  // Waits until every change the back end reported so far has been processed (tests, start).
  void WaitIdle();
  // The started back end's name ("sim", "hidraw"); empty before Initialize or after a failed start.
  std::string BackendName();

 private:
  struct Pending {
    std::shared_ptr<HIDInfo> rec;  // null for a removal that found no record
    bool added;
    platform::hid::DeviceId id;
  };
  struct CmdReport {
    uint64_t locationId;
    uint8_t reportId;
    std::vector<uint8_t> report;
  };

  void DeviceMatched(platform::hid::DeviceId id, const platform::hid::DeviceProperties& props) override;
  void DeviceRemoved(platform::hid::DeviceId id) override;
  void Signal();
  void ConnectionLoop(std::stop_token stop);
  void ProcessPending();
  void StopCmdInterface();
  void OpenCmdMonitor(platform::hid::DeviceId id, const platform::hid::DeviceProperties& props);
  void CmdLoop(std::stop_token stop);
  static bool IsCommandInterface(const platform::hid::DeviceProperties& props);

  BackendFactory factory_;
  std::mutex initMutex_;  // Initialize and Shutdown
  std::shared_ptr<platform::hid::Backend> backend_;
  // The drivers of the simulated interfaces; set before the back end starts, gone after it stops.
  std::unique_ptr<driver::kext::DriverHost> driverHost_;
  bool started_ = false;

  HIDInfoList list_;

  std::mutex pendingMutex_;
  std::vector<Pending> pending_;
  uint64_t requested_ = 0;  // guarded by pendingMutex_
  uint64_t processed_ = 0;  // guarded by pendingMutex_
  std::condition_variable pendingCv_;
  std::condition_variable idleCv_;
  std::jthread connectionThread_;

  // Command-interface manager. cmdMutex_ guards the attached-interface table, the monitors and
  // the running flag; cmdQueueMutex_ the report queue (a leaf: the input functions take only it).
  std::mutex cmdMutex_;
  bool cmdRunning_ = false;
  std::map<platform::hid::DeviceId, platform::hid::DeviceProperties> present_;
  std::map<platform::hid::DeviceId, std::unique_ptr<platform::hid::OpenDevice>> monitors_;
  std::mutex cmdQueueMutex_;
  std::condition_variable cmdQueueCv_;
  std::deque<CmdReport> cmdQueue_;
  std::jthread cmdThread_;
};

}  // namespace devicelib

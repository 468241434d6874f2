// RealDriver: calls into libKVEdevice, the callback entries, the tracking of the initial
// connections and the debounced audio-endpoint refresh.
#include "core/device/driver/real_driver.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <stop_token>

#include "core/device/driver/glue.h"
#include "driver/devicelib/kvedevice.h"
#include "lib/base/channel.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/base/sync.h"
#include "lib/base/task.h"
#include "lib/base/utf8.h"
#include "parenth/debug_hooks.h"
#include "shared/panicprotection/panicprotection.h"
#include "shared/serializer/serializer.h"

#ifndef KVE_MAKER_VENDOR_ID
#define KVE_MAKER_VENDOR_ID 0x4B56
#endif

namespace core::device::driver {

namespace {

constexpr std::uint32_t kUnlistedBindingProductId = 0x1600;
constexpr std::size_t kRefreshQueueCapacity = 64;
constexpr auto kRefreshDelay = std::chrono::seconds(1);

bool DebugTrace() { return parenth::Debugger().DebugLogging(); }

// Counts the initial connections whose completion signal has not fired; waits end early when
// their stop token is requested.
class PendingConnections {
 public:
  void Add() {
    std::lock_guard g(mu_);
    ++count_;
  }
  void Done() {
    std::lock_guard g(mu_);
    if (--count_ == 0) zero_.notify_all();
  }
  bool WaitZero(std::stop_token stop) {
    std::unique_lock g(mu_);
    return zero_.wait(g, stop, [this] { return count_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable_any zero_;
  std::int64_t count_ = 0;
};

using RefreshJob = std::function<void()>;

struct Bridge {
  // The listener, read on every callback (SetEventListener(none) makes later callbacks skip).
  std::mutex listenerMu;
  std::shared_ptr<EventListener> listener;

  std::function<void()> allDevicesReady;  // written once, before listening starts
  std::atomic<bool> allDevicesListened{false};
  PendingConnections pending;
  std::mutex trackingMu;
  base::Task tracking;  // guarded by trackingMu

  std::mutex connectionMu;  // one connection or removal handed over at a time

  base::RWMutex cacheMu;
  std::vector<MultimediaDeviceInfo> render, capture;  // guarded by cacheMu
  std::size_t previousRender = 0, previousCapture = 0;  // guarded by cacheMu

  std::vector<std::function<void()>> refreshCallbacks;  // written before initialisation only
  std::atomic<bool> initialised{false};

  std::mutex postMu;  // posting to the refresh queue; also guards worker and debouncer
  std::shared_ptr<base::Channel<RefreshJob>> queue;
  std::atomic<bool> workerStarted{false};
  base::Task worker;
  std::unique_ptr<base::Debouncer> debouncer;
  base::Clock* clock = &base::SystemClock();

  std::mutex neighboursMu;
  std::shared_ptr<DeviceLibRetPusherI> pusher;
  std::shared_ptr<const core::config::ConfigI> config;
};

Bridge& B() {
  static Bridge* bridge = new Bridge();  // outlives every library thread at exit
  return *bridge;
}

std::shared_ptr<EventListener> Listener() {
  Bridge& b = B();
  std::lock_guard g(b.listenerMu);
  return b.listener;
}

bool ConfigDebugLogging() {
  Bridge& b = B();
  std::lock_guard g(b.neighboursMu);
  return b.config && b.config->DebugLoggingEnabled();
}

std::string Bytes(const std::vector<std::uint8_t>& data) {
  std::string out = "[";
  for (std::uint8_t byte : data) out += base::Sprintf("0x%x ", byte);
  out += "]\n";
  return out;
}

std::string DumpHead(std::string_view op, std::uint32_t handle, std::uint32_t libraryType) {
  return base::Sprintf("------------------------\nRealDriver::%s\n  - handle:  0x%x\n  - command: 0x%x\n", op, handle,
                       libraryType);
}

// The worker: runs posted jobs until the queue is closed and drained.
void StartWorkerLocked(Bridge& b) {
  auto queue = b.queue;
  b.workerStarted = true;
  b.worker = base::StartTask("Multimedia Device Refresh Worker", [queue] {
    while (auto job = queue->Receive()) (*job)();
  });
}

// What the worker runs for one refresh.
void RunRefresh() {
  Bridge& b = B();
  TheRealDriver()->FetchMultimediaDevicesFromDeviceLib();
  if (ConfigDebugLogging()) {
    CachedMultimediaDevices cache = TheRealDriver()->GetCachedMultimediaDevices();
    base::LogInfo("MULTIMEDIA DEVICES CHANGED:");
    base::LogInfo("  render:");
    for (const auto& d : cache.RenderDevices) base::LogInfo("    %+v", d);
    base::LogInfo("  capture:");
    for (const auto& d : cache.CaptureDevices) base::LogInfo("    %+v", d);
  }
  for (const auto& cb : b.refreshCallbacks) cb();
  if (auto l = Listener()) {
    if (DebugTrace()) base::LogDebug("DEVICE REFRESH CALLBACK\n");
    l->OnMultimediaDeviceRefresh();
  }
}

// The debounced job: posts one refresh and waits until the worker has run it. A closed queue
// (shutdown) ends it at once.
void PostRefresh() {
  Bridge& b = B();
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ran = done->get_future();
  std::shared_ptr<base::Channel<RefreshJob>> queue;
  {
    std::lock_guard g(b.postMu);
    if (!b.queue) return;
    if (!b.workerStarted) {
      base::LogInfo("Retrying startMultimediaDeviceRefreshCallbackWorker...");
      StartWorkerLocked(b);
    }
    queue = b.queue;
  }
  auto job = [done] {
    panicprotection::CallWithPanicProtection(RunRefresh, "Multimedia Device Refresh Callback", false);
    done->set_value();
  };
  if (!queue->Send(job)) return;
  ran.wait();
}

}  // namespace

// ---- neighbours ----

void SetDeviceLibRetPusher(std::shared_ptr<DeviceLibRetPusherI> pusher) {
  std::lock_guard g(B().neighboursMu);
  B().pusher = std::move(pusher);
}

void SetDriverConfig(std::shared_ptr<const core::config::ConfigI> config) {
  std::lock_guard g(B().neighboursMu);
  B().config = std::move(config);
}

void SetRefreshClockForTesting(base::Clock* clock) {
  std::lock_guard g(B().postMu);
  B().clock = clock ? clock : &base::SystemClock();
}

std::shared_ptr<RealDriver> TheRealDriver() {
  static const std::shared_ptr<RealDriver> driver = std::make_shared<RealDriver>();
  return driver;
}

// ---- conversions ----

std::string DecodeUtf16(const std::uint16_t* units, std::size_t limit) {
  std::string out;
  for (std::size_t i = 0; i < limit && units[i] != 0; ++i) {
    char32_t u = units[i];
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < limit && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      u = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (u >= 0xD800 && u < 0xE000) {
      u = 0xFFFD;
    }
    base::utf8::AppendRune(out, u);
  }
  return out;
}

DeviceInfo ConvertDeviceInfo(const ::DeviceInfo& in) {
  DeviceInfo out;
  out.ProductName = DecodeUtf16(in.product_name, 128);
  out.DeviceHandle = in.handle;
  out.ProductId = in.pid;
  out.VendorId = in.vid;
  out.InterfaceNumber = in.interfaceNumber;
  out.Usage = in.usage;
  out.UsagePage = in.usagePage;
  out.InputReportSize = in.inputReportSize;
  out.OutputReportSize = in.outputReportSize;
  out.FeatureReportSize = in.featureReportSize;
  out.VersionNumber = in.versionNumber;
  return out;
}

MultimediaDeviceInfo ConvertMMDeviceInfo(const ::MMDeviceInfo& in) {
  MultimediaDeviceInfo out;
  out.Id = DecodeUtf16(in.mm_device_id, 128);
  out.FriendlyName = DecodeUtf16(in.mm_device_friendly_name, 128);
  out.MmType = in.mm_device_type;
  out.IsDefault = in.mm_device_is_default == 1;
  out.IsDefaultCommunication = in.mm_device_is_default_communication == 1;
  out.HardwareId = DecodeUtf16(in.mm_device_hardwareid, 256);
  out.DerivedVidPid = in.mm_device_derived_vidpid;
  return out;
}

void FormatValue(base::FormatState& st, const MultimediaDeviceInfo& d) {
  base::FormatRecord(st, "driver.MultimediaDeviceInfo", "Id", d.Id, "FriendlyName", d.FriendlyName, "MmType", d.MmType,
                     "IsDefault", d.IsDefault, "IsDefaultCommunication", d.IsDefaultCommunication, "HardwareId",
                     d.HardwareId, "DerivedVidPid", d.DerivedVidPid);
}

// ---- the Driver operations ----

std::uint32_t RealDriver::ActivateCommandInterfaceListener() { return driver::ActivateCommandInterfaceListener(); }

std::uint32_t RealDriver::SetCommandInterfaceListener() { return driver::SetCommandInterfaceListener(); }

std::uint32_t RealDriver::Initialize() { return InitDeviceLib(); }

DeviceList RealDriver::GetDevices() {
  ::DeviceInfo* head = nullptr;
  if (std::uint32_t code = DeviceLib_GetDevices(&head); code != 0) return {{}, code};
  DeviceList list;
  list.Devices.reserve(8);
  for (const ::DeviceInfo* d = head; d; d = d->next) list.Devices.push_back(ConvertDeviceInfo(*d));
  list.Code = DeviceLib_FreeDevices(head);
  return list;
}

PacketResult RealDriver::Read(std::uint32_t handle, std::uint32_t libraryType, const std::vector<std::uint8_t>& packet) {
  if (packet.empty()) return {{}, DLEC_INVALIDARG};
  PacketResult r{packet, 0};
  r.Code = DeviceLib_Read(handle, libraryType, r.Data.data(), static_cast<std::uint32_t>(r.Data.size()));
  if (DebugTrace()) base::LogDebug(DumpHead("Read", handle, libraryType) + "  - data:    " + Bytes(r.Data));
  return r;
}

std::uint32_t RealDriver::Write(std::uint32_t handle, std::uint32_t libraryType, const std::vector<std::uint8_t>& packet) {
  if (packet.empty()) return DLEC_INVALIDARG;
  if (DebugTrace()) base::LogDebug(DumpHead("Write", handle, libraryType) + "  - data:    " + Bytes(packet));
  // The library may change the buffer in place (bit 31 of the command ids): it gets a copy, on
  // the stack when it is report-sized (every lighting and settings write).
  constexpr std::size_t kStackPacket = 512;
  if (packet.size() <= kStackPacket) {
    std::array<std::uint8_t, kStackPacket> small;
    std::memcpy(small.data(), packet.data(), packet.size());
    return DeviceLib_Write(handle, libraryType, small.data(), static_cast<std::uint32_t>(packet.size()));
  }
  std::vector<std::uint8_t> buffer = packet;
  return DeviceLib_Write(handle, libraryType, buffer.data(), static_cast<std::uint32_t>(buffer.size()));
}

PacketResult RealDriver::SendCommand(std::uint32_t handle, std::uint32_t libraryType,
                                     const std::vector<std::uint8_t>& packet) {
  if (packet.empty()) return {{}, DLEC_INVALIDARG};
  const bool trace = DebugTrace();
  if (trace) base::LogDebug(DumpHead("SendCommand", handle, libraryType) + "  - outgoing data:    " + Bytes(packet));
  PacketResult r{packet, 0};
  r.Code = DeviceLib_SendCommand(handle, libraryType, r.Data.data(), static_cast<std::uint32_t>(r.Data.size()));
  if (trace) base::LogDebug("\n  - incoming data:    " + Bytes(r.Data));
  return r;
}

std::uint32_t RealDriver::RestoreDriverDefaults() {
  // Command 14 of the KVE command library, without data.
  const auto chunk = serializer::ClearChunkBytes(14);
  return Write(0, DEVICELIB_TYPE_KVE, std::vector<std::uint8_t>(chunk.begin(), chunk.end()));
}

void RealDriver::SetEventListener(std::shared_ptr<EventListener> listener) {
  Bridge& b = B();
  const bool start = listener != nullptr;
  {
    std::lock_guard g(b.listenerMu);
    b.listener = std::move(listener);
  }
  if (start) StartDeviceConnectionListening();
  else StopDeviceConnectionListening();
}

void RealDriver::FetchMultimediaDevicesFromDeviceLib() {
  Bridge& b = B();
  std::unique_lock g(b.cacheMu);
  b.previousRender = b.render.size();
  b.previousCapture = b.capture.size();
  ::MMDeviceInfo* head = nullptr;
  if (std::uint32_t code = DeviceLib_MMDeviceManager_GetDevices(&head); code != 0) {
    base::LogError("DeviceLib_MMDeviceManager_GetDevices failed: 0x%08x", code);
    return;
  }
  std::vector<MultimediaDeviceInfo> render, capture;
  for (const ::MMDeviceInfo* d = head; d; d = d->next) {
    if (d->mm_device_type == 0) render.push_back(ConvertMMDeviceInfo(*d));
    else if (d->mm_device_type == 1) capture.push_back(ConvertMMDeviceInfo(*d));
  }
  b.render = std::move(render);
  b.capture = std::move(capture);
  if (std::uint32_t code = DeviceLib_MMDeviceManager_FreeDevices(head); code != 0) {
    base::LogError("DeviceLib_MMDeviceManager_FreeDevices failed: 0x%08x", code);
  }
}

CachedMultimediaDevices RealDriver::GetCachedMultimediaDevices() {
  Bridge& b = B();
  std::shared_lock g(b.cacheMu);
  return {b.render, b.capture, b.previousRender, b.previousCapture, 0};
}

void RealDriver::RegisterMultimediaDeviceRefreshCallback(std::function<void()> callback) {
  Bridge& b = B();
  if (b.initialised) throw std::logic_error("RegisterMultimediaDeviceRefreshCallback called after initialization");
  b.refreshCallbacks.push_back(std::move(callback));
}

void RealDriver::MultimediaDeviceRefresh() {
  Bridge& b = B();
  base::LogInfo("MULTIMEDIA DEVICES CHANGED: DEBOUNCE");
  std::lock_guard g(b.postMu);
  if (!b.debouncer) b.debouncer = std::make_unique<base::Debouncer>(kRefreshDelay, PostRefresh, *b.clock);
  b.debouncer->Trigger();
}

void RealDriver::InitializeDeviceDriver(std::shared_ptr<EventListener> listener, std::function<void()> allDevicesReady) {
  Bridge& b = B();
  b.allDevicesReady = std::move(allDevicesReady);
  {
    std::lock_guard g(b.postMu);
    b.workerStarted = false;
    b.queue = std::make_shared<base::Channel<RefreshJob>>(kRefreshQueueCapacity);
    StartWorkerLocked(b);
  }
  Initialize();
  SetEventListener(std::move(listener));
  MultimediaDeviceRefresh();
  b.initialised = true;
}

void RealDriver::Shutdown() {
  Bridge& b = B();
  TheRealDriver()->SetEventListener(nullptr);
  std::unique_ptr<base::Debouncer> debouncer;
  base::Task worker;
  {
    std::lock_guard g(b.postMu);
    // A closed queue ends a debounced job that is about to post.
    if (b.queue) b.queue->Close();
    debouncer = std::move(b.debouncer);
    worker = std::move(b.worker);
    b.workerStarted = false;
  }
  if (debouncer) debouncer->Stop();
  worker.Join();
  std::lock_guard g(b.trackingMu);
  b.tracking.RequestStop();
  b.tracking.Join();
}

// ---- callback entries ----

void CoreDeviceConnectionCallback(::DeviceInfo* device, std::uint32_t* status) noexcept {
  if (!device) {
    base::LogError("connection callback without a device: dropped");
    return;
  }
  try {
    Bridge& b = B();
    std::lock_guard g(b.connectionMu);
    const DeviceInfo info = ConvertDeviceInfo(*device);
    const std::uint32_t state = *status;
    base::Task task = panicprotection::CallWithPanicProtectionInNewTask(
        [info, state] {
          Bridge& b = B();
          auto listener = Listener();
          if (!listener) return;
          const std::uint32_t id = (info.VendorId << 16) | info.ProductId;
          if (state == 1) {
            if (DebugTrace()) base::LogDebug("connected %s (%d)\n", info.ProductName, id);
            std::function<void()> done;
            if (!b.allDevicesListened) {
              b.pending.Add();
              // Fires once however often the listener calls it.
              auto fired = std::make_shared<std::atomic<bool>>(false);
              done = [fired] {
                if (!fired->exchange(true)) B().pending.Done();
              };
            }
            listener->OnDeviceConnected(std::move(done), info);
          } else if (state == 0) {
            if (DebugTrace()) base::LogDebug("disconnected %s\n", info.ProductName);
            listener->OnDeviceDisconnected(info);
          }
        },
        "Device Connection Callback", false);
    task.Join();
  } catch (...) {
    base::LogError("connection callback failed: %s", base::DescribeException(std::current_exception()));
  }
}

void CoreAllDevicesListenedCallback() noexcept {
  Bridge& b = B();
  if (b.allDevicesListened.exchange(true)) return;
  try {
    std::lock_guard g(b.trackingMu);
    b.tracking = panicprotection::CallWithPanicProtectionInNewTask(
        [](std::stop_token stop) {
          Bridge& b = B();
          if (!b.pending.WaitZero(stop)) return;
          if (b.allDevicesReady) b.allDevicesReady();
        },
        "initial device listening tracking", false);
  } catch (...) {
    base::LogError("all-devices-listened callback failed: %s", base::DescribeException(std::current_exception()));
  }
}

void CoreFirmwareFlashCallback(::DeviceInfo* device, DeviceLibFirmwareStatus* status) noexcept {
  if (!device) {
    base::LogError("firmware callback without a device: dropped");
    return;
  }
  try {
    panicprotection::CallWithPanicProtection(
        [&] {
          auto listener = Listener();
          if (!listener) return;
          const DeviceInfo info = ConvertDeviceInfo(*device);
          if (DebugTrace()) {
            switch (status->status) {
              case FW_STARTED: base::LogDebug("Firmware update STARTED"); break;
              case FW_PROGRESS: base::LogDebug("Firmware update PROGRESS: %d%%\r\n", status->value); break;
              case FW_FINISHED: base::LogDebug("Firmware update FINISHED"); break;
              case FW_FAILED: base::LogDebug("Firmware update FAILED: 0x%x\r\n", status->value); break;
              default: break;
            }
          }
          listener->OnFirmwareUpdateEvent(status->status, status->value, info);
        },
        "Firmware Flash Callback", false);
  } catch (...) {
  }
}

void CoreCommandInterfaceEventsCallback(::DeviceInfo* device, CommandInterfaceEvent* event) noexcept {
  if (!device) {
    base::LogError("command-interface callback without a device: dropped");
    return;
  }
  try {
    panicprotection::CallWithPanicProtection(
        [&] {
          auto listener = Listener();
          if (!listener) return;
          std::vector<std::uint8_t> bytes;
          if (event->data) bytes.assign(event->data, event->data + event->length);
          listener->OnCommandInterfaceEvents(bytes, ConvertDeviceInfo(*device));
        },
        "Command Interface Callback", false);
  } catch (...) {
  }
}

void CoreKVECommandBindingCallback(::DeviceInfo* device, std::uint32_t* commandId) noexcept {
  try {
    DeviceInfo info;
    if (device) {
      info = ConvertDeviceInfo(*device);
    } else {
      info.ProductId = kUnlistedBindingProductId;
      info.VendorId = KVE_MAKER_VENDOR_ID;
    }
    const std::uint32_t id = *commandId;
    base::Task task = panicprotection::CallWithPanicProtectionInNewTask(
        [info, id] {
          if (auto listener = Listener()) listener->OnKVECommandBinding(info, id);
        },
        "KVE Command Callback", false);
    task.Join();
  } catch (...) {
    base::LogError("command-binding callback failed: %s", base::DescribeException(std::current_exception()));
  }
}

void CoreMultimediaDeviceRefreshCallback() noexcept {
  try {
    RealDriver::MultimediaDeviceRefresh();
  } catch (...) {
  }
}

void CoreKVERetUint32(std::uint32_t kind, std::uint32_t value) noexcept {
  try {
    panicprotection::CallWithPanicProtection(
        [&] {
          base::LogInfo("DeviceLib returned: %v with data: %v", kind, value);
          std::shared_ptr<DeviceLibRetPusherI> pusher;
          {
            std::lock_guard g(B().neighboursMu);
            pusher = B().pusher;
          }
          if (kind == 4) {
            if (pusher) pusher->PushDeviceLibRet("UPDATEAVNERA", value, "replug-usb");
          } else if (kind == 5) {
            if (pusher) pusher->PushDeviceLibRet("PAIRAVNERA", value, "pair");
          } else {
            base::LogError("DeviceLib returned wrong command: %v with data: %v", kind, value);
          }
        },
        "DeviceLib Return Callback", false);
  } catch (...) {
  }
}

}  // namespace core::device::driver

// The device listener's callbacks and its task list.
#include "core/device/listener/device_listener.h"

#include "core/device/listener/filter.h"
#include "core/device/support/device_connector.h"
#include "core/device/support/functions.h"
#include "core/device/support/sequences.h"
#include "core/device/support/service.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "shared/panicprotection/panicprotection.h"

namespace core::device::listener {

std::uint32_t CombinedProductId(const driver::DeviceInfo& info) { return (info.VendorId << 16) | info.ProductId; }

namespace {

// Gives the signal held in `signal` once; later calls do nothing.
void Signal(const std::shared_ptr<std::function<void()>>& signal, std::mutex& mu) {
  std::function<void()> fn;
  {
    std::lock_guard g(mu);
    fn = std::move(*signal);
    *signal = nullptr;
  }
  if (fn) fn();
}

// One mutex for every connection's signal slot: giving a signal is rare and quick.
std::mutex signalMu;

}  // namespace

DeviceListener::DeviceListener(std::shared_ptr<support::IDeviceConnector> connector,
                               std::shared_ptr<ConnectionFilterI> filter,
                               std::shared_ptr<support::ListenerDeviceSupportService> deviceSupport,
                               std::shared_ptr<CommandBindingChannelType> commandBindings)
    : connector_(std::move(connector)),
      filter_(std::move(filter)),
      deviceSupport_(std::move(deviceSupport)),
      commandBindings_(std::move(commandBindings)) {}

DeviceListener::~DeviceListener() { Shutdown(); }

void DeviceListener::Start(std::string name, std::map<std::string, std::string> flags, std::function<void()> fn) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::list<OwnedTask> done;
  std::lock_guard g(tasksMu_);
  // Finished tasks are joined outside the lock below, when `done` goes.
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->finished->load()) {
      done.splice(done.end(), tasks_, it++);
    } else {
      ++it;
    }
  }
  auto task = panicprotection::CallWithPanicProtectionInNewTaskWithFlags(
      [fn = std::move(fn), finished] {
        struct Mark {
          std::atomic<bool>& f;
          ~Mark() { f.store(true); }
        } mark{*finished};
        fn();
      },
      std::move(name), false, std::move(flags));
  tasks_.push_back({std::move(task), finished});
}

void DeviceListener::Shutdown() {
  for (;;) {
    std::list<OwnedTask> all;
    {
      std::lock_guard g(tasksMu_);
      all.swap(tasks_);
    }
    if (all.empty()) return;
    for (auto& t : all) t.task.Join();
  }
}

void DeviceListener::OnDeviceConnected(std::function<void()> done, const driver::DeviceInfo& given) {
  const driver::DeviceInfo info = given;
  const std::uint32_t pid = CombinedProductId(info);
  auto signal = std::make_shared<std::function<void()>>(std::move(done));
  if (filter_ && filter_->Run(info)) {
    base::LogDebug("Not connecting 0x%x because the device did not pass connection filter", pid);
    Signal(signal, signalMu);
    return;
  }
  try {
    Start(base::Sprintf("DeviceConnection: PID: %v ", pid),
          {{"isDeviceConnectionPanicv2", "true"}, {"device", std::to_string(pid)}},
          [this, signal, info] { Connection(signal, info); });
  } catch (...) {
    // No task could be started: the connection is lost, start-up must not wait for it.
    base::LogError("Error starting the connection task of 0x%x: %s", pid, base::DescribeException(std::current_exception()));
    Signal(signal, signalMu);
  }
}

void DeviceListener::Connection(const std::shared_ptr<std::function<void()>>& signal, const driver::DeviceInfo& info) {
  const std::uint32_t pid = CombinedProductId(info);
  // Until the pre-connect hook owns the signal, this task gives it on its way out, also when the
  // binding fails or panics.
  struct Pending {
    std::shared_ptr<std::function<void()>> signal;
    ~Pending() {
      if (signal) Signal(signal, signalMu);
    }
  } pending{signal};

  auto bound = deviceSupport_->UpdateDeviceHandler(info);
  // Raised here, so that the panic report of this task carries the binding's error (a
  // DeviceInitError among them).
  if (!bound) throw bound.error();
  const auto [valid, connectedPid] = *bound;

  Start(base::Sprintf("DeviceConnection pre-connect hook: valid: %t, connected PID: %d", valid, connectedPid), {},
        [this, signal, valid = valid, connectedPid = connectedPid, pid] {
          struct Give {
            std::shared_ptr<std::function<void()>> signal;
            ~Give() { Signal(signal, signalMu); }
          } give{signal};
          if (valid && connector_) {
            if (auto st = connector_->PreConnect(connectedPid, pid); !st) {
              base::LogError("Error in device connector PreConnect (newPid: %d, pid: %d): %s", connectedPid, pid, st.error());
            }
          }
        });
  pending.signal = nullptr;

  if (!valid || !connector_) return;
  auto ordered = LockProductId(pid);
  // Unbound again meanwhile: the device is gone, its disconnection is handled or comes.
  if (!deviceSupport_->DeviceIsConnected(pid)) return;
  if (auto st = connector_->Connect(connectedPid, pid); !st) throw st.error();
}

std::unique_lock<std::mutex> DeviceListener::LockProductId(std::uint32_t pid) {
  std::mutex* mu = nullptr;
  {
    std::lock_guard g(productIdLocksMu_);
    auto& slot = productIdLocks_[pid];
    if (!slot) slot = std::make_unique<std::mutex>();
    mu = slot.get();
  }
  return std::unique_lock<std::mutex>(*mu);
}

void DeviceListener::OnDeviceDisconnected(const driver::DeviceInfo& given) {
  const driver::DeviceInfo info = given;
  const std::uint32_t pid = CombinedProductId(info);
  Start(base::Sprintf("Device Disconnection: PID: %v ", pid), {}, [this, info, pid] {
    if (auto seq = support::Sequencer()) seq->StopDevice(info.DeviceHandle);
    // The loop's answer only says it has handled the request.
    (void)support::SendGlimSyncControlEvent({support::kGlimSyncRemoveHandle, info.DeviceHandle, 0});
    auto [productId, found] = deviceSupport_->DisconnectDevice(pid, info.DeviceHandle);
    if (!found || !connector_) return;
    auto ordered = LockProductId(pid);
    // Bound again meanwhile (a device back from its bootloader, say): the record is the new
    // connection's, and must not be reset by the old one's removal.
    if (deviceSupport_->DeviceIsConnected(pid)) return;
    (void)connector_->Disconnect(productId, pid);
  });
}

void DeviceListener::OnFirmwareUpdateEvent(std::uint32_t status, std::uint32_t value, const driver::DeviceInfo& info) {
  if (connector_) (void)connector_->FirmwareUpdateProgress(CombinedProductId(info), status, value);
}

void DeviceListener::OnCommandInterfaceEvents(const std::vector<std::uint8_t>& bytes, const driver::DeviceInfo& info) {
  (void)deviceSupport_->SendCommandInterfaceEvents(bytes, info);
}

void DeviceListener::OnKVECommandBinding(const driver::DeviceInfo& info, std::uint32_t commandId) {
  if (!commandBindings_) {
    base::LogError("No command-binding queue for command %d of 0x%x", commandId, CombinedProductId(info));
    return;
  }
  // Waits while the queue is full; a queue closed at shutdown ends the wait.
  if (auto st = commandBindings_->Send({commandId, info}); !st) {
    base::LogDebug("Command binding %d of 0x%x dropped: %v", commandId, CombinedProductId(info), st.error());
  }
}

void DeviceListener::OnMultimediaDeviceRefresh() {
  if (connector_) connector_->MultimediaDeviceRefresh();
}

ListenerFactory::ListenerFactory(std::shared_ptr<CommandBindingChannelType> commandBindings)
    : commandBindings_(std::move(commandBindings)) {}

std::shared_ptr<ConnectionFilterI> ListenerFactory::NewDeviceInfoFilter() { return std::make_shared<DeviceInfoFilter>(); }

std::shared_ptr<driver::EventListener> ListenerFactory::NewDeviceListener(
    std::shared_ptr<support::IDeviceConnector> connector, std::shared_ptr<ConnectionFilterI> filter,
    std::shared_ptr<support::ListenerDeviceSupportService> deviceSupport) {
  auto l = std::make_shared<DeviceListener>(std::move(connector), std::move(filter), std::move(deviceSupport),
                                            commandBindings_);
  std::lock_guard g(mu_);
  listeners_.push_back(l);
  return l;
}

std::shared_ptr<driver::SequenceCallbackListenerI> ListenerFactory::NewSequenceListener() {
  return std::make_shared<SequenceListener>();
}

std::vector<std::shared_ptr<DeviceListener>> ListenerFactory::Listeners() {
  std::lock_guard g(mu_);
  return listeners_;
}

}  // namespace core::device::listener

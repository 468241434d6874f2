// The device listener: the core's receiver of the driver bridge's callbacks. A new interface is
// filtered, bound to its declaration by the device-support service, announced (`PreConnect`) and
// connected (`Connect`) through the device connector, each on tasks of its own so that the
// device library's thread is never held; a removed interface has its sequences stopped, leaves
// the lighting syncer, is unbound and disconnected. Command bindings go on the command-binding
// queue.
//
// Tasks: every task the listener starts is kept in its task list and joined by `Shutdown` (or
// the destructor); finished ones are joined when the next one starts. The completion signal of a
// connection is given exactly once on every way out: after the pre-connect hook, when the
// interface is filtered, or, when the connection fails before the hook starts (a failing or
// panicking binding), by the connection task as it ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/device/listener/listener.h"
#include "core/utils/commandbindings/commandbindings.h"
#include "lib/base/channel.h"
#include "lib/base/task.h"

namespace core::device::listener {

// The process-wide command-binding queue (core/utils/commandbindings): each entry holds the stored
// command's local id as the kernel extension reported it, and the interface that fired it.
using CommandBindingEntry = core::utils::commandbindings::CommandBindingChannelType;
using CommandBindingChannelType = core::utils::commandbindings::CommandBindingQueue;
// The queue's capacity; a full queue makes the library's binding callback wait.
inline constexpr std::size_t kCommandBindingQueueSize = core::utils::commandbindings::kCommandBindingQueueCapacity;

// VendorId << 16 | ProductId.
std::uint32_t CombinedProductId(const driver::DeviceInfo& info);

class DeviceListener final : public driver::EventListener {
 public:
  // `commandBindings` may be null: bindings are then dropped with a log line.
  DeviceListener(std::shared_ptr<support::IDeviceConnector> connector, std::shared_ptr<ConnectionFilterI> filter,
                 std::shared_ptr<support::ListenerDeviceSupportService> deviceSupport,
                 std::shared_ptr<CommandBindingChannelType> commandBindings);
  ~DeviceListener() override;

  void OnCommandInterfaceEvents(const std::vector<std::uint8_t>& bytes, const driver::DeviceInfo& info) override;
  void OnDeviceConnected(std::function<void()> done, const driver::DeviceInfo& info) override;
  void OnDeviceDisconnected(const driver::DeviceInfo& info) override;
  void OnFirmwareUpdateEvent(std::uint32_t status, std::uint32_t value, const driver::DeviceInfo& info) override;
  void OnMultimediaDeviceRefresh() override;
  void OnKVECommandBinding(const driver::DeviceInfo& info, std::uint32_t commandId) override;

  // Waits for every task started so far (and those they start). Callbacks arriving later still
  // start tasks, joined by the next Shutdown or the destructor.
  void Shutdown();

 private:
  struct OwnedTask {
    base::Task task;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  // Starts `fn` under panic protection (with `flags` in its reports), kept in tasks_.
  void Start(std::string name, std::map<std::string, std::string> flags, std::function<void()> fn);
  void Connection(const std::shared_ptr<std::function<void()>>& signal, const driver::DeviceInfo& info);
  // Held while an interface of `pid` is connected or disconnected through the connector, after
  // its binding or unbinding: a removal and an arrival of one product id handled at once (a
  // device back from its bootloader before its old interface is gone) reach the connector one
  // after the other, each only while the binding still says what it reports.
  std::unique_lock<std::mutex> LockProductId(std::uint32_t pid);

  std::shared_ptr<support::IDeviceConnector> connector_;
  std::shared_ptr<ConnectionFilterI> filter_;
  std::shared_ptr<support::ListenerDeviceSupportService> deviceSupport_;
  std::shared_ptr<CommandBindingChannelType> commandBindings_;

  std::mutex tasksMu_;
  std::list<OwnedTask> tasks_;  // guarded by tasksMu_
  std::mutex productIdLocksMu_;
  std::map<std::uint32_t, std::unique_ptr<std::mutex>> productIdLocks_;  // guarded by productIdLocksMu_; never erased
};

// The sequencer's callback listener: the end of a sequence needs nothing here.
class SequenceListener final : public driver::SequenceCallbackListenerI {
 public:
  void OnSequenceReachedEnd(std::uint32_t) override {}
};

// What the device-support service's start builds: the database-backed filter, the device
// listener with the command-binding queue, and the sequence listener.
class ListenerFactory final : public ListenerFactoryI {
 public:
  explicit ListenerFactory(std::shared_ptr<CommandBindingChannelType> commandBindings);
  std::shared_ptr<ConnectionFilterI> NewDeviceInfoFilter() override;
  std::shared_ptr<driver::EventListener> NewDeviceListener(std::shared_ptr<support::IDeviceConnector> connector,
                                                           std::shared_ptr<ConnectionFilterI> filter,
                                                           std::shared_ptr<support::ListenerDeviceSupportService> deviceSupport) override;
  std::shared_ptr<driver::SequenceCallbackListenerI> NewSequenceListener() override;

  // The listeners made so far (for shutdown).
  std::vector<std::shared_ptr<DeviceListener>> Listeners();

 private:
  std::shared_ptr<CommandBindingChannelType> commandBindings_;
  std::mutex mu_;
  std::vector<std::shared_ptr<DeviceListener>> listeners_;  // guarded by mu_
};

}  // namespace core::device::listener

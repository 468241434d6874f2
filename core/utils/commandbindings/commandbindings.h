// The command-binding queue: the one process-wide queue through which fired command bindings
// (from the device listener, the hub socket and the on-deploy command of a configuration) reach
// the command-binding executor, its only consumer. It holds 100 messages; producers wait while
// it is full. The executor closes it when it shuts down; a put after that is logged and dropped.
// Messages are small records carried by value.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "core/device/driver/driver.h"
#include "lib/base/channel.h"

namespace core::utils::commandbindings {

inline constexpr std::size_t kCommandBindingQueueCapacity = 100;

struct CommandBindingChannelType {
  std::int64_t Id = 0;                                       // local id of the stored command to run
  std::optional<core::device::driver::DeviceInfo> Device;  // the device whose binding fired, if any
};

using CommandBindingQueue = base::Channel<CommandBindingChannelType>;

// The process-wide queue, made on first use and never destroyed.
std::shared_ptr<CommandBindingQueue> CommandBindingChannel();

// Puts a message in `queue`, waiting while it is full. False, after a log line, when the queue is
// closed.
bool PutCommandBinding(CommandBindingQueue& queue, CommandBindingChannelType message);
// The same on the process-wide queue.
bool PutCommandBinding(CommandBindingChannelType message);

}  // namespace core::utils::commandbindings

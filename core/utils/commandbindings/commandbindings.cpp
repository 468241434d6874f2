#include "core/utils/commandbindings/commandbindings.h"

#include "lib/base/log.h"

namespace core::utils::commandbindings {

std::shared_ptr<CommandBindingQueue> CommandBindingChannel() {
  // Never destroyed: producers may still hold it while the process ends.
  static auto* queue = new std::shared_ptr<CommandBindingQueue>(
      std::make_shared<CommandBindingQueue>(kCommandBindingQueueCapacity));
  return *queue;
}

bool PutCommandBinding(CommandBindingQueue& queue, CommandBindingChannelType message) {
  const std::int64_t id = message.Id;
  if (auto st = queue.Send(std::move(message)); !st) {
    base::LogError("Command binding %d not queued: %s", id, st.error());
    return false;
  }
  return true;
}

bool PutCommandBinding(CommandBindingChannelType message) {
  return PutCommandBinding(*CommandBindingChannel(), std::move(message));
}

}  // namespace core::utils::commandbindings

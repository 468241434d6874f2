// The simulated message ports: mailboxes in this process.
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "platform/messageport/messageport.h"

namespace platform::messageport {

// Types that the file's classes hold as fields: named, so that those classes may keep them.
namespace sim_mailboxes {

struct Mailbox {
  std::mutex mu;
  std::condition_variable_any arrived;                           // with mu
  std::deque<std::pair<std::uint32_t, std::string>> messages;  // guarded by mu
  bool open = true;                                              // guarded by mu
};

}  // namespace sim_mailboxes
using namespace sim_mailboxes;

struct SimPorts::Registry {
  std::mutex mu;
  std::map<std::string, std::weak_ptr<Mailbox>> names;  // guarded by mu
};

namespace {

class SimLocalPort final : public LocalPort {
 public:
  SimLocalPort(std::string name, std::shared_ptr<SimPorts::Registry> registry, std::shared_ptr<Mailbox> box,
               Callback callback)
      : name_(std::move(name)), registry_(std::move(registry)), box_(std::move(box)), callback_(std::move(callback)) {}

  ~SimLocalPort() override {
    {
      std::lock_guard lock(box_->mu);
      box_->open = false;
      box_->messages.clear();
    }
    std::lock_guard lock(registry_->mu);
    if (auto it = registry_->names.find(name_); it != registry_->names.end() && it->second.lock() == box_) {
      registry_->names.erase(it);
    }
  }

  const std::string& Name() const override { return name_; }

  void Run(std::stop_token stop) override {
    for (;;) {
      std::unique_lock lock(box_->mu);
      if (!box_->arrived.wait(lock, stop, [&] { return !box_->messages.empty(); })) return;
      auto [msgid, data] = std::move(box_->messages.front());
      box_->messages.pop_front();
      lock.unlock();
      callback_(msgid, data);
    }
  }

 private:
  const std::string name_;
  const std::shared_ptr<SimPorts::Registry> registry_;
  const std::shared_ptr<Mailbox> box_;
  const Callback callback_;
};

class SimRemotePort final : public RemotePort {
 public:
  explicit SimRemotePort(std::weak_ptr<Mailbox> box) : box_(std::move(box)) {}

  int OwnerPid() const override { return static_cast<int>(::getpid()); }
  bool IsValid() override {
    auto box = box_.lock();
    if (!box) return false;
    std::lock_guard lock(box->mu);
    return box->open;
  }

  base::Status Send(std::uint32_t msgid, std::string_view data, std::chrono::milliseconds) override {
    auto box = box_.lock();
    if (!box) return base::Fail(ErrInvalidPort);
    {
      std::lock_guard lock(box->mu);
      if (!box->open) return base::Fail(ErrInvalidPort);
      box->messages.emplace_back(msgid, std::string(data));
    }
    box->arrived.notify_one();
    return {};
  }

 private:
  const std::weak_ptr<Mailbox> box_;
};

}  // namespace

SimPorts::SimPorts() : registry_(std::make_shared<Registry>()) {}
SimPorts::~SimPorts() = default;

base::Result<std::unique_ptr<LocalPort>> SimPorts::CreateLocal(const std::string& name, Callback callback) {
  std::lock_guard lock(registry_->mu);
  if (auto it = registry_->names.find(name); it != registry_->names.end() && !it->second.expired()) {
    return base::Fail(ErrNameInUse);
  }
  auto box = std::make_shared<Mailbox>();
  registry_->names[name] = box;
  return std::unique_ptr<LocalPort>(std::make_unique<SimLocalPort>(name, registry_, std::move(box), std::move(callback)));
}

std::unique_ptr<RemotePort> SimPorts::CreateRemote(const std::string& name) {
  std::lock_guard lock(registry_->mu);
  auto it = registry_->names.find(name);
  if (it == registry_->names.end() || it->second.expired()) return nullptr;
  return std::make_unique<SimRemotePort>(it->second);
}

}  // namespace platform::messageport

// The simulated system: managers over the devices of the simulated HID back end. The system is
// the back end's only listener; every open manager opens each device the back end has, and
// filters by its matching when a report arrives. Reports arrive on the back end's threads and
// are posted to the manager's run loop.
//
// Lock order: the back end's change lock (held while it calls the listener), then
// SimSystem::mu_, then the back end's state lock (inside its Open). A device handle is destroyed
// with none of them held, since that waits for a delivery in progress.
#include <array>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hid/sim_backend.h"
#include "platform/hid_manager/delivery.h"
#include "platform/hid_manager/systems.h"

namespace platform::hid_manager {

namespace {

class SimDevice final : public Device {
 public:
  explicit SimDevice(const hid::DeviceProperties& props) : props_(props) {}
  uint32_t GetIntProperty(std::string_view key) const override {
    if (key == kPrimaryUsagePage) return props_.primaryUsagePage;
    if (key == kPrimaryUsage) return props_.primaryUsage;
    if (key == kProductID) return props_.productId;
    if (key == kVendorID) return props_.vendorId;
    return 0;
  }
  bool IsKeyboard() const { return props_.primaryUsagePage == 1 && props_.primaryUsage == 6; }
  bool Numbered() const { return props_.numberedReports; }

  KeyboardChangeTracker keys;  // touched on the manager's loop thread only

 private:
  hid::DeviceProperties props_;
};

class SimManager;

class SimSystem final : public System, public hid::Listener, public std::enable_shared_from_this<SimSystem> {
 public:
  explicit SimSystem(std::shared_ptr<hid::SimBackend> backend) : backend_(std::move(backend)) {}
  ~SimSystem() override { backend_->Stop(); }

  base::Status Start() { return backend_->Start(*this); }
  base::Result<std::unique_ptr<Manager>> CreateManager() override;

  void DeviceMatched(hid::DeviceId id, const hid::DeviceProperties& props) override;
  void DeviceRemoved(hid::DeviceId id) override;

  void Register(SimManager* manager);
  void Unregister(SimManager* manager);
  hid::SimBackend& Backend() { return *backend_; }

 private:
  std::shared_ptr<hid::SimBackend> backend_;
  std::mutex mu_;  // guards devices_ and managers_
  std::map<hid::DeviceId, hid::DeviceProperties> devices_;
  std::vector<SimManager*> managers_;
};

class SimManager final : public Manager {
 public:
  explicit SimManager(std::shared_ptr<SimSystem> system)
      : system_(std::move(system)), delivery_(std::make_shared<Delivery>()) {}
  ~SimManager() override { Close(); }

  void SetDeviceMatchingMultiple(std::vector<Matching> matching) override {
    delivery_->SetMatching(std::move(matching));
  }
  void RegisterInputReportCallback(InputReportCallback fn, void* context) override {
    delivery_->SetReportCallback(fn, context);
  }
  void RegisterInputValueCallback(InputValueCallback fn, void* context) override {
    delivery_->SetValueCallback(fn, context);
  }
  void ScheduleWithRunLoop(std::shared_ptr<RunLoop> loop) override { delivery_->SetLoop(std::move(loop)); }

  base::Status Open() override {
    {
      std::lock_guard lock(mu_);
      if (open_) return {};
      open_ = true;
    }
    system_->Register(this);
    return {};
  }

  void Close() override {
    std::map<hid::DeviceId, std::unique_ptr<hid::OpenDevice>> handles;
    {
      std::lock_guard lock(mu_);
      if (!open_) return;
      open_ = false;
    }
    system_->Unregister(this);
    delivery_->Close();
    {
      std::lock_guard lock(mu_);
      handles.swap(handles_);
      devices_.clear();
    }
    // Destroyed here, with no lock held: each waits for a delivery in progress.
    handles.clear();
  }

  // Called by the system under its lock.
  void Attach(hid::DeviceId id, const hid::DeviceProperties& props) {
    auto device = std::make_shared<SimDevice>(props);
    std::weak_ptr<Delivery> weak = delivery_;
    auto handle = system_->Backend().Open(id, {}, [weak, device](uint8_t reportId, std::span<const uint8_t> report) {
      auto delivery = weak.lock();
      if (!delivery) return;
      auto loop = delivery->Loop();
      if (!loop) return;  // not scheduled (yet): the report is lost, as from an unscheduled manager
      loop->Perform([delivery, device, reportId, bytes = std::vector<uint8_t>(report.begin(), report.end())] {
        std::vector<KeyChange> changes;
        const auto data = ReportData(reportId, bytes.data(), bytes.size());
        if (device->IsKeyboard() && data.size() >= 8) changes = device->keys.Next(data.first<8>());
        delivery->Deliver(*device, changes, reportId, bytes);
      });
    });
    if (!handle) return;  // unplugged meanwhile
    std::lock_guard lock(mu_);
    if (open_) {
      handles_[id] = std::move(*handle);
      devices_[id] = device;
    }
  }

  std::string WhyNoDevice() const override {
    std::lock_guard lock(mu_);
    for (const auto& [id, device] : devices_) {
      if (delivery_->Selects(*device)) return {};
    }
    return "no such simulated device is attached";
  }

  std::unique_ptr<hid::OpenDevice> Detach(hid::DeviceId id) {
    std::lock_guard lock(mu_);
    auto it = handles_.find(id);
    if (it == handles_.end()) return nullptr;
    auto handle = std::move(it->second);
    handles_.erase(it);
    devices_.erase(id);
    return handle;
  }

 private:
  std::shared_ptr<SimSystem> system_;
  std::shared_ptr<Delivery> delivery_;
  mutable std::mutex mu_;  // guards open_, handles_ and devices_; taken after SimSystem::mu_
  bool open_ = false;
  std::map<hid::DeviceId, std::unique_ptr<hid::OpenDevice>> handles_;
  std::map<hid::DeviceId, std::shared_ptr<SimDevice>> devices_;
};

base::Result<std::unique_ptr<Manager>> SimSystem::CreateManager() {
  return std::unique_ptr<Manager>(new SimManager(shared_from_this()));
}

void SimSystem::DeviceMatched(hid::DeviceId id, const hid::DeviceProperties& props) {
  std::lock_guard lock(mu_);
  devices_[id] = props;
  for (SimManager* m : managers_) m->Attach(id, props);
}

void SimSystem::DeviceRemoved(hid::DeviceId id) {
  std::vector<std::unique_ptr<hid::OpenDevice>> gone;
  {
    std::lock_guard lock(mu_);
    devices_.erase(id);
    for (SimManager* m : managers_) {
      if (auto h = m->Detach(id)) gone.push_back(std::move(h));
    }
  }
}

void SimSystem::Register(SimManager* manager) {
  std::lock_guard lock(mu_);
  managers_.push_back(manager);
  for (const auto& [id, props] : devices_) manager->Attach(id, props);
}

void SimSystem::Unregister(SimManager* manager) {
  std::lock_guard lock(mu_);
  std::erase(managers_, manager);
}

}  // namespace

base::Result<std::shared_ptr<System>> NewSimSystem(std::shared_ptr<hid::SimBackend> backend) {
  auto system = std::make_shared<SimSystem>(std::move(backend));
  if (auto st = system->Start(); !st) return base::Fail(st.error());
  return std::shared_ptr<System>(system);
}

}  // namespace platform::hid_manager

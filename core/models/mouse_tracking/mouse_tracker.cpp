// The Linux movement source: a HID manager of mice on a thread of its own while tracking.
#include "core/models/mouse_tracking/mouse_tracker.h"

#include <chrono>
#include <future>

namespace core::models::mouse_tracking {

namespace hm = platform::hid_manager;

mouseTrackerLib::mouseTrackerLib(SystemFactory system) : makeSystem_(std::move(system)) {
  if (!makeSystem_) makeSystem_ = [] { return hm::SystemFromEnvironment(); };
}

mouseTrackerLib::~mouseTrackerLib() {
  if (loop_) loop_->Stop();
  Join();
}

base::Status mouseTrackerLib::Initialize(movementSink* service) {
  std::lock_guard lock(mu_);
  trackingService = service;
  mouseTrackerLibLoaded = true;
  return {};
}

void mouseTrackerLib::ProcessData(const mouseMovementData& movement) {
  std::lock_guard lock(mu_);
  if (trackingService) trackingService->QueueMovement(movement);
}

void mouseTrackerLib::OnReport(void* context, int, const hm::Device* device, hm::ReportType, uint32_t reportId,
                               const uint8_t* report, size_t length) {
  auto* self = static_cast<mouseTrackerLib*>(context);
  const auto data = hm::ReportData(reportId, report, length);
  if (!self || !device || data.size() < 5) return;
  const auto x = static_cast<int16_t>(data[1] | data[2] << 8), y = static_cast<int16_t>(data[3] | data[4] << 8);
  if (x == 0 && y == 0) return;  // a button or the wheel alone
  self->ProcessData({device->GetIntProperty(hm::kVendorID), device->GetIntProperty(hm::kProductID), x, y});
}

base::Status mouseTrackerLib::StartMouseTracking() {
  if (manager_) return {};
  if (!system_) {
    auto made = makeSystem_();
    if (!made) return base::Fail(base::Error::Wrap("Mouse tracking has no input devices", made.error()));
    system_ = *made;
  }
  auto created = system_->CreateManager();
  if (!created) return base::Fail(base::Error::Wrap("Mouse tracking has no input devices", created.error()));
  auto manager = std::move(*created);
  manager->SetDeviceMatchingMultiple({{1, 2}});
  manager->RegisterInputReportCallback(&mouseTrackerLib::OnReport, this);
  if (auto st = manager->Open(); !st) return base::Fail(base::Error::Wrap("Mouse tracking cannot watch the mice", st.error()));
  // Nothing to measure with: an answer for the client now, rather than a progress of 0 for ever.
  if (std::string why = manager->WhyNoDevice(); !why.empty()) {
    manager->Close();
    return base::Fail("No mouse can be read for mouse tracking: " + why);
  }
  auto loop = hm::RunLoop::Create();
  if (!loop) {
    manager->Close();
    return base::Fail(loop.error());
  }
  manager_ = std::move(manager);
  loop_ = *loop;
  try {
    thread_ = std::thread([manager = manager_.get(), loop = loop_] {
      manager->ScheduleWithRunLoop(loop);
      loop->Run();
      manager->Close();
    });
  } catch (const std::exception& e) {
    manager_->Close();
    manager_.reset();
    loop_.reset();
    return base::Fail(std::string("Mouse tracking cannot start its thread: ") + e.what());
  }
  // Movements count from the moment the start returns: work posted to the loop runs once the
  // thread has scheduled the manager on it.
  auto scheduled = std::make_shared<std::promise<void>>();
  auto ready = scheduled->get_future();
  loop_->Perform([scheduled] { scheduled->set_value(); });
  (void)ready.wait_for(std::chrono::seconds(2));
  return {};
}

base::Status mouseTrackerLib::StopMouseTracking() {
  // Only asks: the thread may be waiting on the service's full queue, which the service closes
  // after this returns.
  if (loop_) loop_->Stop();
  return {};
}

void mouseTrackerLib::Join() {
  if (thread_.joinable()) thread_.join();
  manager_.reset();
  loop_.reset();
}

base::Status mouseTrackerLib::Uninitialize() {
  if (loop_) loop_->Stop();
  // Joined before taking mu_: the thread may be inside ProcessData, which holds it.
  Join();
  std::lock_guard lock(mu_);
  trackingService = nullptr;
  mouseTrackerLibLoaded = false;
  return {};
}

}  // namespace core::models::mouse_tracking

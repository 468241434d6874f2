// The HID input listener: its manager and thread, the device matching, and report decoding.
#include "driver/keyloom/hid/ut_listener.h"

#include <algorithm>
#include <cstring>

namespace driver::keyloom {

namespace hm = platform::hid_manager;

UTListener* UTListener::_pInstance = nullptr;
std::mutex UTListener::_registrationMutex;

UTListener::UTListener(std::shared_ptr<hm::System> system) : system_(std::move(system)) {}

UTListener::~UTListener() {
  stopListening();
  DropManager();
}

void UTListener::Release() {
  delete _pInstance;
  _pInstance = nullptr;
}

std::vector<hm::Matching> UTListener::gatherInputDevices() const {
  std::vector<hm::Matching> out;
  if (mouseTargetCount() != 0) out.push_back({1, 2});
  if (keyboardTargetCount() != 0 || shortcutTargetCount() != 0) out.push_back({1, 6});
  return out;
}

void UTListener::registerInputDevices() {
  std::lock_guard lock(_registrationMutex);
  if (manager_) manager_->SetDeviceMatchingMultiple(gatherInputDevices());
}

void UTListener::OnRegistrationChange() {
  const uint32_t mouse = mouseTargetCount(), keyboard = keyboardTargetCount(), shortcut = shortcutTargetCount();
  const bool allBefore = cachedMouseCount_ && cachedKeyboardCount_ && cachedShortcutCount_;
  const bool allNow = mouse && keyboard && shortcut;
  // Both classes watched before and after: the matching cannot have changed.
  if (!(allBefore && allNow)) registerInputDevices();
  cachedMouseCount_ = mouse;
  cachedKeyboardCount_ = keyboard;
  cachedShortcutCount_ = shortcut;
}

void UTListener::DropManager() {
  std::lock_guard lock(_registrationMutex);
  if (manager_) {
    manager_->Close();
    manager_.reset();
  }
}

int UTListener::startListening() {
  {
    std::lock_guard lock(_registrationMutex);
    if (manager_) return 0;
  }
  if (!system_) return 1;
  auto created = system_->CreateManager();
  if (!created) return 1;
  {
    std::lock_guard lock(_registrationMutex);
    manager_ = std::move(*created);
  }
  registerInputDevices();
  // The thread does not run yet: the manager is this thread's until it starts.
  manager_->RegisterInputReportCallback(&UTListener::hidDeviceInputCallback, this);
  // A manager that failed to open is dropped, so that the next start tries again.
  if (!manager_->Open()) {
    DropManager();
    return 1;
  }
  auto loop = hm::RunLoop::Create();
  if (!loop) {
    DropManager();
    return 1;
  }
  try {
    thread_ = std::thread([this, loop = *loop] {
      hm::Manager* manager;
      {
        std::lock_guard lock(_registrationMutex);
        manager = manager_.get();
      }
      if (!manager) return;
      manager->ScheduleWithRunLoop(loop);
      loop->Run();
      DropManager();
    });
  } catch (...) {
    DropManager();
    return 1;
  }
  runLoop_ = std::move(*loop);
  return 0;
}

int UTListener::stopListening() {
  if (runLoop_) {
    // A loop stopped before the thread enters it returns at once.
    runLoop_->Stop();
    if (thread_.joinable()) thread_.join();
    runLoop_.reset();
  }
  return 0;
}

void UTListener::hidDeviceInputCallback(void* context, int, const hm::Device* device, hm::ReportType,
                                        uint32_t reportId, const uint8_t* report, size_t length) {
  auto* self = static_cast<UTListener*>(context);
  if (!self || !device || device->GetIntProperty(hm::kPrimaryUsagePage) != 1) return;
  const auto data = hm::ReportData(reportId, report, length);
  const size_t n = data.size();
  const uint32_t usage = device->GetIntProperty(hm::kPrimaryUsage);
  if (usage == 2 && n >= 6) {
    const uint8_t before = self->_lastMouseReport[0], now = data[0];
    for (int i = 0; i < 8; ++i) {
      const bool was = before >> i & 1, is = now >> i & 1;
      if (is && !was) self->LaunchMouseTrigger(static_cast<uint16_t>(i + 1), 1);
      else if (was && !is) self->LaunchMouseTrigger(static_cast<uint16_t>(i + 1), 0);
    }
    std::copy_n(data.begin(), 6, self->_lastMouseReport.begin());
  } else if (usage == 6 && n >= 8) {
    keyboard_report_t now;
    std::memcpy(&now, data.data(), sizeof now);
    const keyboard_report_t& old = self->_lastKbdReport;
    for (int i = 0; i < 8; ++i) {
      const bool was = old.modifiers >> i & 1, is = now.modifiers >> i & 1;
      if (was && !is) self->LaunchKeyboardTrigger(old.modifiers, modifierCodeFromMaskPosition(i), 0);
      if (is && !was) self->LaunchKeyboardTrigger(now.modifiers, modifierCodeFromMaskPosition(i), 1);
    }
    auto holds = [](const uint8_t (&keys)[6], uint8_t k) { return std::find(keys, keys + 6, k) != keys + 6; };
    for (int j = 0; j < 6; ++j) {
      if (old.keys[j] != 0 && !holds(now.keys, old.keys[j])) self->LaunchKeyboardTrigger(old.modifiers, old.keys[j], 0);
      if (now.keys[j] != 0 && !holds(old.keys, now.keys[j])) self->LaunchKeyboardTrigger(now.modifiers, now.keys[j], 1);
    }
    self->_lastKbdReport = now;
  }
}

}  // namespace driver::keyloom

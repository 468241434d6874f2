// Raw-input recording: the recorder's manager and thread, and the events it builds.
#include "driver/keyloom/hid/recording_lib.h"

#include <chrono>

namespace driver::keyloom {

namespace hm = platform::hid_manager;

namespace {

// What the recorder watches, in this order. Keypads come last: the value callback takes their
// keys, and a keypad that is a device of its own (primary usage 7) matches none of the others.
std::vector<hm::Matching> RecordingMatching() {
  return {{1, 6}, {1, 2}, {1, 1}, {1, 5}, {0x0C, std::nullopt}, {0xFFC0, std::nullopt}, {1, 7}};
}

bool HasProductId(const hm::Device& device) { return (device.GetIntProperty(hm::kProductID) & 0xFFFF) != 0; }

}  // namespace

RecordingLib* RecordingLib::_instance = nullptr;

uint64_t RecordingLib::MonotonicMilliseconds() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

RecordingLib::RecordingLib(std::shared_ptr<hm::System> system, Clock clock)
    : system_(std::move(system)), clock_(clock) {}

RecordingLib::~RecordingLib() { StopRecording(); }

RecordingLib* RecordingLib::Instance(std::shared_ptr<hm::System> system) {
  if (!_instance) _instance = new RecordingLib(std::move(system));
  return _instance;
}

void RecordingLib::Shutdown() {
  delete _instance;
  _instance = nullptr;
}

void RecordingLib::SetInputCallback(Callback fn) {
  if (fn) {
    inputCallback_ = fn;
    if (!manager_) StartRecording();  // a running recording only changes its function
    return;
  }
  StopRecording();
  inputCallback_ = nullptr;
}

void RecordingLib::StartRecording() {
  if (!system_) return;
  auto created = system_->CreateManager();
  if (!created) return;  // the function stays installed; nothing is recorded
  auto manager = std::move(*created);
  manager->SetDeviceMatchingMultiple(RecordingMatching());
  manager->RegisterInputReportCallback(&RecordingLib::IOHIDDeviceInputCallback, this);
  manager->RegisterInputValueCallback(&RecordingLib::IOHIDDeviceInputValueCallback, this);
  // Without a manager left behind, the next installation tries again.
  if (!manager->Open()) return;
  auto loop = hm::RunLoop::Create();
  if (!loop) {
    manager->Close();
    return;
  }
  manager_ = std::move(manager);
  try {
    thread_ = std::thread([this, loop = *loop] { InputEventLoop(loop); });
  } catch (...) {
    manager_->Close();
    manager_.reset();
    return;
  }
  runLoop_ = std::move(*loop);
}

void RecordingLib::InputEventLoop(std::shared_ptr<hm::RunLoop> loop) {
  if (!manager_) return;
  std::lock_guard lock(loopLock_);
  manager_->ScheduleWithRunLoop(loop);
  loop->Run();
  manager_->Close();
}

void RecordingLib::StopRecording() {
  if (manager_) {
    runLoop_->Stop();
    if (thread_.joinable()) thread_.join();
    // The loop has finished: its thread held this lock until it closed the manager.
    { std::lock_guard lock(loopLock_); }
    runLoop_.reset();
    manager_.reset();
  }
  previousMouseReport_.reset();
}

void RecordingLib::CreateEventAndNotifyListener(uint8_t type, uint8_t page, uint16_t code, uint32_t value) {
  DeviceEvent event{};
  event.type = type;
  event.page = page;
  event.code = code;
  event.extraData = value;
  event.timestamp = static_cast<uint32_t>(clock_());
  NotifyInputListener(&event);
}

void RecordingLib::IOHIDDeviceInputCallback(void* context, int, const hm::Device* device, hm::ReportType,
                                            uint32_t reportId, const uint8_t* report, size_t length) {
  auto* self = static_cast<RecordingLib*>(context);
  if (!self || !device || !self->inputCallback()) return;
  if (!HasProductId(*device) || device->GetIntProperty(hm::kPrimaryUsagePage) != 1) return;
  const uint32_t usage = device->GetIntProperty(hm::kPrimaryUsage);
  if (usage != 1 && usage != 2) return;
  const auto data = hm::ReportData(reportId, report, length);
  if (data.size() < 6) return;
  // The first mouse report of a recording is compared with all buttons released.
  auto& previous = self->previousMouseReport_;
  if (!previous) previous.emplace();
  const uint8_t before = (*previous)[0], now = data[0];
  for (int i = 0; i < 8; ++i) {
    const bool was = before >> i & 1, is = now >> i & 1;
    if (was != is) self->CreateEventAndNotifyListener(KEYLOOM_TYPE_MOUSE_BUTTON, 1, static_cast<uint16_t>(1u << i), is ? 1 : 0);
  }
  std::copy_n(data.begin(), 6, previous->begin());
}

void RecordingLib::IOHIDDeviceInputValueCallback(void* context, int, const hm::Value& value) {
  auto* self = static_cast<RecordingLib*>(context);
  if (!self || !self->inputCallback()) return;
  const hm::Device* device = value.element.device;
  if (!device || !HasProductId(*device)) return;
  const uint32_t usage = device->GetIntProperty(hm::kPrimaryUsage);
  if (usage != 6 && usage != 7) return;
  const uint32_t elementUsage = value.element.usage;
  if (elementUsage < 4 || elementUsage > 231) return;
  self->CreateEventAndNotifyListener(KEYLOOM_TYPE_KEYBOARD_KEY, static_cast<uint8_t>(value.element.usagePage & 0xFF),
                                     static_cast<uint16_t>(elementUsage),
                                     static_cast<uint32_t>(value.integerValue & 0xFFFF));
}

}  // namespace driver::keyloom

// The HID event-driver base: provider attachment, the report parse and the dispatches.
#include "platform/hid_event/hid_event_driver.h"

#include <algorithm>
#include <vector>

namespace platform::hid_event {

namespace {

constexpr uint32_t kPageGenericDesktop = 0x01;
constexpr uint32_t kPageKeyboard = 0x07;
constexpr uint32_t kPageButton = 0x09;
constexpr uint32_t kPageConsumer = 0x0C;
constexpr uint32_t kUsageX = kPageGenericDesktop << 16 | 0x30;
constexpr uint32_t kUsageY = kPageGenericDesktop << 16 | 0x31;
constexpr uint32_t kUsageWheel = kPageGenericDesktop << 16 | 0x38;
constexpr uint32_t kUsageACPan = kPageConsumer << 16 | 0x238;

bool IsKeyUsage(uint32_t usage) {
  const uint32_t page = usage >> 16;
  return (page == kPageKeyboard || page == kPageConsumer) && usage != kUsageACPan && (usage & 0xFFFF) != 0;
}

// The keyboard page's error usages: ErrorRollOver, POSTFail, ErrorUndefined.
bool IsKeyboardError(uint32_t usage) {
  return usage >> 16 == kPageKeyboard && (usage & 0xFFFF) >= 1 && (usage & 0xFFFF) <= 3;
}

bool IsKeyPage(uint32_t page) { return page == kPageKeyboard || page == kPageConsumer; }

// The usage page an array field selects from.
uint32_t ArrayPage(const hid::ReportField& f) {
  if (f.hasUsageRange) return f.usageMinimum >> 16;
  return f.usages.empty() ? 0 : f.usages[0] >> 16;
}

}  // namespace

HIDInterface::HIDInterface(hid::DeviceProperties props, std::shared_ptr<SystemInput> system,
                           std::shared_ptr<hid::Backend> backend, hid::DeviceId id)
    : props_(std::move(props)), system_(std::move(system)), backend_(std::move(backend)), id_(id) {}

HIDInterface::~HIDInterface() { Close(); }

std::string HIDInterface::Name() const {
  constexpr std::string_view sim = "sim:";
  if (props_.path.starts_with(sim)) return props_.path.substr(sim.size());
  return props_.path;
}

base::Status HIDInterface::Open(hid::InputReportFn fn) {
  if (!backend_) return {};
  if (open_) return base::Fail("HID interface " + Name() + " is already open");
  auto open = backend_->Open(id_, {}, std::move(fn));
  if (!open) return base::Fail(open.error());
  open_ = std::move(*open);
  return {};
}

void HIDInterface::Close() { open_.reset(); }

HIDEventDriver::HIDEventDriver(base::Clock& clock) : clock_(clock) {}

HIDEventDriver::~HIDEventDriver() = default;

bool HIDEventDriver::init() { return true; }

bool HIDEventDriver::probe(HIDInterface& /*provider*/, int32_t* /*score*/) { return true; }

bool HIDEventDriver::start(HIDInterface& provider) {
  auto layout = hid::ParseReportLayout(provider.Properties().reportDescriptor);
  if (!layout) return false;
  fields_.clear();
  for (auto& f : layout->fields) {
    if (f.type == hid::ReportType::Input && !f.IsConstant()) fields_.push_back(std::move(f));
  }
  keysDown_.clear();
  lastButtons_ = 0;
  {
    std::lock_guard lock(mu_);
    output_ = std::make_shared<Output>(Output{provider.System(), provider.Name()});
  }
  auto opened = provider.Open([this](uint8_t reportId, std::span<const uint8_t> report) {
    handleInterruptReport(now(), report, hid::ReportType::Input, reportId);
  });
  if (!opened) {
    std::lock_guard lock(mu_);
    output_.reset();
    return false;
  }
  return true;
}

void HIDEventDriver::stop(HIDInterface& provider) {
  provider.Close();
  std::lock_guard lock(mu_);
  output_.reset();
}

void HIDEventDriver::free() {}

AbsoluteTime HIDEventDriver::now() const {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(clock_.Now().time_since_epoch()).count();
  return ns < 0 ? 0 : static_cast<AbsoluteTime>(ns);
}

void HIDEventDriver::handleInterruptReport(AbsoluteTime timestamp, std::span<const uint8_t> report,
                                           hid::ReportType type, uint32_t reportID) {
  if (type != hid::ReportType::Input) return;
  std::span<const uint8_t> data = report;
  if (reportID != 0) {
    if (report.empty()) return;
    data = report.subspan(1);
  }
  bool pointer = false, rollover = false;
  uint32_t buttons = 0;
  int64_t dx = 0, dy = 0, wheel = 0, pan = 0;
  std::set<uint32_t> keys;
  bool keyFields = false;
  for (const auto& f : fields_) {
    if (f.reportId != reportID) continue;
    for (uint32_t i = 0; i < f.count; ++i) {
      auto v = hid::ReadFieldValue(f, i, data);
      if (!v) break;  // a short report: the rest of the field is missing
      if (!f.IsVariable()) {
        const uint32_t usage = f.ArrayUsage(*v);
        if (IsKeyboardError(usage)) rollover = true;
        if (IsKeyUsage(usage)) keys.insert(usage);
        if (IsKeyPage(ArrayPage(f))) keyFields = true;
        continue;
      }
      const uint32_t usage = f.VariableUsage(i);
      if (IsKeyUsage(usage)) {
        keyFields = true;
        if (*v != 0) keys.insert(usage);
      } else if (usage >> 16 == kPageButton) {
        pointer = true;
        const uint32_t n = usage & 0xFFFF;
        if (n >= 1 && n <= 32 && *v != 0) buttons |= uint32_t{1} << (n - 1);
      } else if (usage == kUsageX && f.IsRelative()) {
        pointer = true;
        dx += *v;
      } else if (usage == kUsageY && f.IsRelative()) {
        pointer = true;
        dy += *v;
      } else if (usage == kUsageWheel) {
        wheel += *v;
      } else if (usage == kUsageACPan) {
        pan += *v;
      }
    }
  }

  if (keyFields && !rollover) {
    std::set<uint32_t>& before = keysDown_[reportID];
    for (uint32_t u : before) {
      if (!keys.contains(u)) dispatchKeyboardEvent(timestamp, u >> 16, u & 0xFFFF, 0, 0);
    }
    for (uint32_t u : keys) {
      if (!before.contains(u)) dispatchKeyboardEvent(timestamp, u >> 16, u & 0xFFFF, 1, 0);
    }
    before = std::move(keys);
  }
  auto clamp = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  if (pointer && (dx != 0 || dy != 0 || buttons != lastButtons_)) {
    lastButtons_ = buttons;
    dispatchRelativePointerEvent(timestamp, clamp(dx), clamp(dy), buttons, 0);
  }
  if (wheel != 0 || pan != 0) dispatchScrollWheelEvent(timestamp, clamp(wheel), clamp(pan), 0, 0);
}

void HIDEventDriver::dispatchKeyboardEvent(AbsoluteTime timestamp, uint32_t usagePage, uint32_t usage, uint32_t value,
                                           uint32_t options) {
  Event e = Event::Keyboard(timestamp, usagePage, usage, value != 0);
  dispatchEvent(e, options);
}

void HIDEventDriver::dispatchRelativePointerEvent(AbsoluteTime timestamp, int32_t dx, int32_t dy, uint32_t buttons,
                                                  uint32_t options) {
  Event e = Event::RelativePointer(timestamp, dx, dy, buttons);
  dispatchEvent(e, options);
}

void HIDEventDriver::dispatchScrollWheelEvent(AbsoluteTime timestamp, int32_t axis1, int32_t axis2, int32_t axis3,
                                              uint32_t options) {
  Event e = Event::Scroll(timestamp, axis1, axis2, axis3);
  dispatchEvent(e, options);
}

void HIDEventDriver::dispatchEvent(Event& event, uint32_t options) {
  std::shared_ptr<Output> out;
  {
    std::lock_guard lock(mu_);
    out = output_;
  }
  if (out && out->sink) out->sink->DeliverEvent(out->service, event, options);
}

IOReturn HIDEventDriver::setSystemProperties(const Properties& properties) {
  std::lock_guard lock(mu_);
  for (const auto& [k, v] : properties) systemProperties_[k] = v;
  return kIOReturnSuccess;
}

Properties HIDEventDriver::systemProperties() const {
  std::lock_guard lock(mu_);
  return systemProperties_;
}

void ReleaseDriver(HIDEventDriver* driver) {
  if (!driver) return;
  driver->free();
  delete driver;
}

}  // namespace platform::hid_event

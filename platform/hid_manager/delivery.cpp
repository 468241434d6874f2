// Matching and delivery to a manager's callbacks.
#include "platform/hid_manager/delivery.h"

#include <algorithm>

namespace platform::hid_manager {

bool Matching::Matches(const Device& device) const {
  if (device.GetIntProperty(kPrimaryUsagePage) != usagePage) return false;
  return !usage || device.GetIntProperty(kPrimaryUsage) == *usage;
}

void Delivery::SetMatching(std::vector<Matching> matching) {
  std::lock_guard lock(mu_);
  matching_ = std::move(matching);
}

void Delivery::SetReportCallback(InputReportCallback fn, void* context) {
  std::lock_guard lock(mu_);
  reportFn_ = fn;
  reportContext_ = context;
}

void Delivery::SetValueCallback(InputValueCallback fn, void* context) {
  std::lock_guard lock(mu_);
  valueFn_ = fn;
  valueContext_ = context;
}

void Delivery::SetLoop(std::shared_ptr<RunLoop> loop) {
  std::lock_guard lock(mu_);
  loop_ = std::move(loop);
}

std::shared_ptr<RunLoop> Delivery::Loop() const {
  std::lock_guard lock(mu_);
  return closed_ ? nullptr : loop_;
}

void Delivery::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  loop_.reset();
}

bool Delivery::Selects(const Device& device) const {
  std::lock_guard lock(mu_);
  return std::any_of(matching_.begin(), matching_.end(), [&](const Matching& m) { return m.Matches(device); });
}

void Delivery::Deliver(const Device& device, std::span<const KeyChange> changes, uint32_t reportId,
                       std::span<const uint8_t> report) {
  InputReportCallback reportFn;
  void* reportContext;
  InputValueCallback valueFn;
  void* valueContext;
  {
    std::lock_guard lock(mu_);
    if (closed_ || !loop_) return;
    if (std::none_of(matching_.begin(), matching_.end(), [&](const Matching& m) { return m.Matches(device); })) {
      return;
    }
    reportFn = reportFn_;
    reportContext = reportContext_;
    valueFn = valueFn_;
    valueContext = valueContext_;
  }
  if (valueFn) {
    for (const auto& c : changes) {
      valueFn(valueContext, 0, Value{Element{&device, kKeyboardPage, c.usage}, c.value});
    }
  }
  if (reportFn) reportFn(reportContext, 0, &device, ReportType::Input, reportId, report.data(), report.size());
}

}  // namespace platform::hid_manager

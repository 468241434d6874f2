// What both systems' managers share: the matching, the two callbacks, the run loop the manager
// is scheduled on, and the delivery of one report (with its key changes) to the callbacks.
//
// Threading: setters from any thread; Deliver on the scheduled loop's thread; Close on that
// thread too, after which Deliver delivers nothing. mu_ is a leaf lock, never held while a
// callback runs.
#pragma once

#include <mutex>
#include <span>

#include "platform/hid_manager/boot_reports.h"
#include "platform/hid_manager/hid_manager.h"

namespace platform::hid_manager {

class Delivery {
 public:
  void SetMatching(std::vector<Matching> matching);
  void SetReportCallback(InputReportCallback fn, void* context);
  void SetValueCallback(InputValueCallback fn, void* context);
  void SetLoop(std::shared_ptr<RunLoop> loop);
  std::shared_ptr<RunLoop> Loop() const;
  void Close();
  // Whether the matching selects the device.
  bool Selects(const Device& device) const;

  // Key changes become input values of the keyboard page, delivered before the report.
  void Deliver(const Device& device, std::span<const KeyChange> changes, uint32_t reportId,
               std::span<const uint8_t> report);

 private:
  mutable std::mutex mu_;
  std::vector<Matching> matching_;
  InputReportCallback reportFn_ = nullptr;
  void* reportContext_ = nullptr;
  InputValueCallback valueFn_ = nullptr;
  void* valueContext_ = nullptr;
  std::shared_ptr<RunLoop> loop_;
  bool closed_ = false;
};

}  // namespace platform::hid_manager

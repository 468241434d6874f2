// The device-info connection filter over the core database's `device_filters` table: the
// predicates live in memory, in row order, and in the table; the device listener asks `Run`
// about every new interface, device description code adds and removes predicates.
//
// Lock: one RWMutex over the list. `Run` reads under it; add and remove hold it across their
// database statement so that the list changes only after the database did.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/device/listener/listener.h"
#include "lib/base/sync.h"

namespace base {
class FormatState;
}

namespace core::device::listener {

// A predicate written out field by field (%v, %+v, %#v).
void FormatValue(base::FormatState& st, const DeviceInfoPredicate& p);

// Decodes `p.Data` by `p.Type`. Type 1: {"vid", "pid"} into Vid and Pid (a JSON error is returned
// and leaves the zero values); any other type: "Unsupported DeviceInfoPredicate type %v".
base::Status Unmarshal(DeviceInfoPredicate& p);

// Whether `p` matches the interface (type 1: same vendor and product id, every other field
// ignored). Predicates of other types match nothing.
bool Matches(const DeviceInfoPredicate& p, const driver::DeviceInfo& info);

class DeviceInfoFilter final : public ConnectionFilterI {
 public:
  base::Status Init() override;
  bool Run(const driver::DeviceInfo& info) const override;
  base::Result<std::string> AddPredicate(const DeviceInfoPredicate& p) override;
  base::Status RemovePredicate(const DeviceInfoPredicate& p) override;
  base::Status RemovePredicateById(const std::string& id) override;

  // A copy of the kept predicates, in order.
  std::vector<DeviceInfoPredicate> Predicates() const;

 private:
  mutable base::RWMutex mu_;
  std::vector<DeviceInfoPredicate> predicates_;  // guarded by mu_
};

}  // namespace core::device::listener

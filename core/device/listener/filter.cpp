// The connection filter: predicate decoding, the stored list and its database rows.
#include "core/device/listener/filter.h"

#include <mutex>
#include <shared_mutex>

#include "core/db/db.h"
#include "core/db/device_filters.h"
#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/log.h"

namespace core::device::listener {

namespace {

// The data record of a vendor-and-product-id predicate.
struct vidpidPredicateData {
  std::uint32_t Vid = 0;
  std::uint32_t Pid = 0;
  static base::JsonFields JsonDecl() {
    return {"vidpidPredicateData",
            {base::JsonField<&vidpidPredicateData::Vid>("vid"), base::JsonField<&vidpidPredicateData::Pid>("pid")}};
  }
};

// Same type and deeply equal decoded data.
bool SamePredicate(const DeviceInfoPredicate& a, const DeviceInfoPredicate& b) {
  return a.Type == b.Type && a.Vid == b.Vid && a.Pid == b.Pid;
}

std::string DecodedData(const DeviceInfoPredicate& p) {
  auto text = base::JsonMarshal(vidpidPredicateData{p.Vid, p.Pid});
  return text ? *text : std::string();
}

domains::FilterPredicate Stored(const DeviceInfoPredicate& p) { return {p.Id, p.Type, p.Data}; }

}  // namespace

void FormatValue(base::FormatState& st, const DeviceInfoPredicate& p) {
  base::FormatRecord(st, "device_info_filter.DeviceInfoPredicate", "Id", p.Id, "Type", p.Type, "Data", p.Data, "Vid",
                     p.Vid, "Pid", p.Pid);
}

base::Status Unmarshal(DeviceInfoPredicate& p) {
  if (p.Type != kDeviceInfoPredicateVidPid) return base::Fail(base::Errorf("Unsupported DeviceInfoPredicate type %v", p.Type));
  vidpidPredicateData data;
  auto st = base::JsonUnmarshal(p.Data, data);
  if (!st) data = {};
  p.Vid = data.Vid;
  p.Pid = data.Pid;
  return st;
}

bool Matches(const DeviceInfoPredicate& p, const driver::DeviceInfo& info) {
  return p.Type == kDeviceInfoPredicateVidPid && info.VendorId == p.Vid && info.ProductId == p.Pid;
}

base::Status DeviceInfoFilter::Init() {
  auto rows = db::GetDeviceFilterPredicates();
  if (!rows) return base::Fail(rows.error());
  std::vector<DeviceInfoPredicate> loaded;
  for (const auto& row : *rows) {
    DeviceInfoPredicate p{row.Id, row.Type, row.Data, 0, 0};
    if (auto st = Unmarshal(p); !st) return st;
    loaded.push_back(std::move(p));
  }
  std::lock_guard g(mu_);
  predicates_ = std::move(loaded);
  return {};
}

bool DeviceInfoFilter::Run(const driver::DeviceInfo& info) const {
  std::shared_lock g(mu_);
  for (const auto& p : predicates_) {
    if (Matches(p, info)) return true;
  }
  return false;
}

base::Result<std::string> DeviceInfoFilter::AddPredicate(const DeviceInfoPredicate& given) {
  std::lock_guard g(mu_);
  base::LogDebug("DeviceInfoFilter.AddPredicate %#v", given);
  // Only decodable kinds are stored: a row of another type would stop the next start-up.
  if (given.Type != kDeviceInfoPredicateVidPid) {
    return base::Fail(base::Errorf("Unsupported DeviceInfoPredicate type %v", given.Type));
  }
  for (const auto& kept : predicates_) {
    if (SamePredicate(kept, given)) return kept.Id;
  }
  DeviceInfoPredicate p = given;
  p.Data = DecodedData(p);
  auto id = db::Insert("insert into device_filters (type, data) values (?, ?)", db::Params(p.Type, p.Data));
  if (!id) return base::Fail(base::Errorf("Error adding predicate to db: %v\n", id.error()));
  p.Id = std::to_string(*id);
  predicates_.push_back(p);
  return p.Id;
}

base::Status DeviceInfoFilter::RemovePredicateById(const std::string& id) {
  std::lock_guard g(mu_);
  for (auto it = predicates_.begin(); it != predicates_.end(); ++it) {
    if (it->Id != id) continue;
    base::LogDebug("  * DeviceInfoFilter.RemovePredicateById %s", id);
    if (auto st = db::RemoveDeviceFilterPredicate(Stored(*it)); !st) {
      return base::Fail(base::Errorf("Error removing predicate %s from db: %v\n", id, st.error()));
    }
    predicates_.erase(it);
    return {};
  }
  return {};
}

base::Status DeviceInfoFilter::RemovePredicate(const DeviceInfoPredicate& p) {
  std::lock_guard g(mu_);
  base::LogDebug("DeviceInfoFilter.RemovePredicate %#v", p);
  // From the last to the first, so that erasing keeps the indexes still to visit.
  for (std::size_t i = predicates_.size(); i-- > 0;) {
    if (!SamePredicate(predicates_[i], p)) continue;
    base::LogDebug("  * DeviceInfoFilter.RemovePredicate %s", predicates_[i].Id);
    if (auto st = db::RemoveDeviceFilterPredicate(Stored(predicates_[i])); !st) {
      return base::Fail(base::Errorf("Error removing predicate %s from db: %v\n", predicates_[i].Id, st.error()));
    }
    predicates_.erase(predicates_.begin() + static_cast<std::ptrdiff_t>(i));
  }
  return {};
}

std::vector<DeviceInfoPredicate> DeviceInfoFilter::Predicates() const {
  std::shared_lock g(mu_);
  return predicates_;
}

}  // namespace core::device::listener

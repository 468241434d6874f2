// Snoozable alerts: the installation's alerts in `snoozable_alerts`, each with a default snooze in
// minutes and, once snoozed, when and for how long. Whether an alert shows is computed on each
// read from the store's clock: unsnoozed alerts show, a snooze of 0 minutes lasts until the row
// changes, any other lasts its minutes. The hub only updates rows; it adds none. Safe from any task.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/base/error.h"
#include "lib/base/json.h"
#include "lib/base/time.h"
#include "shared/dbconfig/db.h"

namespace tova::snoozable_alerts {

struct SnoozableAlert {
  std::string key;
  std::int64_t defaultSnoozeDuration = 0;   // column default_snooze, minutes
  std::optional<std::string> snoozedAt;     // column snoozed_at (RFC 3339), null when unset
  std::optional<std::int64_t> snoozedFor;   // column snoozed_for, minutes, null when unset
  bool shouldShow = false;                  // computed
  bool operator==(const SnoozableAlert&) const = default;
  static base::JsonFields JsonDecl();
};

// The should-show rule at `now`. A snooze time that does not parse counts as unsnoozed.
bool ShouldShow(const std::optional<std::string>& snoozedAt, const std::optional<std::int64_t>& snoozedFor,
                const base::Time& now);

class Service {
 public:
  using Now = std::function<base::Time()>;
  // `now` is the real clock when empty.
  explicit Service(std::shared_ptr<dbconfig::DB> db, Now now = {});

  // No row gives the database's no-row error (dbconfig::ErrNoRows).
  base::Result<SnoozableAlert> GetAlert(const std::string& key) const;
  // Snoozes for the row's default minutes, then reads the alert.
  base::Result<SnoozableAlert> SnoozeAlertDefault(const std::string& key);
  // Snoozes for `minutes` (a key without row changes nothing), then reads the alert.
  base::Result<SnoozableAlert> SnoozeAlertCustom(const std::string& key, std::int64_t minutes);

 private:
  std::shared_ptr<dbconfig::DB> db_;
  Now now_;
};

}  // namespace tova::snoozable_alerts

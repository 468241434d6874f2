// Snoozable alerts over their table.
#include "tova/snoozable_alerts/snoozable_alerts.h"

namespace tova::snoozable_alerts {

base::JsonFields SnoozableAlert::JsonDecl() {
  return {"SnoozableAlert",
          {base::JsonField<&SnoozableAlert::key>("key"),
           base::JsonField<&SnoozableAlert::defaultSnoozeDuration>("defaultSnoozeDuration"),
           base::JsonField<&SnoozableAlert::snoozedAt>("snoozedAt"),
           base::JsonField<&SnoozableAlert::snoozedFor>("snoozedFor"),
           base::JsonField<&SnoozableAlert::shouldShow>("shouldShow")}};
}

bool ShouldShow(const std::optional<std::string>& snoozedAt, const std::optional<std::int64_t>& snoozedFor,
                const base::Time& now) {
  if (!snoozedAt || !snoozedFor) return true;
  if (*snoozedFor == 0) return false;
  auto at = base::ParseRFC3339(*snoozedAt);
  if (!at) return true;
  return at->Add(*snoozedFor * base::kMinute).Before(now);
}

Service::Service(std::shared_ptr<dbconfig::DB> db, Now now) : db_(std::move(db)), now_(std::move(now)) {
  if (!now_) now_ = [] { return base::Time::Now(); };
}

base::Result<SnoozableAlert> Service::GetAlert(const std::string& key) const {
  auto read = db_->Run([&](SQLite::Database& c) -> base::Result<SnoozableAlert> {
    SQLite::Statement q(c, "SELECT key, default_snooze, snoozed_at, snoozed_for FROM snoozable_alerts WHERE key = ?");
    q.bind(1, key);
    if (!q.executeStep()) return base::Fail(dbconfig::ErrNoRows());
    SnoozableAlert a;
    a.key = q.getColumn(0).getString();
    a.defaultSnoozeDuration = q.getColumn(1).getInt64();
    if (!q.getColumn(2).isNull()) a.snoozedAt = q.getColumn(2).getString();
    if (!q.getColumn(3).isNull()) a.snoozedFor = q.getColumn(3).getInt64();
    return a;
  });
  if (!read) return read;
  read->shouldShow = ShouldShow(read->snoozedAt, read->snoozedFor, now_());
  return read;
}

base::Result<SnoozableAlert> Service::SnoozeAlertDefault(const std::string& key) {
  auto alert = GetAlert(key);
  if (!alert) return alert;
  return SnoozeAlertCustom(key, alert->defaultSnoozeDuration);
}

base::Result<SnoozableAlert> Service::SnoozeAlertCustom(const std::string& key, std::int64_t minutes) {
  const std::string at = base::FormatRFC3339Nano(now_());
  auto st = db_->Run([&](SQLite::Database& c) {
    SQLite::Statement q(c, "UPDATE snoozable_alerts SET snoozed_at = ?, snoozed_for = ? WHERE key = ?");
    q.bind(1, at);
    q.bind(2, minutes);
    q.bind(3, key);
    q.exec();
  });
  if (!st) return base::Fail(st.error());
  return GetAlert(key);
}

}  // namespace tova::snoozable_alerts

// The content view history over its table.
#include "tova/content_view_history/content_view_history.h"

namespace tova::content_view_history {

std::string WhatsNewModalName(std::string_view release) {
  return std::string(kWhatsNewModalPrefix) + std::string(release);
}

Service::Service(std::shared_ptr<dbconfig::DB> db, Now now) : db_(std::move(db)), now_(std::move(now)) {
  if (!now_) now_ = [] { return base::Time::Now(); };
}

base::Result<bool> Service::HasContentBeenViewed(const std::string& name) const {
  return db_->Run([&](SQLite::Database& c) {
    SQLite::Statement q(c, "SELECT 1 FROM content_view_history WHERE name = ?");
    q.bind(1, name);
    return q.executeStep();
  });
}

base::Status Service::SetContentViewed(const std::string& name) {
  const std::string seen = base::FormatRFC3339(now_().Local());
  return db_->Run([&](SQLite::Database& c) {
    SQLite::Statement q(c, "INSERT OR REPLACE INTO content_view_history (name, last_seen_timestamp) VALUES (?, ?)");
    q.bind(1, name);
    q.bind(2, seen);
    q.exec();
  });
}

base::Result<MultipleViewed> Service::HasMultipleContentBeenViewed(const std::vector<std::string>& names) const {
  MultipleViewed out;
  out.all = true;
  for (const auto& name : names) {
    auto viewed = HasContentBeenViewed(name);
    if (!viewed) return base::Fail(viewed.error());
    if (*viewed) {
      out.viewed.push_back(name);
    } else {
      out.all = false;
    }
  }
  return out;
}

base::Status Service::SetMultipleContentViewed(const std::vector<std::string>& names) {
  for (const auto& name : names) {
    if (auto st = SetContentViewed(name); !st) return st;
  }
  return {};
}

base::Status Service::SetFTUEModalViewed() { return SetContentViewed(std::string(kFTUEWelcomeModal)); }

base::Result<bool> Service::HasCurrentWhatsNewModalBeenViewed(std::string_view release) const {
  return HasContentBeenViewed(WhatsNewModalName(release));
}

}  // namespace tova::content_view_history

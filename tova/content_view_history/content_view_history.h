// Which pieces of content the user has seen: the first-run welcome dialog and each release's
// what's-new dialog, one row of `content_view_history` a name, with the local time (RFC 3339)
// it was last marked. Every call is one statement on the hub database; safe from any task.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/time.h"
#include "shared/dbconfig/db.h"
#include "tova/first_time_user_experience_initializer/first_time_user_experience_initializer.h"

namespace tova::content_view_history {

inline constexpr std::string_view kFTUEWelcomeModal = "FTUE_Welcome_Modal";
inline constexpr std::string_view kWhatsNewModalPrefix = "whats_new_modal_";

// "whats_new_modal_" followed by the release.
std::string WhatsNewModalName(std::string_view release);

struct MultipleViewed {
  std::vector<std::string> viewed;  // in the order asked
  bool all = false;
};

class Service final : public first_time_user_experience_initializer::contentViewHistory {
 public:
  using Now = std::function<base::Time()>;
  // `now` gives the marking time (the local wall clock when empty).
  explicit Service(std::shared_ptr<dbconfig::DB> db, Now now = {});

  base::Result<bool> HasContentBeenViewed(const std::string& name) const;
  // Inserts or replaces the row with the current time.
  base::Status SetContentViewed(const std::string& name);
  // The names viewed and whether all were (true for none asked); the first failing query gives
  // an empty list, false and its error.
  base::Result<MultipleViewed> HasMultipleContentBeenViewed(const std::vector<std::string>& names) const;
  // Marks each in order; the first failure ends it, the names before it stay marked.
  base::Status SetMultipleContentViewed(const std::vector<std::string>& names);

  base::Status SetFTUEModalViewed() override;
  base::Result<bool> HasCurrentWhatsNewModalBeenViewed(std::string_view release) const;

 private:
  std::shared_ptr<dbconfig::DB> db_;
  Now now_;
};

}  // namespace tova::content_view_history

// The client's first-time welcome dialog: at every start, a user who is already signed in is
// marked as having seen it, so that the client does not show it again.
#pragma once

#include "lib/base/error.h"
#include "tova/user/user.h"

namespace tova::first_time_user_experience_initializer {

// The content-view history as this step writes it: mark "FTUE_Welcome_Modal" as seen now.
class contentViewHistory {
 public:
  virtual ~contentViewHistory() = default;
  virtual base::Status SetFTUEModalViewed() = 0;
};

// Marks the dialog when the current user can be read and holds a token; does nothing otherwise
// (also without a history or a provider). A failure to mark it is dropped.
void SetFTUEModalViewHistoryOnStartup(contentViewHistory* history, user::Provider* users);

}  // namespace tova::first_time_user_experience_initializer

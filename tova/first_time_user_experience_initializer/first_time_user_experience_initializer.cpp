// Marking the welcome dialog for a signed-in user.
#include "tova/first_time_user_experience_initializer/first_time_user_experience_initializer.h"

namespace tova::first_time_user_experience_initializer {

void SetFTUEModalViewHistoryOnStartup(contentViewHistory* history, user::Provider* users) {
  if (history == nullptr || users == nullptr) return;
  auto current = users->Current();
  if (!current || !current->IsLoggedIn()) return;
  // The client shows the dialog again at worst: nothing to report.
  (void)history->SetFTUEModalViewed();
}

}  // namespace tova::first_time_user_experience_initializer

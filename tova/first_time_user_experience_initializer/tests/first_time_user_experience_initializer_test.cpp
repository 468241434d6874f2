#include "tova/first_time_user_experience_initializer/first_time_user_experience_initializer.h"

#include <gtest/gtest.h>

namespace first_time_user_experience_initializer_test {

namespace ftue = tova::first_time_user_experience_initializer;

struct RecordingHistory final : ftue::contentViewHistory {
  int marks = 0;
  bool fail = false;
  base::Status SetFTUEModalViewed() override {
    ++marks;
    if (fail) return base::Fail("database is locked");
    return {};
  }
};

struct FakeUsers final : tova::user::Provider {
  bool readable = true;
  bool token = false;
  base::Result<tova::user::User> Current() override {
    if (!readable) return base::Fail("no current user");
    tova::user::User u;
    if (token) u.Token = tova::user::Token{};
    return u;
  }
};

TEST(FirstRunModal, MarkedOnlyForAReadableUserWithAToken) {
  struct Case {
    const char* name;
    bool readable, token;
    int marks;
  };
  for (const auto& c : std::vector<Case>{{"signed in", true, true, 1},
                                         {"signed out", true, false, 0},
                                         {"unreadable user", false, true, 0}}) {
    RecordingHistory history;
    FakeUsers users;
    users.readable = c.readable;
    users.token = c.token;
    ftue::SetFTUEModalViewHistoryOnStartup(&history, &users);
    EXPECT_EQ(history.marks, c.marks) << c.name;
  }
}

TEST(FirstRunModal, AFailedMarkAndMissingServicesAreSilent) {
  RecordingHistory history;
  history.fail = true;
  FakeUsers users;
  users.token = true;
  ftue::SetFTUEModalViewHistoryOnStartup(&history, &users);  // returns nothing, throws nothing
  EXPECT_EQ(history.marks, 1);
  ftue::SetFTUEModalViewHistoryOnStartup(nullptr, &users);
  ftue::SetFTUEModalViewHistoryOnStartup(&history, nullptr);
  EXPECT_EQ(history.marks, 1);
}

}  // namespace first_time_user_experience_initializer_test

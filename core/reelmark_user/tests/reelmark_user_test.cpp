#include "core/reelmark_user/reelmark_user.h"

#include <gtest/gtest.h>

#include "core/models/reelmark/tova_api/tova_api.h"

namespace reelmark_user_test {

namespace tova_api = core::models::reelmark::tova_api;
using core::reelmark_user::User;
using core::reelmark_user::UserService;

// Answers every GET with one canned response and records the routes asked.
class CannedHub final : public tova_api::ApiInstanceI {
 public:
  module_ipc::IpcResponse Delete(std::string_view) override { return answer; }
  module_ipc::IpcResponse Get(std::string_view route) override {
    routes.emplace_back(route);
    return answer;
  }
  module_ipc::IpcResponse Post(std::string_view, base::Result<std::string>) override { return answer; }
  module_ipc::IpcResponse Put(std::string_view, base::Result<std::string>) override { return answer; }
  module_ipc::IpcResponse answer;
  std::vector<std::string> routes;
};

TEST(ReelmarkUser, TheCurrentUserFromTheHubsAnswer) {
  User signedIn;
  signedIn.Id = 7;
  signedIn.Name = "Ada";
  signedIn.LoggedIn = true;
  signedIn.Uuid = "u-7";
  signedIn.ApplicationAccess = {"reelmark"};
  struct Case {
    std::string name;
    module_ipc::IpcResponse answer;
    User want;
    bool fails;
  };
  const std::vector<Case> cases = {
      {"a signed-in user",
       {nlohmann::json::parse(R"({"user":{"id":7,"name":"Ada","loggedIn":true,"uuid":"u-7",
                                 "applicationAccess":["reelmark"],"extra":1}})"),
        200, std::nullopt},
       signedIn, false},
      {"no member user", {nlohmann::json::object(), 200, std::nullopt}, User{}, false},
      {"an answer that is not an object", {nlohmann::json::array(), 200, std::nullopt}, User{}, false},
      {"a failed request", {nullptr, 500, base::Error("500: Internal server error at URL x")}, User{}, true},
  };
  for (const auto& c : cases) {
    auto hub = std::make_shared<CannedHub>();
    hub->answer = c.answer;
    auto user = UserService(hub).GetCurrent();
    EXPECT_EQ(hub->routes, std::vector<std::string>{"user"}) << c.name;
    if (c.fails) {
      EXPECT_FALSE(user) << c.name;
      continue;
    }
    ASSERT_TRUE(user) << c.name;
    EXPECT_EQ(user->Id, c.want.Id) << c.name;
    EXPECT_EQ(user->Name, c.want.Name) << c.name;
    EXPECT_EQ(user->LoggedIn, c.want.LoggedIn) << c.name;
    EXPECT_EQ(user->Uuid, c.want.Uuid) << c.name;
    EXPECT_EQ(user->ApplicationAccess, c.want.ApplicationAccess) << c.name;
  }
}

TEST(ReelmarkUser, WithoutAnInstanceTheProcessWideOneIsAsked) {
  tova_api::SetInstance(nullptr);
  EXPECT_FALSE(UserService().GetCurrent());
  auto hub = std::make_shared<CannedHub>();
  hub->answer = {nlohmann::json::parse(R"({"user":{"loggedIn":true,"uuid":"u-1"}})"), 200, std::nullopt};
  tova_api::SetInstance(hub);
  auto user = UserService().GetCurrent();
  tova_api::SetInstance(nullptr);
  ASSERT_TRUE(user);
  EXPECT_EQ(user->Uuid, "u-1");
}

}  // namespace reelmark_user_test

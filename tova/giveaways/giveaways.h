// The client's giveaways page: its content and layout documents from the maker's
// content-delivery network, the staging copies while the test-content switch is on. A signed-in
// user gets another layout than a signed-out one.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "tova/user/user.h"
#include "tova/utils/json/json.h"

namespace tova::giveaways {

using ContentSource = utils::json::ContentSource;
using LayoutSource = utils::json::LayoutSource;
using ContentURL = utils::json::ContentURL;

// "layout_current.json" while the current user holds a token, otherwise (nobody signed in, no
// provider, or a user that cannot be read, which logs a debug line) "layout_current_not_logged_in.json".
struct LayoutURL final : utils::json::urlProvider {
  LayoutURL(std::function<bool()> isTest, std::shared_ptr<user::Provider> users, std::string base)
      : IsTestContentEnabled(std::move(isTest)), UserService(std::move(users)), BaseURL(std::move(base)) {}
  std::function<bool()> IsTestContentEnabled;
  std::shared_ptr<user::Provider> UserService;
  std::string BaseURL;
  std::string Get() const override;
};

}  // namespace tova::giveaways

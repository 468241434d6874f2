// The client's page of the former product: its content and layout documents from the maker's
// content-delivery network, the staging copies while the test-content switch is on.
#pragma once

#include <functional>
#include <string>

#include "tova/utils/json/json.h"

namespace tova::drevon {

using ContentSource = utils::json::ContentSource;
using LayoutSource = utils::json::LayoutSource;
using ContentURL = utils::json::ContentURL;

// "layout.json"; the switch is read at every call, a missing one counts as off.
struct LayoutURL final : utils::json::urlProvider {
  LayoutURL(std::function<bool()> isTest, std::string base)
      : IsTestContentEnabled(std::move(isTest)), BaseURL(std::move(base)) {}
  std::function<bool()> IsTestContentEnabled;
  std::string BaseURL;
  std::string Get() const override;
};

}  // namespace tova::drevon

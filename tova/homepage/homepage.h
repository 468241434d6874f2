// The client's home page: its content and layout documents from the maker's content-delivery
// network, the staging copies while the test-content switch is on. The layout differs by
// platform: the macOS one here, since the client is the same one.
#pragma once

#include <functional>
#include <string>

#include "tova/utils/json/json.h"

namespace tova::homepage {

using ContentSource = utils::json::ContentSource;
using LayoutSource = utils::json::LayoutSource;
using ContentURL = utils::json::ContentURL;

// "layout_macos.json" on macOS, else "layout_msi.json" for a Windows installer package, else
// "layout_current_v2.json".
struct LayoutURL final : utils::json::urlProvider {
  LayoutURL(std::function<bool()> isTest, std::function<bool()> isMac, std::function<bool()> isMSI, std::string base)
      : IsTestContentEnabled(std::move(isTest)), IsMac(std::move(isMac)), IsMSI(std::move(isMSI)), BaseURL(std::move(base)) {}
  std::function<bool()> IsTestContentEnabled;
  std::function<bool()> IsMac;
  std::function<bool()> IsMSI;
  std::string BaseURL;
  std::string Get() const override;
};

}  // namespace tova::homepage

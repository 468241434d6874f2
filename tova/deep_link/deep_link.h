// Deep links into the maker's web site for the client: "<base>/<sub-application>/<data>", the
// two parts inserted as they are (the client sends them already URL-encoded).
#pragma once

#include <string>
#include <string_view>

namespace tova::deep_link {

class service {
 public:
  // `base`: the web site followed by "/deeplink/tova".
  explicit service(std::string base) : base_(std::move(base)) {}
  std::string GenerateDeepLink(std::string_view subAppName, std::string_view data) const;

 private:
  std::string base_;
};

}  // namespace tova::deep_link

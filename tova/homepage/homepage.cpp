// The home page's documents.
#include "tova/homepage/homepage.h"

namespace tova::homepage {

std::string LayoutURL::Get() const {
  auto on = [](const std::function<bool()>& test) { return test && test(); };
  const char* file = on(IsMac) ? "layout_macos.json" : on(IsMSI) ? "layout_msi.json" : "layout_current_v2.json";
  return utils::json::BucketURL(BaseURL, IsTestContentEnabled, file);
}

}  // namespace tova::homepage

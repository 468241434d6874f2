// The former product's page documents: "content.json" and "layout.json".
#include "tova/drevon/drevon.h"

namespace tova::drevon {

std::string LayoutURL::Get() const {
  return utils::json::BucketURL(BaseURL, IsTestContentEnabled, "layout.json");
}

}  // namespace tova::drevon

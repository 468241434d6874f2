// The client of the maker's web-site promotions API: the active promotions and a user's
// personal promotion code. Failures are the web-services client's APIError, unchanged.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/json.h"
#include "tova/webservices/client/client.h"

namespace tova::webservices::dotcom {

struct Promo {
  int64_t Id = 0;
  std::string Name;
  std::string Slug;
  std::string Start_date;
  std::string End_date;
  static base::JsonFields JsonDecl() {
    return {"dotcom.Promo", {base::JsonField<&Promo::Id>("id"), base::JsonField<&Promo::Name>("name"),
                             base::JsonField<&Promo::Slug>("slug"), base::JsonField<&Promo::Start_date>("start_date"),
                             base::JsonField<&Promo::End_date>("end_date")}};
  }
};

struct PromotionCode {
  std::string Uuid;
  std::string PromoCodeUrl;
  static base::JsonFields JsonDecl() {
    return {"dotcom.PromotionCode",
            {base::JsonField<&PromotionCode::Uuid>("uuid"), base::JsonField<&PromotionCode::PromoCodeUrl>("promo_code_url")}};
  }
};

// What the user service holds.
class DotcomService {
 public:
  virtual ~DotcomService() = default;
  // The answer's object; the active promotions are the list under "promos".
  virtual base::Result<std::map<std::string, std::vector<Promo>>> GetActivePromos() = 0;
  // The link that carries the user's code.
  virtual base::Result<std::string> GetPromoCode(const std::string& promotion, const std::string& accessToken,
                                                 const std::string& userID) = 0;
};

struct Config {
  std::string ClientID{};
  std::string ClientSecret{};
  client::TovaVersionInfo VersionInfo{};
  std::string String() const { return "<redacted>"; }
};

class dotcomService final : public DotcomService {
 public:
  dotcomService(std::shared_ptr<client::DotcomClient> c, Config config) : client_(std::move(c)), config_(std::move(config)) {}
  base::Result<std::map<std::string, std::vector<Promo>>> GetActivePromos() override;
  // The promotion name is one path segment, escaped as such: it cannot reach another route.
  base::Result<std::string> GetPromoCode(const std::string& promotion, const std::string& accessToken,
                                         const std::string& userID) override;

 private:
  std::shared_ptr<client::DotcomClient> client_;
  Config config_;
};

inline std::shared_ptr<dotcomService> NewService(std::shared_ptr<client::DotcomClient> c, Config config) {
  return std::make_shared<dotcomService>(std::move(c), std::move(config));
}

}  // namespace tova::webservices::dotcom

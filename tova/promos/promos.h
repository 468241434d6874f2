// The maker's active promotions as the client lists them, and personal promotion codes.
//
// The list comes from the web site through the user service; each fresh answer replaces the
// copy kept in the hub table active_promos, and while the web site cannot be reached the kept
// promotions that are running now stand in for it. Code requests pass through unchanged, so the
// web-services client's error kinds ("403 Forbidden") stay reachable in the chain.
//
// No lock of its own: the service shares the hub's database connection, and a refresh of the
// table is one transaction, so two refreshes never mix their rows.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/time.h"
#include "shared/dbconfig/db.h"
#include "tova/webservices/dotcom/dotcom.h"

namespace tova::user::userservice {
class service;
}

namespace tova::promos {

using Promo = webservices::dotcom::Promo;

// The user service as far as promotions go.
class userService {
 public:
  virtual ~userService() = default;
  virtual base::Result<std::map<std::string, std::vector<Promo>>> GetActivePromos() = 0;
  virtual base::Result<std::string> GetPromoCode(const std::string& promotion) = 0;
};

// The hub's user service as this one calls it; `users` must outlive the adapter.
std::shared_ptr<userService> FromUserService(std::shared_ptr<user::userservice::service> users);

class service {
 public:
  using Clock = std::function<base::Time()>;
  static std::shared_ptr<service> New(std::shared_ptr<dbconfig::DB> db, std::shared_ptr<userService> users,
                                      Clock clock = base::Time::Now);

  // The slugs of the active promotions and an error. From the web site: every slug of its list
  // under "promos", in order and without a date test, with the error of the last statement that
  // stored them. Otherwise (the web-site failure is logged, not returned): the stored rows whose
  // start lies strictly before now and whose end strictly after (a date that does not parse
  // counts as the zero time), with the error of reading them.
  std::pair<std::vector<std::string>, std::optional<base::Error>> GetActivePromos();
  // The link that carries the user's code; the user service's result unchanged.
  base::Result<std::string> GetPromoCode(const std::string& promotion);

 private:
  service(std::shared_ptr<dbconfig::DB> db, std::shared_ptr<userService> users, Clock clock)
      : db_(std::move(db)), userService_(std::move(users)), clock_(std::move(clock)) {}
  std::pair<std::vector<std::string>, std::optional<base::Error>> stored();
  std::pair<std::vector<std::string>, std::optional<base::Error>> replace(const std::vector<Promo>& promos);

  std::shared_ptr<dbconfig::DB> db_;
  std::shared_ptr<userService> userService_;
  Clock clock_;
};

}  // namespace tova::promos

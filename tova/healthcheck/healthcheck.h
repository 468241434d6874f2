// Proves that the hub database still answers.
#pragma once

#include <memory>

#include "lib/base/error.h"
#include "shared/dbconfig/db.h"
#include "shared/tovahealth/tovahealth.h"

namespace tova::healthcheck {

class Service {
 public:
  // Fails with "nil parameter in NewService" without a database.
  static base::Result<std::unique_ptr<Service>> NewService(std::shared_ptr<dbconfig::DB> db);
  // Both fields true when the database answers a query, both false otherwise. Any task.
  tovahealth::HealthCheck Run();

 private:
  explicit Service(std::shared_ptr<dbconfig::DB> db) : db_(std::move(db)) {}
  std::shared_ptr<dbconfig::DB> db_;
};

}  // namespace tova::healthcheck

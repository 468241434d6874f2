// The health query.
#include "tova/healthcheck/healthcheck.h"

namespace tova::healthcheck {

base::Result<std::unique_ptr<Service>> Service::NewService(std::shared_ptr<dbconfig::DB> db) {
  if (!db) return base::Fail("nil parameter in NewService");
  return std::unique_ptr<Service>(new Service(std::move(db)));
}

tovahealth::HealthCheck Service::Run() {
  auto count = db_->Run([](SQLite::Database& c) { return c.execAndGet("select count(*) from sqlite_master").getInt64(); });
  bool ok = count.has_value();
  return {ok, ok};
}

}  // namespace tova::healthcheck

// Opening the clip database's pool.
#include "shared/reelmark_dbconfig/connector.h"

#include <mutex>
#include <optional>

#include "lib/base/log.h"
#include "lib/base/path.h"
#include "shared/dbconfig/dbconf.h"

namespace reelmark_dbconfig::connector {

namespace {

std::mutex gConnectorMu;  // the connector's once-guard; guards everything below
std::optional<base::Status> gConnectorResult;
std::shared_ptr<dbconfig::DB> gPool;
std::string gEnvironment = "uninitialized";
std::string gOpenString = "uninitialized";

}  // namespace

int PoolSizeFor(const std::string& environment) { return environment == "test" ? 3 : 1; }

base::Status Init(const IDBConnectorConfig& config) {
  std::lock_guard lock(gConnectorMu);
  if (gConnectorResult) return *gConnectorResult;
  auto fail = [&](const base::Error& err) -> base::Status {
    gConnectorResult = base::Status(base::Fail(err));
    return *gConnectorResult;
  };
  const std::string folder = config.DatabasePath();
  gEnvironment = config.DBEnvironment();
  auto raw = dbconfig::ReadOpenStringLogged(folder, gEnvironment);
  if (!raw) return fail(raw.error());
  dbconfig::OpenString open = dbconfig::ResolveOpenString(*raw, folder);
  gOpenString = open.open;
  dbconfig::OpenOptions options;
  options.poolSize = PoolSizeFor(gEnvironment);
  options.create = false;
  const std::string shippedFolder = config.ShippedDatabaseFolder();
  const std::string shipped = shippedFolder.empty() || open.path.empty()
                                  ? std::string()
                                  : base::path::Join(shippedFolder, base::path::Base(open.path));
  auto pool = dbconfig::OpenMended(open.open, shipped, options);
  if (!pool) {
    base::LogError("Can not establish db connection: %v", pool.error());
    return fail(pool.error());
  }
  gPool = *pool;
  gConnectorResult = base::Status{};
  return {};
}

std::string Environment() {
  std::lock_guard lock(gConnectorMu);
  return gEnvironment;
}

std::string OpenString() {
  std::lock_guard lock(gConnectorMu);
  return gOpenString;
}

std::shared_ptr<dbconfig::DB> Handle() {
  std::lock_guard lock(gConnectorMu);
  return gPool;
}

void ResetForTesting() {
  std::shared_ptr<dbconfig::DB> pool;
  {
    std::lock_guard lock(gConnectorMu);
    pool = std::move(gPool);
    gConnectorResult.reset();
    gEnvironment = "uninitialized";
    gOpenString = "uninitialized";
  }
  if (pool) pool->Close();
}

}  // namespace reelmark_dbconfig::connector

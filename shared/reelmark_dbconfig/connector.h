// The clip database's connection pool: opened once per process from the open string that
// dbconf.yml in the database folder gives for the environment, with 3 connections in the
// environment named exactly "test" and 1 in every other.
//
// This layer is the clip database's own: its pool, once-guards and initialised flag are apart
// from the core database's (core/db), so the two are opened and initialised independently. It
// is built on shared/dbconfig (the pool, dbconf.yml, the key/value table and typed settings).
//
// The clip database ships with the installation: a file that is missing or empty starts as the
// installation's copy (the file of the same name in ShippedDatabaseFolder), and a corrupt one is
// kept aside as "<name>.corrupt-<time>" and started again from it; without that copy a missing
// file is an error here, never made from nothing.
#pragma once

#include <memory>
#include <string>

#include "lib/base/error.h"
#include "shared/dbconfig/db.h"

namespace reelmark_dbconfig {

// What opening the database needs of the clip settings.
class IDBConnectorPathConfig {
 public:
  virtual ~IDBConnectorPathConfig() = default;
  // The folder that holds dbconf.yml.
  virtual std::string DatabasePath() const = 0;
  // The installation's folder of shipped databases; empty: none.
  virtual std::string ShippedDatabaseFolder() const { return {}; }
};
class IDBConnectorEnvironmentConfig {
 public:
  virtual ~IDBConnectorEnvironmentConfig() = default;
  // The environment name ("production", "test", ...).
  virtual std::string DBEnvironment() const = 0;
};
class IDBConnectorConfig : public IDBConnectorPathConfig, public IDBConnectorEnvironmentConfig {};
using IDBConfig = IDBConnectorConfig;

namespace connector {

// The pool size for an environment: 3 for exactly "test", else 1.
int PoolSizeFor(const std::string& environment);

// Once per process: reads the open string (dbconf.yml in DatabasePath(), key "<env>.open",
// $NAME and ${NAME} expanded, a relative file taken against the folder) and opens the pool,
// mended as the file comment says (dbconfig::OpenMended).
// The failures that end the process are logged here ("yaml.ReadFile(%s): %v", "Error getting db
// open: %v", "Can not establish db connection: %v") and returned for start-up to raise. Later
// calls do nothing and return the first call's result.
base::Status Init(const IDBConnectorConfig& config);

// The environment name and the open string as read by Init; "uninitialized" before.
std::string Environment();
std::string OpenString();

// The pool; null before a successful Init.
std::shared_ptr<dbconfig::DB> Handle();

// Closes the pool and forgets Init (tests only; the running core never tears the layer down).
void ResetForTesting();

}  // namespace connector
}  // namespace reelmark_dbconfig

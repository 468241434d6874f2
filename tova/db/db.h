// The hub's database: dbconf.yml names the SQLite file per database environment; the hub opens
// it with one shared connection, so its statements run one after another, and brings its schema
// (the scripts in schema/) up to date.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "shared/dbconfig/db.h"
#include "shared/dbconfig/schema.h"

namespace tova::db {

// The "open" entry of the environment `env` in "<folder>/dbconf.yml" (the dotted key
// "<env>.open"), environment variables in it not expanded, with a relative file name taken
// against `folder`, as the core's database names its file: a data folder moved or restored
// elsewhere opens its own database. An absolute file that is gone, in a folder that is gone
// too or beside a file of that name in `folder`, is read as `folder`'s own (a data folder laid
// out by an earlier version named its database with the absolute path it was made at).
// Failures are logged at CRITICAL and returned.
base::Result<std::string> GetFilename(std::string_view folder, std::string_view env);

// Opens "<open>?cache=shared" with one connection and checks that it answers and is whole
// (dbconfig::OpenChecked). The file name is what stands before the first "?". A damaged file
// is refused untouched, with an error that names it.
base::Result<std::shared_ptr<dbconfig::DB>> Connect(std::string_view open);

// What a store's read of one row returns when there is none (compare with Is).
const base::Error& ErrNoRows();

// The hub's schema scripts, oldest first.
const std::vector<dbconfig::SchemaScript>& HubSchema();

// GetFilename, Connect and the schema, as start-up runs them; any error is fatal there.
base::Result<std::shared_ptr<dbconfig::DB>> Open(std::string_view folder, std::string_view env);

}  // namespace tova::db

// dbconf.yml: the open string of each database environment, a mapping per environment name
// with the key "open". Every program that opens its database from such a file reads it here;
// each caller logs the failure in its own words.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace dbconfig {

// What went wrong reading dbconf.yml, carried as the error's payload.
enum class DbconfFailure {
  kUnreadable,  // missing ("not found"), unreadable or not valid YAML
  kNoOpen,      // no text under "<env>.open"
};

// The path of dbconf.yml in `folder`.
std::string DbconfPath(std::string_view folder);

// The value of the dotted key "<env>.open" in "<folder>/dbconf.yml", unchanged (environment
// variables are not expanded). Errors carry a DbconfFailure.
base::Result<std::string> ReadOpenString(std::string_view folder, std::string_view env);

// ReadOpenString, with a failure logged at error level as the core's databases log it:
// "Error getting db open: %v" without the key, "yaml.ReadFile(%s): %v" (the file) otherwise.
base::Result<std::string> ReadOpenStringLogged(std::string_view folder, std::string_view env);

// The open string of dbconf.yml with $NAME and ${NAME} expanded from the process environment (an
// unset variable gives the empty text; not with `expandEnv` false) and a relative file name
// taken against `databasePath`; `path` is the database file itself (empty or ":memory:" for a
// database in memory).
struct OpenString {
  std::string open;
  std::string path;
};
OpenString ResolveOpenString(std::string_view raw, std::string_view databasePath, bool expandEnv = true);

}  // namespace dbconfig

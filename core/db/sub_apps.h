// The `sub_apps` table as the core's sub-application host reads it: every row, and the enabled
// flag of one name. The core never writes the table (its rows come with the schema).
#pragma once

#include <string_view>
#include <vector>

#include "core/sub_apps/sub_apps.h"
#include "lib/base/error.h"

namespace core::db {

// Every row in database order, with run state and metadata left empty.
base::Result<std::vector<sub_apps::SubApp>> GetAllSubApps();
// The row's enabled flag; false without a row (no message) and on other failures (a warning).
bool IsSubAppEnabled(std::string_view name);

}  // namespace core::db

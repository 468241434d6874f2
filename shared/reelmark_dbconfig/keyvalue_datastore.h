// The clip database's key/value table: the shared key/value interactor over the clip pool,
// accepting only the table "reelmark_settings" (the name is joined into the statements' text).
// Saving a key is one upsert, so two tasks saving the same new key leave one row.
#pragma once

#include <memory>
#include <string_view>

#include "lib/base/error.h"
#include "shared/dbconfig/table_interactors/key_value_table.h"

namespace reelmark_dbconfig::keyvalue_datastore {

using dbconfig::table_interactors::KeyValueTableInteractor;

inline constexpr std::string_view kSettingsTable = "reelmark_settings";

// Fails before Init and for any other table name.
base::Result<std::shared_ptr<KeyValueTableInteractor>> NewKeyValueTableInteractor(std::string_view table);

}  // namespace reelmark_dbconfig::keyvalue_datastore

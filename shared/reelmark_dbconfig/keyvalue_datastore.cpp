// The clip settings table on the clip pool.
#include "shared/reelmark_dbconfig/keyvalue_datastore.h"

#include "shared/reelmark_dbconfig/functions.h"

namespace reelmark_dbconfig::keyvalue_datastore {

base::Result<std::shared_ptr<KeyValueTableInteractor>> NewKeyValueTableInteractor(std::string_view table) {
  if (!functions::Initialized()) return base::Fail(functions::ErrNotInitialized());
  return KeyValueTableInteractor::New(connector::Handle(), table, {kSettingsTable});
}

}  // namespace reelmark_dbconfig::keyvalue_datastore

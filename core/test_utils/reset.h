// The administrative database reset behind POST /resetDatabase (registered only with admin APIs
// enabled): empties the user's tables and keeps the installation's (devices, bindings, stored
// commands and the rest).
#pragma once

#include "lib/base/error.h"

namespace core::test_utils {

// Makes sure the configuration and the database are initialised (after the first time both
// steps change nothing, so the running configuration, its core API key and its saved-setting
// bindings stay as they are), then runs the eight deletes in order on one pooled connection. A
// failing delete is logged at warning level and the next one still runs. Fails only when the
// configuration or the database cannot be had.
base::Status ResetDatabase();

}  // namespace core::test_utils

#include "core/test_utils/reset.h"

#include <array>
#include <string_view>

#include "core/config/config.h"
#include "core/db/db.h"
#include "lib/base/log.h"

namespace core::test_utils {

namespace {

constexpr std::array<std::string_view, 8> kDeletes = {
    "delete from immutable_configurations", "delete from users_devices",  "delete from central_auth_tokens",
    "delete from macros",                   "delete from configurations", "delete FROM application_settings",
    "delete from feature_splash_info",      "delete from global_device_settings",
};

}  // namespace

base::Status ResetDatabase() {
  if (auto st = config::Init(); !st) return base::Fail(base::Errorf("Config did not initialize properly: %v", st.error()));
  auto cfg = config::Get();
  if (!cfg) return base::Fail("Config did not initialize properly: no configuration");
  if (auto st = db::Init(*cfg); !st) base::LogError("error initializing the database for the reset: %v", st.error());
  // Binding the saved settings a second time would replace them under the feet of the tasks
  // reading them; bound once, they read the table on every call and see the emptied rows.
  if (!config::DatabaseSettingsBound(cfg.get())) {
    if (auto table = db::NewKeyValueTable("application_settings"); table) {
      config::InitializeDatabaseSettings(*table, cfg.get());
    }
  }
  auto handle = db::Handle();
  if (!handle) {
    base::LogError("GetDBConnection() called before connection pool created");
    return base::Fail("GetDBConnection() called before connection pool created");
  }
  // One connection for all eight, so with the usual single connection nothing runs between them.
  return handle->Run([&](SQLite::Database&) {
    for (std::string_view sql : kDeletes) {
      if (auto st = handle->Exec(sql); !st) base::LogWarn("database reset: %s: %v", sql, st.error());
    }
  });
}

}  // namespace core::test_utils

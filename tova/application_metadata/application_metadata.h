// What the hub remembers about its installation in the table application_metadata (when it
// first ran, its platform role, when the identity check was first due) and the summary record
// the client asks for.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "lib/base/error.h"
#include "lib/base/json.h"
#include "lib/base/log.h"
#include "lib/base/time.h"
#include "shared/dbconfig/db.h"
#include "shared/dbconfig/table_interactors/table_interactors.h"
#include "tova/appid/appid.h"
#include "tova/platform/platform.h"

namespace tova::application_metadata {

inline constexpr std::string_view kTable = "application_metadata";
inline constexpr std::string_view kFirstRunAt = "first_run_at";
inline constexpr std::string_view kPlatformRole = "platform_role";
inline constexpr std::string_view kIdentifyCheckRunAt = "identify_check_run_at";
inline constexpr std::string_view kMacRole = "mac";

struct ApplicationMetadata {
  std::string TovaVersion;
  std::string PlatformRole;
  std::string DrevonGUID;
  std::string TovaInstallID;
  std::string TovaAnonymousID;
  static base::JsonFields JsonDecl() {
    return {"application_metadata.ApplicationMetadata",
            {base::JsonField<&ApplicationMetadata::TovaVersion>("tovaVersion"),
             base::JsonField<&ApplicationMetadata::PlatformRole>("platformRole"),
             base::JsonField<&ApplicationMetadata::DrevonGUID>("drevonGUID"),
             base::JsonField<&ApplicationMetadata::TovaInstallID>("tovaInstallID"),
             base::JsonField<&ApplicationMetadata::TovaAnonymousID>("tovaAnonymousID")}};
  }
};

class Service {
 public:
  using Clock = std::function<base::Time()>;

  // Records the first run, the platform role and the identity check, in that order; the first
  // storage failure ends the construction with that error. Fails with
  // "nil parameter in NewApplicationMetadataService" without a database, identifier service or
  // platform service.
  static base::Result<std::unique_ptr<Service>> New(std::shared_ptr<dbconfig::DB> db, base::Logger* logger,
                                                    std::string version,
                                                    std::shared_ptr<const appid::AppIDService> ids,
                                                    std::shared_ptr<const platform::Service> platform,
                                                    Clock clock = base::Time::Now);

  // Whether this start stored first_run_at / identify_check_run_at.
  bool IsFirstRun() const { return firstRun_; }
  bool ShouldSendIdentify() const { return shouldSendIdentify_; }
  // The identifiers are read at each call, so a replaced anonymous id shows at once.
  ApplicationMetadata GetMetadata() const;
  bool IsMac() const { return true; }

 private:
  Service() = default;
  base::Status InitializeFirstRun();
  base::Status InitializePlatformRole();
  base::Status InitializeIdentifyRun();
  // Found: the stored time; not found: nullopt; other failures (an unreadable time included) as errors.
  base::Result<std::optional<base::Time>> ReadTime(std::string_view key);

  std::shared_ptr<dbconfig::table_interactors::IKeyValueTableInteractor> table_;
  base::Logger* logger_ = nullptr;
  Clock clock_;
  bool firstRun_ = false;
  bool shouldSendIdentify_ = false;
  std::string version_;
  std::shared_ptr<const appid::AppIDService> ids_;
  std::shared_ptr<const platform::Service> platform_;
  std::string platformRole_;
};

}  // namespace tova::application_metadata

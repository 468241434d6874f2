// The installation's identifiers, kept in "appids.json" in the hub data folder: an install id
// made once, an anonymous id replaced whenever personalisation changes, the web installer's id
// (only ever read from the file) and the core service's installation GUID (copied from its
// "guid.json").
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/json.h"
#include "lib/base/log.h"
#include "lib/base/time.h"
#include "platform/registry/registry.h"
#include "shared/ioutils/ioutils.h"

namespace tova::appid {

inline constexpr std::string_view kFileName = "appids.json";
inline constexpr std::string_view kDrevonFileName = "guid.json";
inline constexpr std::string_view kInstallPrefix = "tovainst";
inline constexpr std::string_view kAnonymousPrefix = "tovaanon";
inline constexpr std::string_view kNilUUID = "00000000-0000-0000-0000-000000000000";

// What readers of the identifiers need.
class AppIDService {
 public:
  virtual ~AppIDService() = default;
  virtual std::string AnonymousID() const = 0;
  virtual std::string DrevonID() const = 0;
  virtual base::Result<std::string> GenerateAndSaveAnonymousID() = 0;
  virtual std::string InstallID() const = 0;
  virtual std::string WebInstallerID() const = 0;
};

// The file's content, keys in this order.
struct AppIDs {
  std::string InstallID;
  std::string AnonymousID;
  std::string WebInstallerID;
  std::string DrevonGUID;
  static base::JsonFields JsonDecl() {
    return {"appid.appIDs",
            {base::JsonField<&AppIDs::InstallID>("install_id"), base::JsonField<&AppIDs::AnonymousID>("anonymous_id"),
             base::JsonField<&AppIDs::WebInstallerID>("webinstaller_id,omitempty"),
             base::JsonField<&AppIDs::DrevonGUID>("drevon_guid,omitempty")}};
  }
};

// prefix "_" KSUID, stamped 00:00:00 UTC of the calendar date `now` shows in its own zone.
base::Result<std::string> NewUniqueID(std::string_view prefix, const base::Time& now);

struct Options {
  bool imagingCheck = false;
  std::string drevonFolder;  // where "guid.json" lies
  std::function<base::Time()> clock = base::Time::Now;
  base::Logger* logger = nullptr;  // the default logger when null
  ioutils::IUtils* fs = nullptr;   // the real file system when null; reads only
};

class Service final : public AppIDService {
 public:
  // Loads, completes and (when something was added) saves the identifiers. Never fails: every
  // problem is logged and the service goes on with what it has.
  static std::unique_ptr<Service> NewWithConfig(std::string dataFolder,
                                                std::shared_ptr<const ::platform::registry::IRegistry> registry,
                                                Options options);

  std::string AnonymousID() const override { return Current()->AnonymousID; }
  std::string DrevonID() const override { return Current()->DrevonGUID; }
  base::Result<std::string> GenerateAndSaveAnonymousID() override;
  std::string InstallID() const override { return Current()->InstallID; }
  std::string WebInstallerID() const override { return Current()->WebInstallerID; }

 private:
  Service() = default;
  void Init();
  bool IsImaging() const;
  base::Result<std::string> FindDrevonGUID() const;
  base::Status Save(const AppIDs& ids) const;
  std::shared_ptr<const AppIDs> Current() const;
  void Swap(std::shared_ptr<const AppIDs> next);

  std::string file_;
  std::string drevonFile_;
  bool imagingCheck_ = false;
  std::shared_ptr<const ::platform::registry::IRegistry> registry_;
  std::function<base::Time()> clock_;
  base::Logger* logger_ = nullptr;
  ioutils::IUtils* fs_ = nullptr;
  mutable std::mutex mu_;  // guards ids_ (the pointer; a record is never changed once shared)
  std::shared_ptr<const AppIDs> ids_ = std::make_shared<const AppIDs>();
  std::mutex genMu_;  // one replacement of the anonymous id at a time
};

}  // namespace tova::appid

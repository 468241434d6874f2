#include "tova/appid/appid.h"

#include "lib/base/atomic_file.h"
#include "lib/base/file.h"
#include "lib/base/format.h"
#include "lib/base/ids.h"
#include "lib/base/path.h"

namespace tova::appid {

base::Result<std::string> NewUniqueID(std::string_view prefix, const base::Time& now) {
  base::Time midnight = base::Time::Date(now.Year(), now.Month(), now.Day(), 0, 0, 0, 0);
  auto id = base::KSUID::NewWithTime(midnight.Unix());
  if (!id) return base::Fail(id.error());
  return std::string(prefix) + "_" + id->String();
}

std::unique_ptr<Service> Service::NewWithConfig(std::string dataFolder,
                                                std::shared_ptr<const ::platform::registry::IRegistry> registry,
                                                Options options) {
  std::unique_ptr<Service> s(new Service());
  s->file_ = base::path::Join(dataFolder, kFileName);
  s->drevonFile_ = base::path::Join(options.drevonFolder, kDrevonFileName);
  s->imagingCheck_ = options.imagingCheck;
  s->registry_ = registry ? std::move(registry) : std::make_shared<::platform::registry::darwinRegistryModel>();
  s->clock_ = options.clock ? std::move(options.clock) : base::Time::Now;
  s->logger_ = options.logger ? options.logger : &base::DefaultLogger();
  s->fs_ = options.fs ? options.fs : &ioutils::Default();
  s->Init();
  return s;
}

std::shared_ptr<const AppIDs> Service::Current() const {
  std::lock_guard lock(mu_);
  return ids_;
}

void Service::Swap(std::shared_ptr<const AppIDs> next) {
  std::lock_guard lock(mu_);
  ids_ = std::move(next);
}

// The registry of this platform knows no image preparation state.
bool Service::IsImaging() const { return false; }

void Service::Init() {
  if (imagingCheck_ && IsImaging()) {
    AppIDs zero;
    zero.AnonymousID = std::string(kAnonymousPrefix) + "_" + base::KSUID().String();
    zero.InstallID = std::string(kInstallPrefix) + "_" + base::KSUID().String();
    zero.DrevonGUID = std::string(kNilUUID);
    Swap(std::make_shared<const AppIDs>(std::move(zero)));
    return;
  }

  AppIDs ids;
  bool damaged = false;
  if (auto data = fs_->ReadFile(file_); !data) {
    if (!fs_->Lstat(file_)) {
      logger_->Debug("no appids file '%s'", file_);
    } else {
      logger_->Error("error while loading appids file '%s': %s", file_, data.error());
    }
  } else if (auto st = base::JsonUnmarshal(*data, ids); !st) {
    logger_->Error("error while loading appids file '%s': %s", file_, st.error());
    damaged = true;
  }

  bool changed = false;
  base::Time now = clock_();
  if (ids.AnonymousID.empty()) {
    if (auto id = NewUniqueID(kAnonymousPrefix, now)) {
      ids.AnonymousID = *id;
      changed = true;
    } else {
      logger_->Error("error while generating anonymous id: %s", id.error());
    }
  }
  if (ids.InstallID.empty()) {
    if (auto id = NewUniqueID(kInstallPrefix, now)) {
      ids.InstallID = *id;
      changed = true;
    } else {
      logger_->Error("error while generating install id: %s", id.error());
    }
  }
  if (ids.DrevonGUID.empty()) {
    if (auto guid = FindDrevonGUID()) {
      ids.DrevonGUID = *guid;
      changed = changed || !guid->empty();
    } else {
      logger_->Debug("could not find drevon guid: %s", guid.error());
    }
  }

  if (changed && damaged) {
    // The new file does not replace the damaged one: that is kept beside it.
    auto moved = base::MoveAside(file_);
    if (!moved) {
      logger_->Error("error while saving appids file '%s': %s", file_, moved.error());
      return;
    }
    logger_->Warn("kept the damaged appids file '%s' as '%s'", file_, moved->target);
  }
  if (changed) {
    if (auto st = Save(ids); !st) {
      // Without a stored install id, a made-up one would change on every start: report none.
      logger_->Error("error while saving appids file '%s': %s", file_, st.error());
      return;
    }
  }
  Swap(std::make_shared<const AppIDs>(std::move(ids)));
}

base::Result<std::string> Service::FindDrevonGUID() const {
  auto data = fs_->ReadFile(drevonFile_);
  if (!data) return base::Fail(data.error());
  std::map<std::string, std::string> fields;
  if (auto st = base::JsonUnmarshal(*data, fields); !st) return base::Fail(st.error());
  std::string guid = fields["guid"];
  if (guid == kNilUUID) return std::string();
  return guid;
}

base::Status Service::Save(const AppIDs& ids) const {
  auto text = base::JsonMarshal(ids);
  if (!text) return base::Fail(text.error());
  // Written whole or not at all: a cut-off file would lose the install id, which is made once.
  return base::WriteFileAtomic(file_, *text, 0644);
}

base::Result<std::string> Service::GenerateAndSaveAnonymousID() {
  std::lock_guard gen(genMu_);
  auto next = std::make_shared<AppIDs>(*Current());
  auto id = NewUniqueID(kAnonymousPrefix, clock_());
  next->AnonymousID = id ? *id : std::string();
  Swap(next);
  if (!id) return base::Fail(id.error());
  if (auto st = Save(*next); !st) return base::Fail(st.error());
  return *id;
}

}  // namespace tova::appid

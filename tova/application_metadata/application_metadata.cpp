/*
 * Keeps the hub's installation facts in a key-value table and combines them with the version and
 * identifiers on request. New checks its dependencies, opens the table and runs three start-up
 * steps in a fixed order. Each step keeps a value that is already stored, writes a missing one,
 * and passes over one it cannot read; only a failed write ends construction. The flags and the
 * role are settled by then, and GetMetadata only reads.
 */
#include "tova/application_metadata/application_metadata.h"

#include "shared/dbconfig/table_interactors/key_value_table.h"

namespace tova::application_metadata {

namespace {
// Created once and not deleted, so the reference stays valid until the process ends. It lets the
// steps log without testing for a null logger.
base::Logger& Discard() {
  static base::Logger* logger = new base::Logger();  // no filters: writes nothing
  return *logger;
}
}  // namespace

base::Result<std::unique_ptr<Service>> Service::New(std::shared_ptr<dbconfig::DB> db, base::Logger* logger,
                                                    std::string version,
                                                    std::shared_ptr<const appid::AppIDService> ids,
                                                    std::shared_ptr<const platform::Service> platform, Clock clock) {
  if (!db || !ids || !platform) return base::Fail("nil parameter in NewApplicationMetadataService");
  auto table = dbconfig::table_interactors::KeyValueTableInteractor::New(std::move(db), kTable, {kTable});
  if (!table) return base::Fail(table.error());
  // The constructor is private, so std::make_unique could not reach it.
  std::unique_ptr<Service> s(new Service());
  s->table_ = *table;
  s->logger_ = logger ? logger : &Discard();
  // The default argument covers only an omitted clock; an empty std::function passed explicitly
  // would throw when called, so it is replaced here.
  s->clock_ = clock ? std::move(clock) : base::Time::Now;
  s->version_ = std::move(version);
  s->ids_ = std::move(ids);
  s->platform_ = std::move(platform);
  // The steps use table_, logger_ and clock_, so those must be set first. When a later step fails,
  // rows written by earlier ones remain.
  if (auto st = s->InitializeFirstRun(); !st) return base::Fail(st.error());
  if (auto st = s->InitializePlatformRole(); !st) return base::Fail(st.error());
  if (auto st = s->InitializeIdentifyRun(); !st) return base::Fail(st.error());
  return s;
}

base::Result<std::optional<base::Time>> Service::ReadTime(std::string_view key) {
  auto got = table_->GetStringValue(key);
  if (!got) return base::Fail(got.error());
  if (!got->found) return std::optional<base::Time>();
  auto t = base::ParseRFC3339(got->value);
  if (!t) return base::Fail(t.error());
  return std::optional<base::Time>(*t);
}

base::Status Service::InitializeFirstRun() {
  auto got = ReadTime(kFirstRunAt);
  // A row that cannot be read (or holds no time) is left as it is: it is not a first run.
  if (!got || got->has_value()) return {};
  if (auto st = table_->SetStringValue(kFirstRunAt, base::FormatRFC3339(clock_())); !st) {
    logger_->Error("Failed to save firstRunAt timestamp");
    return st;
  }
  // Raised only once the row is stored, so the flag and the table agree.
  firstRun_ = true;
  return {};
}

base::Status Service::InitializePlatformRole() {
  auto got = table_->GetStringValue(kPlatformRole);
  if (!got) return {};  // the role stays empty
  if (got->found) {
    platformRole_ = got->value;
    return {};
  }
  // Only a missing row gets the default; a stored role is used as it is, whatever its text.
  platformRole_ = std::string(kMacRole);
  if (auto st = table_->SetStringValue(kPlatformRole, platformRole_); !st) {
    logger_->Error("Failed to save platformRole string");
    return st;
  }
  return {};
}

base::Status Service::InitializeIdentifyRun() {
  auto got = ReadTime(kIdentifyCheckRunAt);
  if (!got || got->has_value()) return {};
  if (auto st = table_->SetStringValue(kIdentifyCheckRunAt, base::FormatRFC3339(clock_())); !st) {
    shouldSendIdentify_ = false;
    logger_->Error("Failed to save identifyRun timestamp");
    return st;
  }
  shouldSendIdentify_ = true;
  return {};
}

ApplicationMetadata Service::GetMetadata() const {
  // Filled by position: the order must follow the fields of ApplicationMetadata, and as all are
  // strings, a swap would still compile.
  return {version_, platformRole_, ids_->DrevonID(), ids_->InstallID(), ids_->AnonymousID()};
}

}  // namespace tova::application_metadata

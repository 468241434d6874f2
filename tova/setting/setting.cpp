/*
 * Turns typed setting values into text rows and back, and announces each change once it is stored.
 * A write finds the key's kind in the spec, has it validate and encode the value, saves the text,
 * then runs the kind's callback and the global one; text input is first decoded by the same kind.
 * A read loads the row and decodes it, falling back to the kind's default when there is no row.
 * The spec and the global callback are shared state under one lock, which is released before
 * storage or callbacks are reached.
 */
#include "tova/setting/setting.h"

#include <SQLiteCpp/Statement.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <regex>

#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/strings.h"

namespace tova::setting {

// ---- Value ----------------------------------------------------------------------------------

std::string Value::TypeName() const {
  struct V {
    std::string operator()(std::monostate) const { return "<nil>"; }
    std::string operator()(bool) const { return "bool"; }
    std::string operator()(double) const { return "float64"; }
    std::string operator()(const std::string&) const { return "string"; }
    std::string operator()(const base::Time&) const { return "time.Time"; }
    std::string operator()(const nlohmann::json& j) const {
      // Anything in the JSON alternative that is not an array is named as a map.
      return j.is_array() ? "[]interface {}" : "map[string]interface {}";
    }
  };
  return std::visit(V{}, v_);
}

std::string Value::String() const {
  struct V {
    std::string operator()(std::monostate) const { return "<nil>"; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(double d) const { return base::Sprintf("%v", d); }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(const base::Time& t) const { return t.Format("2006-01-02 15:04:05.999999999 -0700 MST"); }
    std::string operator()(const nlohmann::json& j) const { return base::Sprintf("%v", j); }
  };
  return std::visit(V{}, v_);
}

Value Value::FromJson(const nlohmann::json& j) {
  if (j.is_null()) return Value();
  if (j.is_boolean()) return Value(j.get<bool>());
  // Integers take this branch too, so a JSON 7 is held as the double 7.0 and AsNumber is the one
  // accessor for numbers.
  if (j.is_number()) return Value(j.get<double>());
  if (j.is_string()) return Value(j.get<std::string>());
  return Json(j);
}

nlohmann::json Value::ToJson() const {
  struct V {
    nlohmann::json operator()(std::monostate) const { return nullptr; }
    nlohmann::json operator()(bool b) const { return b; }
    nlohmann::json operator()(double d) const { return d; }
    nlohmann::json operator()(const std::string& s) const { return s; }
    // JSON has no time type, so a time leaves as text. Passing the result back through FromJson
    // gives a string value, not a time.
    nlohmann::json operator()(const base::Time& t) const { return base::FormatRFC3339Nano(t); }
    nlohmann::json operator()(const nlohmann::json& j) const { return j; }
  };
  return std::visit(V{}, v_);
}

// ---- Kinds ----------------------------------------------------------------------------------

Reading StringKind::Decode(std::string_view text) const { return {Value(std::string(text)), std::nullopt}; }

base::Result<std::string> StringKind::Encode(const Value& value) const {
  if (const auto* s = value.AsString()) return *s;
  return base::Fail("string encoding error");
}

// Without a validator every value passes here, even one that is not a string. Encode is then what
// stops it: storing true under "locale" fails with "string encoding error" before anything is
// saved.
base::Status StringKind::Validate(const Value& value) const {
  if (Validator) return Validator(value);
  return {};
}

// Matches whole spellings only, so "yes", "tRUE" or " true" end in the error together with the
// value false. A row holding such text therefore reads as false plus an error, not as the kind's
// default.
Reading BoolKind::Decode(std::string_view text) const {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"})
    if (text == t) return {Value(true), std::nullopt};
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"})
    if (text == f) return {Value(false), std::nullopt};
  return {Value(false), base::Error(base::Sprintf("strconv.ParseBool: parsing %q: invalid syntax", text))};
}

base::Result<std::string> BoolKind::Encode(const Value& value) const {
  // Writes one spelling whatever came in: "1" given to SetString decodes to true and is stored as
  // "true".
  if (const auto* b = value.AsBool()) return std::string(*b ? "true" : "false");
  return base::Fail("bool encoding error");
}

Reading DateTimeKind::Decode(std::string_view text) const {
  auto t = base::ParseTime(base::kDateTime, text);
  // The error has to travel with the zero time, or a caller could not tell an unreadable row from
  // a real reading.
  if (!t) return {Value(base::Time()), t.error()};
  return {Value(*t), std::nullopt};
}

// Takes a time value, or a string whose quotes are part of its content: "2024-05-01T10:00:00Z"
// with its quotes is stored as 2024-05-01 10:00:00, while the same text without them fails. Other
// types are refused by name.
base::Result<std::string> DateTimeKind::Encode(const Value& value) const {
  if (const auto* t = value.AsTime()) return t->Format(base::kDateTime);
  if (const auto* s = value.AsString()) {
    // The text is a JSON string literal holding an RFC 3339 time, as the client sends one.
    auto parsed = [&]() -> base::Result<base::Time> {
      // Bad JSON comes back as a discarded value, which the next line turns into an ordinary
      // error.
      nlohmann::json j = base::NlohmannParseOrDiscarded(*s);
      if (j.is_discarded() || !j.is_string()) return base::Fail("Time.UnmarshalJSON: input is not a JSON string");
      return base::ParseRFC3339(j.get<std::string>());
    }();
    if (!parsed) return base::Fail(base::Errorf("DateTime encoding error from string: %w", parsed.error()));
    return parsed->Format(base::kDateTime);
  }
  return base::Fail(base::Sprintf("DateTime encoding error:  wrong type %s", value.TypeName()));
}

// ---- Spec -----------------------------------------------------------------------------------

KindPtr Spec::Find(std::string_view key) const {
  // Returns a shared pointer, so a kind found here stays alive for its holder even after Put
  // replaces the entry.
  for (const auto& [k, kind] : entries_)
    if (k == key) return kind;
  return nullptr;
}

void Spec::Put(std::string key, KindPtr kind) {
  // Looking for the key first keeps keys unique, which lets Find stop at its first match, and a
  // replaced kind keeps its place in the order.
  for (auto& [k, existing] : entries_) {
    if (k == key) {
      existing = std::move(kind);
      return;
    }
  }
  entries_.emplace_back(std::move(key), std::move(kind));
}

namespace {

// A key without an entry gives an empty function. Store tests for that before calling, so no
// callback is a normal state.
SaveCallback CallbackFor(const SaveSettingCallbacks& callbacks, std::string_view key) {
  auto it = callbacks.find(key);
  return it == callbacks.end() ? SaveCallback() : it->second;
}

// The kind is filled in through a mutable pointer and returned as a pointer to const, so its
// fields are settled before anyone can register it.
KindPtr MakeBool(bool def, SaveCallback cb = {}) {
  auto k = std::make_shared<BoolKind>();
  k->Default = def;
  k->OnSettingSave = std::move(cb);
  return k;
}

KindPtr MakeString(std::string def, SaveCallback cb = {}) {
  auto k = std::make_shared<StringKind>();
  k->Default = std::move(def);
  k->OnSettingSave = std::move(cb);
  return k;
}

}  // namespace

// Callbacks passed for keys that are not looked up here, such as "overlayEnabled", are ignored
// without notice. The clock function is called once, while the spec is built, and must not be
// empty.
Spec NewAppSettings(const SaveSettingCallbacks& callbacks, const std::function<base::Time()>& now) {
  Spec spec;
  spec.Put("personalizationEnabled", MakeBool(true, CallbackFor(callbacks, "personalizationEnabled")));
  spec.Put("locale", MakeString("system_default", CallbackFor(callbacks, "locale")));
  spec.Put("betaUpdatesEnabled", MakeBool(false));
  spec.Put("shouldAutoStart", MakeBool(true, CallbackFor(callbacks, "shouldAutoStart")));
  spec.Put("overlayEnabled", MakeBool(true));
  spec.Put("loadoutsEligible", MakeBool(false));
  spec.Put("autoDeployLoadouts", MakeBool(true));
  spec.Put("autoApplyPivraPresets", MakeBool(false));
  spec.Put("autoApplyPivraMousePresets", MakeBool(false));
  spec.Put("autoApplyPivraMurmelPresets", MakeBool(true));
  spec.Put("pivraProfilesEnabled", MakeBool(false));
  spec.Put("pivraBlinkingButton", MakeString("blinkAddGame"));
  spec.Put("autoFlattenEQEnabled", MakeBool(true, CallbackFor(callbacks, "autoFlattenEQEnabled")));
  auto date = std::make_shared<DateTimeKind>();
  // 8760 hours are 365 days of 24 hours. The default is fixed for this spec, but a spec built
  // later gets a later date, so the default moves until a row is stored.
  date->Default = now().Add(8760 * base::kHour);
  spec.Put("advancedAudioFirstViewDate", date);
  spec.Put("enableAutomaticGameScanning", MakeBool(true, CallbackFor(callbacks, "enableAutomaticGameScanning")));
  return spec;
}

Spec NewSystemSettingsSpec() {
  auto hb = std::make_shared<StringKind>();
  // Runs in Store before the text is saved, not when a row is read. It expects the bare RFC 3339
  // text, without the JSON quotes that DateTimeKind asks for, and the text is then stored exactly
  // as given.
  hb->Validator = [](const Value& v) -> base::Status {
    const auto* s = v.AsString();
    if (!s) return base::Fail("analytics heartbeat value should be a string");
    if (!base::ParseRFC3339(*s)) return base::Fail("analytics heartbeat string could not be parsed");
    return {};
  };
  Spec spec;
  spec.Put("heartBeat", hb);
  return spec;
}

// ---- Storage --------------------------------------------------------------------------------

const base::Error& ErrNotFound() {
  // Built once, on the first call. Load wraps it with the key, giving text such as "locale: not
  // found", so callers must test with Is and not compare the text.
  static const base::Error err("not found");
  return err;
}

namespace {

// A table name cannot be a bound parameter in SQL, so it is joined into the statements, while keys
// and values are bound. The constructor does not check the name; NewDBStorage does that before
// building one.
class DBStorage final : public Storage {
 public:
  DBStorage(std::shared_ptr<dbconfig::DB> db, std::string table) : db_(std::move(db)), table_(std::move(table)) {}

  // Inserts or overwrites in one statement, so saving "locale" twice leaves one row. SQLite
  // accepts ON CONFLICT(key) only if the key column has a unique index or is the primary key. The
  // statement sets updated_at only when it overwrites.
  base::Status Save(std::string_view key, std::string_view text) override {
    // The table name was checked against ^[a-zA-Z_]+$ before it got here.
    std::string sql = "INSERT INTO " + table_ +
                      " (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value, "
                      "updated_at = CURRENT_TIMESTAMP";
    return db_->Run([&](SQLite::Database& conn) {
      SQLite::Statement st(conn, sql);
      st.bind(1, std::string(key));
      st.bind(2, std::string(text));
      st.exec();
    });
  }

  base::Result<std::string> Load(std::string_view key) override {
    std::string sql = "SELECT value FROM " + table_ + " WHERE key = ?";
    return db_->Run([&](SQLite::Database& conn) -> base::Result<std::string> {
      SQLite::Statement st(conn, sql);
      st.bind(1, std::string(key));
      // No step means no row. Wrapping keeps the not-found error recognisable to Read, which
      // answers it with the default instead of a failure.
      if (!st.executeStep()) return base::Fail(base::Errorf("%v: %w", key, ErrNotFound()));
      return st.getColumn(0).getString();
    });
  }

  // Deleting a key that has no row succeeds, since the statement then simply changes nothing.
  // After a delete, reads give the default again.
  base::Status Delete(std::string_view key) override {
    std::string sql = "DELETE FROM " + table_ + " WHERE key = ?";
    return db_->Run([&](SQLite::Database& conn) {
      SQLite::Statement st(conn, sql);
      st.bind(1, std::string(key));
      st.exec();
    });
  }

 private:
  std::shared_ptr<dbconfig::DB> db_;
  std::string table_;
};

}  // namespace

std::shared_ptr<Storage> NewDBStorage(std::shared_ptr<dbconfig::DB> db, std::string table) {
  static const std::regex kTableName("^[a-zA-Z_]+$");
  // The whole name must match, so digits, dots, spaces and the empty name are refused: "settings2"
  // ends the process.
  if (!std::regex_match(table, kTableName)) {
    std::string msg = base::Sprintf("failed to instantiate setting storage. invalid table name %s", table);
    base::LogCritical("%s", msg);
    // Abort runs no destructors, so the log is flushed first to give the critical record a chance
    // to get out.
    base::DefaultLogger().Flush(std::chrono::seconds(2));
    std::fprintf(stderr, "%s\n", msg.c_str());
    std::abort();
  }
  return std::make_shared<DBStorage>(std::move(db), std::move(table));
}

// ---- Flag -----------------------------------------------------------------------------------

std::string FlagVar::String() const { return base::Sprintf("%v", values_); }

// Splits at the first equals sign, so "a=b=c" gives key "a" and value "b=c". Both sides are
// trimmed, and "locale=" is accepted with an empty value. Whether the key is registered is not
// checked until UpdateFlag.
base::Status FlagVar::Set(std::string_view text) {
  auto eq = text.find('=');
  if (eq == std::string_view::npos) return base::Fail(base::Sprintf("unsupported format: %v", text));
  std::string key(base::strings::TrimSpace(text.substr(0, eq)));
  std::string value(base::strings::TrimSpace(text.substr(eq + 1)));
  if (key.empty()) return base::Fail(base::Sprintf("empty key: %v", text));
  values_[key] = value;
  return {};
}

// ---- Service --------------------------------------------------------------------------------

base::Result<std::unique_ptr<Service>> Service::New(std::optional<Spec> spec, std::shared_ptr<Storage> storage,
                                                    base::Logger* logger) {
  // A null storage is refused as well, which is why the other methods use storage and logger
  // without checking them.
  if (!spec || !logger || !storage) return base::Fail("nil parameter in NewService");
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<Service>(new Service(std::move(*spec), std::move(storage), logger));
}

KindPtr Service::GetSpec(std::string_view key) const {
  std::shared_lock lock(mu_);
  return spec_.Find(key);
}

std::string Service::GetType(std::string_view key) const {
  KindPtr kind = GetSpec(key);
  return kind ? kind->Type() : std::string();
}

// A Set that has already looked up its kind finishes with the old one and its callback. The kind
// must not be null, because GetAll calls through each entry unchecked.
void Service::AddOrUpdateSpec(std::string key, KindPtr kind) {
  std::unique_lock lock(mu_);
  spec_.Put(std::move(key), std::move(kind));
}

std::vector<std::string> Service::Keys() const {
  std::shared_lock lock(mu_);
  std::vector<std::string> keys;
  for (const auto& [k, kind] : spec_.Entries()) keys.push_back(k);
  return keys;
}

// An empty callback turns the global notice off. A Store that has already copied the previous
// callback still runs that one.
void Service::SetGlobalOnChangeCallback(ChangeCallback callback) {
  std::unique_lock lock(mu_);
  onChange_ = std::move(callback);
}

// Keeps two cases apart: a missing row is normal and gives the default without an error, while a
// storage failure gives the default with the error attached. Callers that look only at the value
// see no difference.
Reading Service::Read(std::string_view key, const KindPtr& kind) const {
  auto text = storage_->Load(key);
  if (!text) {
    Value def = kind->GetDefault();
    if (text.error().Is(ErrNotFound())) {
      logger_->Debug("setting %s not found, returning default %v", key, def.String());
      return {def, std::nullopt};
    }
    logger_->Error("error loading setting %s, returning default %v: %v", key, def.String(), text.error());
    return {def, text.error()};
  }
  return kind->Decode(*text);
}

Reading Service::Get(std::string_view key) const {
  KindPtr kind = GetSpec(key);
  if (!kind) {
    logger_->Error("get unknown setting %s", key);
    return {Value(), base::Error("unknown setting")};
  }
  return Read(key, kind);
}

// Copies the entries under the lock and reads storage after releasing it, so a slow read does not
// hold up AddOrUpdateSpec. The rows are read one by one and may reflect writes made in between. A
// setting that fails stays in the result with its fallback value, and its error is only logged.
std::map<std::string, Value> Service::GetAll() const {
  std::vector<std::pair<std::string, KindPtr>> entries;
  {
    std::shared_lock lock(mu_);
    entries = spec_.Entries();
  }
  std::map<std::string, Value> out;
  for (const auto& [key, kind] : entries) {
    Reading r = Read(key, kind);
    if (r.error) logger_->Error("GetAll: error getting %s: %v", key, *r.error);
    out[key] = std::move(r.value);
  }
  return out;
}

// The order matters: any failure returns before the callbacks, so they hear only of values that
// were saved. They receive the value as passed in, not the stored text, so a DateTime set from a
// JSON string is announced as that string.
base::Status Service::Store(const std::string& key, const KindPtr& kind, const Value& value) {
  if (auto st = kind->Validate(value); !st) {
    logger_->Error("validation error for setting %s: %v", key, st.error());
    return st;
  }
  auto text = kind->Encode(value);
  if (!text) {
    logger_->Error("error encoding %s = %v (%s): %v", key, value.String(), value.TypeName(), text.error());
    return base::Fail(text.error());
  }
  if (auto st = storage_->Save(key, *text); !st) {
    logger_->Error("error saving %s = %v to storage: %v", key, value.String(), st.error());
    return st;
  }
  if (const auto& cb = kind->OnSaveCallback()) cb(value);
  // Copied under the lock and called after it is released. Called with the lock held, a callback
  // that used SetGlobalOnChangeCallback would wait for its own thread.
  ChangeCallback onChange;
  {
    std::shared_lock lock(mu_);
    onChange = onChange_;
  }
  if (onChange) onChange(key, value);
  return {};
}

// Does no conversion, so the value must already fit the kind: the text "true" for a Bool key fails
// here with "bool encoding error", whereas SetString accepts it.
base::Status Service::Set(std::string_view key, const Value& value) {
  KindPtr kind = GetSpec(key);
  if (!kind) {
    logger_->Error("set unknown setting %s", key);
    return base::Fail("unknown setting");
  }
  return Store(std::string(key), kind, value);
}

base::Status Service::SetString(std::string_view key, std::string_view text) {
  KindPtr kind = GetSpec(key);
  if (!kind) {
    logger_->Error("setString unknown setting %s", key);
    return base::Fail("unknown setting");
  }
  Reading decoded = kind->Decode(text);
  // Decode gives a value even when it fails. Without this check, "yes" for a Bool key would be
  // stored as false.
  if (decoded.error) {
    logger_->Error("errod decoding %s = '%s': %v", key, text, *decoded.error);
    return base::Fail(*decoded.error);
  }
  return Store(std::string(key), kind, decoded.value);
}

// Goes through the pairs in key order and does not stop at a failure, so a bad pair does not keep
// later ones from being stored.
base::Status Service::UpdateFlag(const FlagVar& flag) {
  UpdateError failed;
  for (const auto& [key, text] : flag.Values()) {
    if (auto st = SetString(key, text); !st) {
      logger_->Error("UpdateFlag: error setting %s = '%s': %v", key, text, st.error());
      failed.Errors.emplace(key, st.error());
    }
  }
  if (failed.Errors.empty()) return {};
  // The text must be made before the next line moves the failures into the payload.
  std::string text = base::Sprintf("errors while updating keys: %v", failed.Errors);
  return base::Fail(base::Error::WithPayload(std::move(text), std::move(failed)));
}

// A missing row yields the kind's default as a success. On a storage failure only the error comes
// back, unlike Get, which also hands over the default.
base::Result<std::string> Service::String(std::string_view key) const {
  Reading r = Get(key);
  if (r.error) return base::Fail(*r.error);
  if (const auto* s = r.value.AsString()) return *s;
  logger_->Error("expected string value for setting %s, got %s: %v", key, r.value.TypeName(), r.value.String());
  return base::Fail("wrong type");
}

base::Result<bool> Service::Bool(std::string_view key) const {
  Reading r = Get(key);
  if (r.error) return base::Fail(*r.error);
  // Tests the type actually held, so a String key holding "true" is a wrong type here and is not
  // converted.
  if (const auto* b = r.value.AsBool()) return *b;
  logger_->Error("expected bool value for setting %s, got %s: %v", key, r.value.TypeName(), r.value.String());
  return base::Fail("wrong type");
}

base::Result<base::Time> Service::DateTime(std::string_view key) const {
  Reading r = Get(key);
  if (r.error) return base::Fail(*r.error);
  // A default comes back as the kind holds it, while a stored time has been through the text form
  // and has lost its zone.
  if (const auto* t = r.value.AsTime()) return *t;
  logger_->Error("expected Time value for setting %s, got %s: %v", key, r.value.TypeName(), r.value.String());
  return base::Fail("wrong type");
}

// Every path fails: with the error from Get if there is one, otherwise with "wrong type".
base::Result<int64_t> Service::Int(std::string_view key) const {
  Reading r = Get(key);
  if (r.error) return base::Fail(*r.error);
  // No kind produces an integer.
  logger_->Error("expected int value for setting %s, got %s: %v", key, r.value.TypeName(), r.value.String());
  return base::Fail("wrong type");
}

base::Result<KindPtr> UpdateBoolSettingCallback(const KindPtr& kind, SaveCallback callback, base::Logger* logger) {
  // The cast also gives null for a null kind, so that case fails in the same way. The logger may
  // be null here.
  const auto* b = dynamic_cast<const BoolKind*>(kind.get());
  if (!b) {
    if (logger) logger->Error("Unable to parse bool setting to update settings callback");
    return base::Fail("unable to cast bool setting");
  }
  // Registered kinds are shared with running readers, so the callback is set on a copy that keeps
  // the default. It takes effect only once the caller registers it with AddOrUpdateSpec.
  auto copy = std::make_shared<BoolKind>(*b);
  copy->OnSettingSave = std::move(callback);
  return KindPtr(copy);
}

// A null logger comes back as the error from Service::New, after the storage has been built.
base::Result<std::unique_ptr<Service>> NewSystemSettings(std::shared_ptr<dbconfig::DB> db, base::Logger* logger) {
  return Service::New(NewSystemSettingsSpec(), NewDBStorage(std::move(db), "system_settings"), logger);
}

}  // namespace tova::setting

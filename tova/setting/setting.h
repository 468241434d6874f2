// The hub's settings: typed key/value rows of one database table, each key registered with a
// kind that reads, writes, checks and announces its values.
//
// Kinds are immutable once registered: changing a kind's callback means registering a new kind
// (UpdateBoolSettingCallback gives one). Set and Get look the kind up under the shared lock and
// release it before touching the storage or running callbacks, so a callback may read or write
// settings even while AddOrUpdateSpec waits for the write side.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "lib/base/flags.h"
#include "lib/base/log.h"
#include "lib/base/time.h"
#include "shared/dbconfig/db.h"

namespace tova::setting {

// A setting's value: null, a boolean, a number, a text, a point in time, or a JSON object or
// list (what the public API may hand in).
class Value {
 public:
  using Variant = std::variant<std::monostate, bool, double, std::string, base::Time, nlohmann::json>;
  Value() = default;
  Value(bool b) : v_(b) {}                                  // NOLINT: implicit by design
  Value(double d) : v_(d) {}                                // NOLINT
  Value(std::string s) : v_(std::move(s)) {}                // NOLINT
  Value(const char* s) : v_(std::string(s)) {}              // NOLINT
  Value(base::Time t) : v_(t) {}                            // NOLINT
  static Value Json(nlohmann::json j) {
    Value v;
    v.v_ = std::move(j);
    return v;
  }
  // A decoded JSON value as the public API hands it in: null, a boolean, a number (as a
  // double), a text, or the object or list itself.
  static Value FromJson(const nlohmann::json& j);

  bool IsNull() const { return std::holds_alternative<std::monostate>(v_); }
  const bool* AsBool() const { return std::get_if<bool>(&v_); }
  const double* AsNumber() const { return std::get_if<double>(&v_); }
  const std::string* AsString() const { return std::get_if<std::string>(&v_); }
  const base::Time* AsTime() const { return std::get_if<base::Time>(&v_); }
  const nlohmann::json* AsJson() const { return std::get_if<nlohmann::json>(&v_); }
  const Variant& Raw() const { return v_; }

  // The type's name as the rest of the system prints it: "<nil>", "bool", "float64", "string",
  // "time.Time", "map[string]interface {}", "[]interface {}".
  std::string TypeName() const;
  // The value's default print form ("%v").
  std::string String() const;
  // The value as it travels in events and answers: null, a boolean, a number, a text, a point in
  // time as RFC 3339 text with nanoseconds, or the JSON itself.
  nlohmann::json ToJson() const;

  bool operator==(const Value& o) const { return v_ == o.v_; }

 private:
  Variant v_;
};

// A read that gives a value and maybe an error: a decode failure still gives its value (false,
// the zero time), a storage failure the default.
struct Reading {
  Value value;
  std::optional<base::Error> error;
  bool ok() const { return !error.has_value(); }
};

using SaveCallback = std::function<void(const Value&)>;

// A setting kind.
class Kind {
 public:
  virtual ~Kind() = default;
  virtual std::string Type() const = 0;
  virtual Reading Decode(std::string_view text) const = 0;
  virtual base::Result<std::string> Encode(const Value& value) const = 0;
  virtual Value GetDefault() const = 0;
  virtual base::Status Validate(const Value& value) const = 0;
  // Run with the new value after it is stored; empty for none.
  virtual const SaveCallback& OnSaveCallback() const = 0;
};
using KindPtr = std::shared_ptr<const Kind>;

struct StringKind final : Kind {
  std::string Default;
  std::function<base::Status(const Value&)> Validator;
  SaveCallback OnSettingSave;

  std::string Type() const override { return "String"; }
  Reading Decode(std::string_view text) const override;
  base::Result<std::string> Encode(const Value& value) const override;
  Value GetDefault() const override { return Value(Default); }
  base::Status Validate(const Value& value) const override;
  const SaveCallback& OnSaveCallback() const override { return OnSettingSave; }
};

struct BoolKind final : Kind {
  bool Default = false;
  SaveCallback OnSettingSave;

  std::string Type() const override { return "Bool"; }
  Reading Decode(std::string_view text) const override;
  base::Result<std::string> Encode(const Value& value) const override;
  Value GetDefault() const override { return Value(Default); }
  base::Status Validate(const Value&) const override { return {}; }
  const SaveCallback& OnSaveCallback() const override { return OnSettingSave; }
};

// Stored as "2006-01-02 15:04:05": the clock reading of the value's own zone, read back as UTC.
struct DateTimeKind final : Kind {
  base::Time Default;
  SaveCallback OnSettingSave;

  std::string Type() const override { return "DateTime"; }
  Reading Decode(std::string_view text) const override;
  base::Result<std::string> Encode(const Value& value) const override;
  Value GetDefault() const override { return Value(Default); }
  base::Status Validate(const Value&) const override { return {}; }
  const SaveCallback& OnSaveCallback() const override { return OnSettingSave; }
};

// The registered keys with their kinds, in registration order.
class Spec {
 public:
  KindPtr Find(std::string_view key) const;
  // Adds at the end, or replaces in place.
  void Put(std::string key, KindPtr kind);
  const std::vector<std::pair<std::string, KindPtr>>& Entries() const { return entries_; }
  size_t size() const { return entries_.size(); }

 private:
  std::vector<std::pair<std::string, KindPtr>> entries_;
};

using SaveSettingCallbacks = std::map<std::string, SaveCallback, std::less<>>;

// The fifteen application settings. Only the keys personalizationEnabled, locale,
// shouldAutoStart, autoFlattenEQEnabled and enableAutomaticGameScanning take a callback from
// `callbacks`. `now` dates the default of advancedAudioFirstViewDate.
Spec NewAppSettings(const SaveSettingCallbacks& callbacks, const std::function<base::Time()>& now = base::Time::Now);

// Where the rows live.
class Storage {
 public:
  virtual ~Storage() = default;
  virtual base::Status Save(std::string_view key, std::string_view text) = 0;
  // A missing row is an error that Is ErrNotFound().
  virtual base::Result<std::string> Load(std::string_view key) = 0;
  virtual base::Status Delete(std::string_view key) = 0;
};
const base::Error& ErrNotFound();

// Storage over one table of the hub database. The name must match ^[a-zA-Z_]+$; any other
// name is a programming error and ends the process.
std::shared_ptr<Storage> NewDBStorage(std::shared_ptr<dbconfig::DB> db, std::string table);

// What UpdateFlag fails with: each failed key and its error.
struct UpdateError {
  std::map<std::string, base::Error> Errors;
};

// The repeatable command-line flag "setting" ("key=value"): a later pair for a key replaces
// the earlier one.
class FlagVar final : public base::FlagValue {
 public:
  std::string String() const override;
  base::Status Set(std::string_view text) override;
  std::string TypeName() const override { return "value"; }
  std::string ZeroString() const override { return "map[]"; }
  const std::map<std::string, std::string>& Values() const { return values_; }

 private:
  std::map<std::string, std::string> values_;
};
inline constexpr std::string_view kFlagName = "setting";
inline constexpr std::string_view kFlagUsage = "set a setting in key=value format";

class Service {
 public:
  using ChangeCallback = std::function<void(const std::string& key, const Value& value)>;

  // Fails with "nil parameter in NewService" without a spec or a logger.
  static base::Result<std::unique_ptr<Service>> New(std::optional<Spec> spec, std::shared_ptr<Storage> storage,
                                                    base::Logger* logger);

  Reading Get(std::string_view key) const;
  base::Status Set(std::string_view key, const Value& value);
  // The text path of the command line: decoded by the key's kind, then stored as Set does.
  base::Status SetString(std::string_view key, std::string_view text);
  std::map<std::string, Value> GetAll() const;

  KindPtr GetSpec(std::string_view key) const;
  std::string GetType(std::string_view key) const;
  void AddOrUpdateSpec(std::string key, KindPtr kind);
  // Registered keys in registration order.
  std::vector<std::string> Keys() const;

  base::Result<std::string> String(std::string_view key) const;
  base::Result<bool> Bool(std::string_view key) const;
  base::Result<base::Time> DateTime(std::string_view key) const;
  base::Result<int64_t> Int(std::string_view key) const;

  void SetGlobalOnChangeCallback(ChangeCallback callback);

  // Every pair of the flag through the text path; the failures come back together as an
  // error carrying UpdateError, the others are stored all the same.
  base::Status UpdateFlag(const FlagVar& flag);

 private:
  Service(Spec spec, std::shared_ptr<Storage> storage, base::Logger* logger)
      : spec_(std::move(spec)), storage_(std::move(storage)), logger_(logger) {}
  base::Status Store(const std::string& key, const KindPtr& kind, const Value& value);
  Reading Read(std::string_view key, const KindPtr& kind) const;

  mutable std::shared_mutex mu_;  // guards spec_ and onChange_
  Spec spec_;
  std::shared_ptr<Storage> storage_;
  base::Logger* logger_;
  ChangeCallback onChange_;
};

// A copy of a Bool kind with this save callback; any other kind fails with
// "unable to cast bool setting".
base::Result<KindPtr> UpdateBoolSettingCallback(const KindPtr& kind, SaveCallback callback, base::Logger* logger);

// The system settings over the table system_settings: heartBeat only.
Spec NewSystemSettingsSpec();
base::Result<std::unique_ptr<Service>> NewSystemSettings(std::shared_ptr<dbconfig::DB> db, base::Logger* logger);

}  // namespace tova::setting

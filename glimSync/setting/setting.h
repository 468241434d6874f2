// The lighting service's app settings: a fixed table of known keys, each a boolean or a text
// with a default, stored as text in the store's `settings` table, with listeners that run after
// a successful save.
//
// Values are JSON values (a boolean or a string). Every Get reads the table; a failed read
// yields the default together with the error, so callers that ignore the error see the
// default. Listeners are added during start-up only and run on the task that called Set, in
// the order they were added. No lock: the defaults table is fixed after construction and values
// live in the table.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "glimSync/db/database.h"
#include "lib/base/error.h"

namespace glimSync::setting {

using Value = nlohmann::json;
using Listener = std::function<void(const Value&)>;

// Errors callers may compare against (Is).
const base::Error& ErrUnknownSetting();   // "unknown setting"
const base::Error& ErrWrongType();        // "wrong type"
const base::Error& ErrNotFound();         // "not found"
const base::Error& ErrNilParameter();     // "nil parameter in NewService"

inline constexpr std::string_view kFirstOnboardingComplete = "firstOnboardingComplete";
inline constexpr std::string_view kHeartBeat = "heartBeat";
inline constexpr std::string_view kReflectEnabled = "reflectEnabled";
inline constexpr std::string_view kAudioVisualizerAmplitude = "audioVisualizerAmplitude";
inline constexpr std::string_view kAudioVisualizerPreferredRenderVAD = "audioVisualizerPreferredRenderVAD";

// One setting: a Bool or a String.
struct Setting {
  enum class Kind { Bool, String };
  Kind kind = Kind::String;
  Value Default;
  // Strings only: an optional check of the value.
  std::function<base::Status(const std::string&)> Validator;
  std::vector<Listener> ListenerFunctions;

  static Setting Bool(bool def) { return {Kind::Bool, Value(def), nullptr, {}}; }
  static Setting String(std::string def, std::function<base::Status(const std::string&)> validator = nullptr) {
    return {Kind::String, Value(std::move(def)), std::move(validator), {}};
  }
};

using Spec = std::map<std::string, Setting, std::less<>>;

// The five settings of this program.
Spec NewAppSettings();

class Storage {
 public:
  virtual ~Storage() = default;
  // "<key>: not found" (wrapping ErrNotFound) without a row.
  virtual base::Result<std::string> Load(const std::string& key) = 0;
  // Inserts, or replaces the value and sets updated_at, in one statement.
  virtual base::Status Save(const std::string& key, const std::string& value) = 0;
  virtual base::Status Delete(const std::string& key) = 0;
};

// The settings table of the lighting store.
std::shared_ptr<Storage> NewSettingsStorage(std::shared_ptr<db::Database> db);

class Service {
 public:
  // ErrNilParameter without a defaults table.
  static base::Result<std::shared_ptr<Service>> NewService(std::optional<Spec> spec, std::shared_ptr<Storage> storage);

  // The value, or the default beside a read error; for an unknown key a null value and
  // ErrUnknownSetting.
  std::pair<Value, base::Status> Get(std::string_view key);
  base::Status Set(std::string_view key, const Value& value);
  base::Status AddSaveListener(std::string_view key, Listener fn);
  std::map<std::string, Value> GetAll();

  base::Result<std::string> String(std::string_view key);
  base::Result<bool> Bool(std::string_view key);
  // No setting of this program holds integers: always ErrWrongType (or Get's error).
  base::Result<int64_t> Int(std::string_view key);

 private:
  Service(Spec spec, std::shared_ptr<Storage> storage) : spec_(std::move(spec)), storage_(std::move(storage)) {}

  Spec spec_;
  std::shared_ptr<Storage> storage_;
};

}  // namespace glimSync::setting

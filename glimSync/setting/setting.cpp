// App settings: the defaults table (Spec), decoding and encoding, listeners, and the table storage.
#include "glimSync/setting/setting.h"

#include "lib/base/format.h"
#include "lib/base/log.h"
#include "shared/dbconfig/types/types.h"

namespace glimSync::setting {

namespace {

// A value as %v prints it: booleans and texts bare.
std::string Show(const Value& v) {
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

// The value's type as %T would name it in the log lines.
std::string TypeName(const Value& v) {
  if (v.is_boolean()) return "bool";
  if (v.is_string()) return "string";
  if (v.is_number_integer()) return "int64";
  if (v.is_number()) return "float64";
  if (v.is_null()) return "<nil>";
  if (v.is_array()) return "[]interface {}";
  return "map[string]interface {}";
}

base::Result<Value> Decode(const Setting& s, const std::string& text) {
  if (s.kind == Setting::Kind::String) return Value(text);
  auto b = dbconfig::types::ParseBool(text);
  if (!b) return base::Fail(b.error());
  return Value(*b);
}

class settingsStorage final : public Storage {
 public:
  explicit settingsStorage(std::shared_ptr<db::Database> db) : db_(std::move(db)) {}

  base::Result<std::string> Load(const std::string& key) override {
    return db_->Run([&](SQLite::Database& c) -> base::Result<std::string> {
      db::Database::Stmt q(*db_, c, "SELECT value FROM settings WHERE key = ?");
      q->bind(1, key);
      if (!q->executeStep()) return base::Fail(base::Error::WithCause(key + ": " + ErrNotFound().Text(), ErrNotFound()));
      return q->getColumn(0).getString();
    });
  }
  base::Status Save(const std::string& key, const std::string& value) override {
    return db_->Run([&](SQLite::Database& c) {
      db::Database::Stmt q(*db_, c,
                           "INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET "
                           "value = excluded.value, updated_at = CURRENT_TIMESTAMP");
      q->bind(1, key);
      q->bind(2, value);
      q->exec();
    });
  }
  base::Status Delete(const std::string& key) override {
    return db_->Run([&](SQLite::Database& c) {
      db::Database::Stmt q(*db_, c, "DELETE FROM settings WHERE key = ?");
      q->bind(1, key);
      q->exec();
    });
  }

 private:
  std::shared_ptr<db::Database> db_;
};

}  // namespace

const base::Error& ErrUnknownSetting() {
  static const base::Error e = base::Error::New("unknown setting");
  return e;
}
const base::Error& ErrWrongType() {
  static const base::Error e = base::Error::New("wrong type");
  return e;
}
const base::Error& ErrNotFound() {
  static const base::Error e = base::Error::New("not found");
  return e;
}
const base::Error& ErrNilParameter() {
  static const base::Error e = base::Error::New("nil parameter in NewService");
  return e;
}

Spec NewAppSettings() {
  Spec spec;
  spec.emplace(std::string(kFirstOnboardingComplete), Setting::Bool(false));
  spec.emplace(std::string(kHeartBeat), Setting::String(""));
  spec.emplace(std::string(kReflectEnabled), Setting::Bool(false));
  spec.emplace(std::string(kAudioVisualizerAmplitude), Setting::String("high"));
  spec.emplace(std::string(kAudioVisualizerPreferredRenderVAD), Setting::String(""));
  return spec;
}

std::shared_ptr<Storage> NewSettingsStorage(std::shared_ptr<db::Database> db) {
  return std::make_shared<settingsStorage>(std::move(db));
}

base::Result<std::shared_ptr<Service>> Service::NewService(std::optional<Spec> spec, std::shared_ptr<Storage> storage) {
  if (!spec) return base::Fail(ErrNilParameter());
  return std::shared_ptr<Service>(new Service(std::move(*spec), std::move(storage)));
}

std::pair<Value, base::Status> Service::Get(std::string_view key) {
  auto it = spec_.find(key);
  if (it == spec_.end()) {
    base::LogError("get unknown setting %s", key);
    return {Value(), base::Fail(ErrUnknownSetting())};
  }
  const Setting& s = it->second;
  auto text = storage_->Load(it->first);
  if (!text) {
    if (text.error().Is(ErrNotFound())) {
      base::LogDebug("setting %s not found, returning default %v", key, Show(s.Default));
      return {s.Default, {}};
    }
    base::LogError("error loading setting %s, returning default %v: %v", key, Show(s.Default), text.error());
    return {s.Default, base::Fail(text.error())};
  }
  auto v = Decode(s, *text);
  if (!v) return {Value(false), base::Fail(v.error())};
  return {std::move(*v), {}};
}

base::Status Service::Set(std::string_view key, const Value& value) {
  auto it = spec_.find(key);
  if (it == spec_.end()) {
    base::LogError("set unknown setting %s", key);
    return base::Fail(ErrUnknownSetting());
  }
  const Setting& s = it->second;
  if (s.kind == Setting::Kind::String && s.Validator && value.is_string()) {
    if (auto st = s.Validator(value.get<std::string>()); !st) {
      base::LogError("validation error for setting %s: %v", key, st.error());
      return st;
    }
  }
  std::string text;
  if (s.kind == Setting::Kind::Bool && value.is_boolean()) {
    text = value.get<bool>() ? "true" : "false";
  } else if (s.kind == Setting::Kind::String && value.is_string()) {
    text = value.get<std::string>();
  } else {
    base::Error err("encoding error");
    base::LogError("error encoding %s = %v: %v", key, Show(value), err);
    return base::Fail(err);
  }
  if (auto st = storage_->Save(it->first, text); !st) {
    base::LogError("error saving %s = %v to storage: %v", key, Show(value), st.error());
    return st;
  }
  for (const Listener& fn : s.ListenerFunctions) fn(value);
  return {};
}

base::Status Service::AddSaveListener(std::string_view key, Listener fn) {
  auto it = spec_.find(key);
  if (it == spec_.end()) {
    base::LogError("add listener to unknown setting %s", key);
    return base::Fail(ErrUnknownSetting());
  }
  it->second.ListenerFunctions.push_back(std::move(fn));
  return {};
}

std::map<std::string, Value> Service::GetAll() {
  std::map<std::string, Value> out;
  for (const auto& [key, s] : spec_) {
    auto [v, st] = Get(key);
    if (!st) base::LogError("GetAll: error getting %s: %v", key, st.error());
    out[key] = std::move(v);
  }
  return out;
}

base::Result<std::string> Service::String(std::string_view key) {
  auto [v, st] = Get(key);
  if (!st) return base::Fail(st.error());
  if (!v.is_string()) {
    base::LogError("expected string value for setting %s, got %s: %v", key, TypeName(v), Show(v));
    return base::Fail(ErrWrongType());
  }
  return v.get<std::string>();
}

base::Result<bool> Service::Bool(std::string_view key) {
  auto [v, st] = Get(key);
  if (!st) return base::Fail(st.error());
  if (!v.is_boolean()) {
    base::LogError("expected bool value for setting %s, got %s: %v", key, TypeName(v), Show(v));
    return base::Fail(ErrWrongType());
  }
  return v.get<bool>();
}

base::Result<int64_t> Service::Int(std::string_view key) {
  auto [v, st] = Get(key);
  if (!st) return base::Fail(st.error());
  base::LogError("expected int value for setting %s, got %s: %v", key, TypeName(v), Show(v));
  return base::Fail(ErrWrongType());
}

}  // namespace glimSync::setting

// Typed configuration settings: one record of ConfigurationBool, ConfigurationInt and
// ConfigurationString fields
// describes a program's configuration. Each setting has a key, a default, a description and two
// switches: it is a command-line flag, and it is also saved in a key/value table of the
// program's database. Its value is the command line's when the flag was given, else the saved
// row's, else the default.
//
// A database-backed setting that is also a flag gets a second flag, "set" + key, that writes the
// row once when the setting is bound and the row does not exist yet.
//
// Life cycle: the configuration builder makes the settings; ParseFlags (once per process, on the
// start-up task) binds them to the process-wide command line and parses it; once the database
// is open, InitSettingBool/InitSettingString bind the database-backed ones. From then on Value
// may be called from any task; rows change only through the Setting's SetValue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/flags.h"
#include "shared/dbconfig/table_interactors/table_interactors.h"

namespace dbconfig::types {

using table_interactors::IKeyValueTableInteractor;

// "true"/"false" and the other accepted spellings ("1", "t", "T", "TRUE", "True", and the same
// for false); anything else is `strconv.ParseBool: parsing "<text>": invalid syntax`.
base::Result<bool> ParseBool(std::string_view text);

// Decimal text with an optional sign, as a 64-bit integer; anything else is
// `strconv.ParseInt: parsing "<text>": invalid syntax` (`... value out of range` when too big).
base::Result<int64_t> ParseInt(std::string_view text);

// The saved row of a boolean setting, stored as "true" or "false".
class SettingBool {
 public:
  SettingBool(std::string key, std::shared_ptr<IKeyValueTableInteractor> interactor,
              std::function<void(bool)> onSave, bool defaultValue);
  base::Result<bool> Exists();
  // The default without a row; a row outside the accepted spellings is a syntax error.
  base::Result<bool> GetValue();
  // Writes the row, then runs the on-save callback with `value` whether or not the write
  // succeeded; returns the write's error.
  base::Status SetValue(bool value);
  base::Status SetValueFromString(std::string_view text);
  void SetOnSaveFunction(std::function<void(bool)> onSave) { onSave_ = std::move(onSave); }

 private:
  std::string key_;
  std::shared_ptr<IKeyValueTableInteractor> interactor_;
  std::function<void(bool)> onSave_;
  bool defaultValue_;
};

// The saved row of a text setting, stored unchanged.
class SettingString {
 public:
  SettingString(std::string key, std::shared_ptr<IKeyValueTableInteractor> interactor,
                std::function<void(const std::string&)> onSave, std::string defaultValue);
  base::Result<bool> Exists();
  base::Result<std::string> GetValue();
  base::Status SetValue(const std::string& value);
  base::Status SetValueFromString(std::string_view text) { return SetValue(std::string(text)); }
  void SetOnSaveFunction(std::function<void(const std::string&)> onSave) { onSave_ = std::move(onSave); }

 private:
  std::string key_;
  std::shared_ptr<IKeyValueTableInteractor> interactor_;
  std::function<void(const std::string&)> onSave_;
  std::string defaultValue_;
};

// The saved row of an integer setting, stored as decimal text.
class SettingInt {
 public:
  SettingInt(std::string key, std::shared_ptr<IKeyValueTableInteractor> interactor, std::function<void(int64_t)> onSave,
             int64_t defaultValue);
  base::Result<bool> Exists();
  // The default without a row; a row that is not a decimal integer is a syntax error.
  base::Result<int64_t> GetValue();
  // Writes the row, then runs the on-save callback whether or not the write succeeded.
  base::Status SetValue(int64_t value);
  base::Status SetValueFromString(std::string_view text);
  void SetOnSaveFunction(std::function<void(int64_t)> onSave) { onSave_ = std::move(onSave); }

 private:
  std::string key_;
  std::shared_ptr<IKeyValueTableInteractor> interactor_;
  std::function<void(int64_t)> onSave_;
  int64_t defaultValue_;
};

// What ParseFlags needs of a setting: registering its flags...
class FlagBindable {
 public:
  virtual ~FlagBindable() = default;
  virtual void BindFlag(base::FlagSet& flags) = 0;
};

// ...and being told which of them were given.
class commandLineArg {
 public:
  virtual ~commandLineArg() = default;
  virtual const std::string& GetKey() const = 0;
  virtual bool ValidForCommandLine() const = 0;
  virtual void markAsSet() = 0;
  virtual void markAsSetForUpdate() = 0;
};

class TypedSetting : public FlagBindable, public commandLineArg {};

class ConfigurationBool final : public TypedSetting {
 public:
  ConfigurationBool(std::string key, bool defaultValue, std::string description, bool validForCommandLine,
                    bool validForDBSetting);

  bool Value() const;
  void BindFlag(base::FlagSet& flags) override;
  void InitSettingBool(std::shared_ptr<IKeyValueTableInteractor> interactor);
  // Only once bound (InitSettingBool): the callback goes to the row accessor too.
  void SetOnSaveFunction(std::function<void(bool)> onSave);

  const std::string& GetKey() const override { return key; }
  bool ValidForCommandLine() const override { return validForCommandLine; }
  void markAsSet() override { isSetCommandLine = true; }
  void markAsSetForUpdate() override { isSettingUpdatedCommandLine = true; }

  // "-key" when a flag and true; otherwise empty.
  std::string FormatForCommandLine() const;
  // When a flag: "-key" or "-key=false"; otherwise empty.
  std::string FormatForCommandLineAlways() const;
  std::string FormatForCommandLineFromIndirectValue(bool value) const;
  std::string FormatForCommandLineFromIndirectValueAlways(bool value) const;

  // Fields in their documented order.
  bool valueFromCommandLine = false;
  bool defaultValue = false;
  std::string key;
  bool validForDBSetting = false;
  bool validForCommandLine = false;
  std::string description;
  bool isSetCommandLine = false;
  std::unique_ptr<SettingBool> Setting;
  bool isSettingUpdatedCommandLine = false;
  bool valueForSettingUpdateCommandLine = false;
  std::function<void(bool)> onSettingSave;
};

class ConfigurationString final : public TypedSetting {
 public:
  ConfigurationString(std::string key, std::string defaultValue, std::string description, bool validForCommandLine,
                      bool validForDBSetting);

  std::string Value() const;
  void BindFlag(base::FlagSet& flags) override;
  void InitSettingString(std::shared_ptr<IKeyValueTableInteractor> interactor);
  void SetOnSaveFunction(std::function<void(const std::string&)> onSave);

  const std::string& GetKey() const override { return key; }
  bool ValidForCommandLine() const override { return validForCommandLine; }
  void markAsSet() override { isSetCommandLine = true; }
  void markAsSetForUpdate() override { isSettingUpdatedCommandLine = true; }

  // "-key=value" when a flag, also for an empty value; otherwise empty.
  std::string FormatForCommandLine() const;
  // "-key=value" when a flag and `value` is not empty; otherwise empty.
  std::string FormatForCommandLineFromIndirectValue(const std::string& value) const;

  std::string valueFromCommandLine;
  std::string defaultValue;
  std::string key;
  bool validForDBSetting = false;
  bool validForCommandLine = false;
  std::string description;
  bool isSetCommandLine = false;
  std::unique_ptr<SettingString> Setting;
  bool isSettingUpdatedCommandLine = false;
  std::string valueForSettingUpdateCommandLine;
  std::function<void(const std::string&)> onSettingSave;
};

// An integer setting. `validValuesList` names the values a settings update may store (empty:
// any); Value and the row accessor do not consult it.
class ConfigurationInt final : public TypedSetting {
 public:
  ConfigurationInt(std::string key, int64_t defaultValue, std::string description, bool validForCommandLine,
                   bool validForDBSetting, std::vector<int64_t> validValuesList = {});

  // The command line's value when given, else the saved row's (0 when the row does not convert),
  // else the default.
  int64_t Value() const;
  bool IsValidValue(int64_t value) const;
  void BindFlag(base::FlagSet& flags) override;
  void InitSettingInt(std::shared_ptr<IKeyValueTableInteractor> interactor);
  void SetOnSaveFunction(std::function<void(int64_t)> onSave);

  const std::string& GetKey() const override { return key; }
  bool ValidForCommandLine() const override { return validForCommandLine; }
  void markAsSet() override { isSetCommandLine = true; }
  void markAsSetForUpdate() override { isSettingUpdatedCommandLine = true; }

  // Fields in their documented order (isSetCommandLine before description here).
  int64_t valueFromCommandLine = 0;
  int64_t defaultValue = 0;
  std::string key;
  bool validForDBSetting = false;
  bool validForCommandLine = false;
  bool isSetCommandLine = false;
  std::string description;
  std::unique_ptr<SettingInt> Setting;
  bool isSettingUpdatedCommandLine = false;
  int64_t valueForSettingUpdateCommandLine = 0;
  std::function<void(int64_t)> onSettingSave;
  std::vector<int64_t> validValuesList;
};

// Binds every setting (in the given order, which is the record's declaration order) to the
// process-wide command line (base::CommandLine()), parses the process's arguments and marks the
// settings whose flags were given. Runs once per process: later calls, for any record, return
// at once. Flags defined on base::CommandLine() by other code before the call are parsed in the
// same pass. Errors end the process (status 2; 0 for help).
void ParseFlags(std::span<TypedSetting* const> settings);
// The same for a record that lists its settings with `std::vector<TypedSetting*> TypedSettings()`.
template <class Record>
  requires requires(Record& r) { r.TypedSettings(); }
void ParseFlags(Record& record) {
  std::vector<TypedSetting*> settings = record.TypedSettings();
  ParseFlags(std::span<TypedSetting* const>(settings));
}

// One pass of the above on a given flag set and arguments, without the process-wide marker; the
// parse result is returned (a set with kContinueOnError returns its errors). For tests and for
// programs that parse a command line of their own making.
base::Status ParseFlagsWith(base::FlagSet& flags, std::span<const std::string> args,
                            std::span<TypedSetting* const> settings);

// The process's arguments after the program name (from /proc/self/cmdline).
std::vector<std::string> ProcessArguments();

}  // namespace dbconfig::types

// Typed settings: value resolution, flag binding, saved-row access and command-line texts.
#include "shared/dbconfig/types/types.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <set>

#include "lib/base/format.h"

namespace dbconfig::types {

namespace {

// Flag values that live in the setting's own fields.
class BoolField final : public base::FlagValue {
 public:
  // Holds a bare pointer into the setting, so the setting must neither move nor be destroyed while
  // the flag set can still use this value.
  explicit BoolField(bool* p) : p_(p) {}
  std::string String() const override { return *p_ ? "true" : "false"; }
  base::Status Set(std::string_view s) override {
    auto v = ParseBool(s);
    // The field is written after a successful parse only, so a bad text leaves the previous value
    // in place.
    if (!v) return base::Fail("parse error");
    *p_ = *v;
    return {};
  }
  // Lets the flag stand without a value, so "-b" means true. A value therefore needs the form
  // "-b=false".
  bool IsBoolFlag() const override { return true; }
  std::string TypeName() const override { return ""; }
  std::string ZeroString() const override { return "false"; }

 private:
  bool* p_;
};

// Accepts any text, including an empty one, so Set cannot fail. Whether the flag was given has to
// be tracked apart from the value, which ParseFlagsWith does through the setting's marks.
class StringField final : public base::FlagValue {
 public:
  explicit StringField(std::string* p) : p_(p) {}
  std::string String() const override { return *p_; }
  base::Status Set(std::string_view s) override {
    *p_ = std::string(s);
    return {};
  }
  std::string TypeName() const override { return "string"; }
  bool QuoteDefault() const override { return true; }

 private:
  std::string* p_;
};

// Shares ParseInt with the saved rows, so flags and rows accept the same numbers: "+12" works in
// both, "12a" in neither.
class IntField final : public base::FlagValue {
 public:
  explicit IntField(int64_t* p) : p_(p) {}
  std::string String() const override { return std::to_string(*p_); }
  base::Status Set(std::string_view s) override {
    auto v = ParseInt(s);
    if (!v) return base::Fail("parse error");
    *p_ = *v;
    return {};
  }
  std::string TypeName() const override { return "int"; }
  std::string ZeroString() const override { return "0"; }

 private:
  int64_t* p_;
};

// Set once the process's command line has been parsed; read and written on the start-up task
// only, before other tasks exist.
bool gFlagsParsed = false;

}  // namespace

// Matches these exact spellings and nothing else: "yes", "tRUE" or a text with surrounding spaces
// is an error, not false.
base::Result<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return base::Fail(base::Sprintf("strconv.ParseBool: parsing %q: invalid syntax", s));
}

// Reads a whole decimal number with an optional sign. For "+12" the plus is dropped and "12" is
// consumed to its end, giving 12; for "12a" reading stops at the 'a', so ptr differs from end and
// the text is refused.
base::Result<int64_t> ParseInt(std::string_view s) {
  std::string_view digits = s;
  // std::from_chars does not accept a leading plus, so it is removed here. A lone "+" leaves no
  // digits and fails below.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  int64_t v = 0;
  const char* end = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(digits.data(), end, v, 10);
  // from_chars takes a '-' of its own; after a '+' no second sign is allowed.
  bool signAfterPlus = digits.size() != s.size() && !digits.empty() && digits.front() == '-';
  // Syntax is judged before range. On overflow from_chars still moves ptr past all the digits, so
  // a too-long number reports a range error, while the same digits followed by a letter report
  // invalid syntax.
  if (digits.empty() || ptr != end || signAfterPlus || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
    return base::Fail(base::Sprintf("strconv.ParseInt: parsing %q: invalid syntax", s));
  }
  // Without this check an overflowing number would be returned as 0, since from_chars leaves v
  // unchanged on failure.
  if (ec == std::errc::result_out_of_range) {
    return base::Fail(base::Sprintf("strconv.ParseInt: parsing %q: value out of range", s));
  }
  return v;
}

// ---- Saved rows -----------------------------------------------------------------------------

SettingBool::SettingBool(std::string key, std::shared_ptr<IKeyValueTableInteractor> interactor,
                         std::function<void(bool)> onSave, bool defaultValue)
    : key_(std::move(key)), interactor_(std::move(interactor)), onSave_(std::move(onSave)), defaultValue_(defaultValue) {}

base::Result<bool> SettingBool::Exists() { return interactor_->DoesKeyExist(key_); }

// A missing row is not an error and yields the default. A failed lookup, a failed read and an
// unparsable row are errors, so callers can tell them apart from a real false.
base::Result<bool> SettingBool::GetValue() {
  auto exists = interactor_->DoesKeyExist(key_);
  if (!exists) return base::Fail(exists.error());
  if (!*exists) return defaultValue_;
  auto row = interactor_->GetStringValue(key_);
  if (!row) return base::Fail(row.error());
  return ParseBool(row->value);
}

// The status is kept until after the callback, which therefore runs for a failed write too. The
// callback learns which value was requested; the returned status alone says whether it was stored.
base::Status SettingBool::SetValue(bool value) {
  base::Status st = interactor_->SetStringValue(key_, value ? "true" : "false");
  if (onSave_) onSave_(value);
  return st;
}

// Parsing comes first, so a bad text causes neither a write nor a callback. Going through SetValue
// also means "T" is stored as "true".
base::Status SettingBool::SetValueFromString(std::string_view text) {
  auto v = ParseBool(text);
  if (!v) return base::Fail(v.error());
  return SetValue(*v);
}

SettingString::SettingString(std::string key, std::shared_ptr<IKeyValueTableInteractor> interactor,
                             std::function<void(const std::string&)> onSave, std::string defaultValue)
    : key_(std::move(key)),
      interactor_(std::move(interactor)),
      onSave_(std::move(onSave)),
      defaultValue_(std::move(defaultValue)) {}

base::Result<bool> SettingString::Exists() { return interactor_->DoesKeyExist(key_); }

// The default stands in for a missing row only; a row holding an empty text comes back as empty.
base::Result<std::string> SettingString::GetValue() {
  auto exists = interactor_->DoesKeyExist(key_);
  if (!exists) return base::Fail(exists.error());
  if (!*exists) return defaultValue_;
  auto row = interactor_->GetStringValue(key_);
  if (!row) return base::Fail(row.error());
  return row->value;
}

// An empty value is written as it is. The swap of empty for the default belongs to
// InitSettingString, not to this method.
base::Status SettingString::SetValue(const std::string& value) {
  base::Status st = interactor_->SetStringValue(key_, value);
  if (onSave_) onSave_(value);
  return st;
}

SettingInt::SettingInt(std::string key, std::shared_ptr<IKeyValueTableInteractor> interactor,
                       std::function<void(int64_t)> onSave, int64_t defaultValue)
    : key_(std::move(key)), interactor_(std::move(interactor)), onSave_(std::move(onSave)), defaultValue_(defaultValue) {}

base::Result<bool> SettingInt::Exists() { return interactor_->DoesKeyExist(key_); }

// The number is returned without regard to any list of allowed values, which this class does not
// hold.
base::Result<int64_t> SettingInt::GetValue() {
  auto exists = interactor_->DoesKeyExist(key_);
  if (!exists) return base::Fail(exists.error());
  if (!*exists) return defaultValue_;
  auto row = interactor_->GetStringValue(key_);
  if (!row) return base::Fail(row.error());
  return ParseInt(row->value);
}

// Stored as plain decimal text, which ParseInt reads back over the whole int64_t range, negative
// numbers included.
base::Status SettingInt::SetValue(int64_t value) {
  base::Status st = interactor_->SetStringValue(key_, std::to_string(value));
  if (onSave_) onSave_(value);
  return st;
}

// The number is written, not the original text: "+12" is stored as "12".
base::Status SettingInt::SetValueFromString(std::string_view text) {
  auto v = ParseInt(text);
  if (!v) return base::Fail(v.error());
  return SetValue(*v);
}

// ---- ConfigurationBool ----------------------------------------------------------------------

ConfigurationBool::ConfigurationBool(std::string key_, bool defaultValue_, std::string description_,
                                     bool validForCommandLine_, bool validForDBSetting_)
    : defaultValue(defaultValue_),
      key(std::move(key_)),
      validForDBSetting(validForDBSetting_),
      validForCommandLine(validForCommandLine_),
      description(std::move(description_)) {}

// A given flag wins over the saved row, and the row over the default. Nothing is cached: without a
// flag, each call on an attached setting queries the table again.
bool ConfigurationBool::Value() const {
  if (validForCommandLine && isSetCommandLine) return valueFromCommandLine;
  if (validForDBSetting && Setting) {
    auto exists = Setting->Exists();
    // Failing to learn whether the row exists falls through to the default, but once the row is
    // known to exist, a read or parse error gives false even when the default is true.
    if (exists && *exists) {
      auto v = Setting->GetValue();
      return v ? *v : false;
    }
  }
  return defaultValue;
}

// A setting with key "b" gets the flag "-b" for this run and, if it can be saved, "-setb" to fill
// in the saved row. The two write to separate fields, so "-setb" does not change what "-b" would
// give.
void ConfigurationBool::BindFlag(base::FlagSet& flags) {
  if (!validForCommandLine) return;
  // Must come before the flag is registered: the field then already shows the default, and it
  // keeps that value if the flag is not given.
  valueFromCommandLine = defaultValue;
  flags.Var(std::make_unique<BoolField>(&valueFromCommandLine), key, description);
  if (validForDBSetting) {
    flags.Var(std::make_unique<BoolField>(&valueForSettingUpdateCommandLine), "set" + key,
              "Update saved setting: " + description);
  }
}

// Call this after the flags are parsed, because the "set" mark it acts on is made there. The
// callback is handed over as it stands now; a later change has to go through SetOnSaveFunction to
// reach the setting.
void ConfigurationBool::InitSettingBool(std::shared_ptr<IKeyValueTableInteractor> interactor) {
  Setting = std::make_unique<SettingBool>(key, std::move(interactor), onSettingSave, defaultValue);
  auto exists = Setting->Exists();
  // Writes only when the query succeeded and found no row, so "-setb" on each start does not
  // overwrite a value saved earlier. The status of this write is dropped.
  if (exists && !*exists && isSettingUpdatedCommandLine) (void)Setting->SetValue(valueForSettingUpdateCommandLine);
}

// Updates both places: the field for a setting that InitSettingBool will create later, and the
// setting that already exists. It thus works before and after attaching. The field takes a copy so
// that the original can still be moved on.
void ConfigurationBool::SetOnSaveFunction(std::function<void(bool)> onSave) {
  onSettingSave = onSave;
  if (Setting) Setting->SetOnSaveFunction(std::move(onSave));
}

// False prints as nothing, which suits a flag whose default is false. Where the default is true
// the reader would take the absence as true; the "Always" form spells false out.
std::string ConfigurationBool::FormatForCommandLine() const {
  return validForCommandLine && Value() ? "-" + key : std::string();
}

// False needs the "=false" form, since a bare "-key" means true.
std::string ConfigurationBool::FormatForCommandLineAlways() const {
  if (!validForCommandLine) return {};
  return Value() ? "-" + key : "-" + key + "=false";
}

// Prints a value the caller supplies, so neither the parsed flag nor the saved row is consulted.
std::string ConfigurationBool::FormatForCommandLineFromIndirectValue(bool value) const {
  return validForCommandLine && value ? "-" + key : std::string();
}

std::string ConfigurationBool::FormatForCommandLineFromIndirectValueAlways(bool value) const {
  if (!validForCommandLine) return {};
  return value ? "-" + key : "-" + key + "=false";
}

// ---- ConfigurationString --------------------------------------------------------------------

ConfigurationString::ConfigurationString(std::string key_, std::string defaultValue_, std::string description_,
                                         bool validForCommandLine_, bool validForDBSetting_)
    : defaultValue(std::move(defaultValue_)),
      key(std::move(key_)),
      validForDBSetting(validForDBSetting_),
      validForCommandLine(validForCommandLine_),
      description(std::move(description_)) {}

// Same precedence as for bools. An empty flag value still counts as given, because the mark
// decides and not the text; a row that exists but cannot be read gives an empty text, not the
// default.
std::string ConfigurationString::Value() const {
  if (validForCommandLine && isSetCommandLine) return valueFromCommandLine;
  if (validForDBSetting && Setting) {
    auto exists = Setting->Exists();
    if (exists && *exists) {
      auto v = Setting->GetValue();
      return v ? *v : std::string();
    }
  }
  return defaultValue;
}

void ConfigurationString::BindFlag(base::FlagSet& flags) {
  if (!validForCommandLine) return;
  valueFromCommandLine = defaultValue;
  flags.Var(std::make_unique<StringField>(&valueFromCommandLine), key, description);
  if (validForDBSetting) {
    flags.Var(std::make_unique<StringField>(&valueForSettingUpdateCommandLine), "set" + key,
              "Update saved setting: " + description);
  }
}

// As with bools, this relies on marks made by parsing and leaves an existing row alone. With
// default "def", "-setempty=" and no row, the stored text is "def".
void ConfigurationString::InitSettingString(std::shared_ptr<IKeyValueTableInteractor> interactor) {
  Setting = std::make_unique<SettingString>(key, std::move(interactor), onSettingSave, defaultValue);
  auto exists = Setting->Exists();
  if (validForDBSetting && exists && !*exists && isSettingUpdatedCommandLine) {
    // An empty text given with the "set" flag stores the default.
    (void)Setting->SetValue(valueForSettingUpdateCommandLine.empty() ? defaultValue : valueForSettingUpdateCommandLine);
  }
}

void ConfigurationString::SetOnSaveFunction(std::function<void(const std::string&)> onSave) {
  onSettingSave = onSave;
  if (Setting) Setting->SetOnSaveFunction(std::move(onSave));
}

// Prints the flag even for an empty value, as "-dbEnv=", so the receiving side sees it as given
// and does not fall back to its own row or default.
std::string ConfigurationString::FormatForCommandLine() const {
  return validForCommandLine ? "-" + key + "=" + Value() : std::string();
}

// Here an empty value means there is nothing to pass on, and no flag is printed.
std::string ConfigurationString::FormatForCommandLineFromIndirectValue(const std::string& value) const {
  return validForCommandLine && !value.empty() ? "-" + key + "=" + value : std::string();
}

// ---- ConfigurationInt -----------------------------------------------------------------------

ConfigurationInt::ConfigurationInt(std::string key_, int64_t defaultValue_, std::string description_,
                                   bool validForCommandLine_, bool validForDBSetting_, std::vector<int64_t> validValues)
    : defaultValue(defaultValue_),
      key(std::move(key_)),
      validForDBSetting(validForDBSetting_),
      validForCommandLine(validForCommandLine_),
      description(std::move(description_)),
      validValuesList(std::move(validValues)) {}

// A row that exists but does not parse gives 0, which may lie outside the allowed values; a
// missing row or a failed existence query gives the default.
int64_t ConfigurationInt::Value() const {
  if (validForCommandLine && isSetCommandLine) return valueFromCommandLine;
  if (validForDBSetting && Setting) {
    auto exists = Setting->Exists();
    if (exists && *exists) {
      auto v = Setting->GetValue();
      return v ? *v : 0;
    }
  }
  return defaultValue;
}

// An empty list means no restriction. Flags and saved rows are not run through this check, so a
// caller that needs an allowed value has to ask. With {30, 60}, 45 is refused.
bool ConfigurationInt::IsValidValue(int64_t value) const {
  return validValuesList.empty() ||
         std::find(validValuesList.begin(), validValuesList.end(), value) != validValuesList.end();
}

void ConfigurationInt::BindFlag(base::FlagSet& flags) {
  if (!validForCommandLine) return;
  valueFromCommandLine = defaultValue;
  flags.Var(std::make_unique<IntField>(&valueFromCommandLine), key, description);
  if (validForDBSetting) {
    flags.Var(std::make_unique<IntField>(&valueForSettingUpdateCommandLine), "set" + key,
              "Update saved setting: " + description);
  }
}

// A "set" flag that was not given leaves the mark off, so the update field's content is not
// mistaken for a requested 0.
void ConfigurationInt::InitSettingInt(std::shared_ptr<IKeyValueTableInteractor> interactor) {
  Setting = std::make_unique<SettingInt>(key, std::move(interactor), onSettingSave, defaultValue);
  auto exists = Setting->Exists();
  if (exists && !*exists && isSettingUpdatedCommandLine) (void)Setting->SetValue(valueForSettingUpdateCommandLine);
}

void ConfigurationInt::SetOnSaveFunction(std::function<void(int64_t)> onSave) {
  onSettingSave = onSave;
  if (Setting) Setting->SetOnSaveFunction(std::move(onSave));
}

// ---- Parsing --------------------------------------------------------------------------------

base::Status ParseFlagsWith(base::FlagSet& flags, std::span<const std::string> args,
                            std::span<TypedSetting* const> settings) {
  // Binding must precede parsing, as the parser refuses names it does not know. Null entries are
  // skipped here and in the marking loop.
  for (TypedSetting* s : settings) {
    if (s) s->BindFlag(flags);
  }
  // The status is held back so that marking still happens after an error; flags accepted before
  // the bad argument then count as given.
  base::Status st = flags.Parse(args);
  std::set<std::string, std::less<>> given;
  // Visit reports the flags that were set, not all registered ones. Marking by name means
  // "-b=true" counts as given even when true is the default.
  flags.Visit([&](const base::Flag& f) { given.insert(f.name); });
  for (TypedSetting* s : settings) {
    // Such a setting bound no flags, so a flag of the same name registered by other code must not
    // mark it.
    if (!s || !s->ValidForCommandLine()) continue;
    if (given.count(s->GetKey())) s->markAsSet();
    if (given.count("set" + s->GetKey())) s->markAsSetForUpdate();
  }
  return st;
}

// Reads the arguments from Linux's /proc, where each one ends in a zero byte, so no argv has to be
// passed in. If the file cannot be read, the result is empty.
std::vector<std::string> ProcessArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  // For the bytes "p", 0, "-s", 0, 0 the ends found are 1, 4 and 5, giving "p", "-s" and an empty
  // text. Empty arguments are kept, since "-s" may be followed by one as its value. Text without a
  // closing zero runs to the end.
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all.substr(start, end - start));
    start = end + 1;
  }
  // The first entry is the program name, which is not a flag and would otherwise stop the parser.
  if (!args.empty()) args.erase(args.begin());
  return args;
}

// Only the first call binds and parses; settings passed later are neither bound nor marked, so all
// of them belong in that first call.
void ParseFlags(std::span<TypedSetting* const> settings) {
  if (gFlagsParsed) return;
  (void)ParseFlagsWith(base::CommandLine(), ProcessArguments(), settings);
  // Set whatever the outcome of parsing, so a failed first call is not repeated. A second pass
  // would register the same flag names again.
  gFlagsParsed = true;
}

}  // namespace dbconfig::types

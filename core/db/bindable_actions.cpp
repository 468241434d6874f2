// Bindable-action statements of CoreDB.
#include <sqlite3.h>

#include <charconv>

#include "core/db/core_db.h"
#include "core/db/db.h"
#include "lib/base/format.h"
#include "lib/base/strings.h"

namespace core::db {

namespace {

// transformToSAActionV2 reads these columns by position, 0 to 7, so a change of order or a new
// column must be made in both places. The text ends after the table name so that a where clause
// can be appended.
constexpr std::string_view kActionColumns =
    "select id, sub_app_name, action_name, action_type, tags, value, metadata, localization from device_bindable_actions";

// The value column keeps the storage class it was written with; reals are given back in their
// shortest round-trip text, so a stored 42.0 reads "42" as the integer 42 does.
std::string valueText(const SQLite::Column& col) {
  switch (col.getType()) {
    case SQLITE_INTEGER: return std::to_string(col.getInt64());
    case SQLITE_FLOAT: {
      char buf[32];
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, col.getDouble());
      // The shortest text of a double fits in 32 characters; should the conversion fail all the
      // same, SQLite's own text is used.
      return ec == std::errc() ? std::string(buf, end) : col.getString();
    }
    case SQLITE_NULL: return {};
    default: return col.getString();
  }
}

// Turns one row into an action. Metadata or localization that cannot be read as JSON fails the row
// instead of giving a half-filled action.
base::Result<SAActionV2> transformToSAActionV2(SQLite::Statement& row) {
  SAActionV2 a;
  a.Id = row.getColumn(0).getString();
  a.SubAppName = row.getColumn(1).getString();
  a.ActionName = row.getColumn(2).getString();
  a.ActionType = row.getColumn(3).getString();
  std::string tags = row.getColumn(4).getString();
  std::string value = valueText(row.getColumn(5));
  std::string metadata = row.getColumn(6).getString();
  std::string localization = row.getColumn(7).getString();

  // Empty metadata is skipped and leaves the member at its default.
  if (!metadata.empty()) {
    auto m = base::JsonParse(metadata);
    if (!m) return base::Fail(m.error());
    a.Metadata = std::move(*m);
  }
  a.Tags = base::strings::Split(tags, ",");
  if (auto st = base::JsonUnmarshal(localization, a.Localization); !st) return base::Fail(st.error());

  const std::string& type = a.ActionType;
  // The action type decides the JSON type of the value: text for these four, a boolean for toggle.
  // For another type the value keeps its default.
  if (type == "list" || type == "trigger" || type == "finite-range" || type == "infinite-range") {
    a.Value = value;
  } else if (type == "toggle") {
    // A stored integer 1 and a stored real 1.0 both arrive here as "1", so either reads as on.
    a.Value = value == "1";
  }
  return a;
}

// The statement argument of an action value.
base::Result<Value> storedValue(const nlohmann::json& v) {
  // Numbers are bound as doubles whatever their JSON kind, which valueText undoes on reading: 42
  // is bound as 42.0 and comes back as "42". Arrays and objects are refused.
  switch (v.type()) {
    case nlohmann::json::value_t::string: return Value(v.get<std::string>());
    case nlohmann::json::value_t::boolean: return ToValue(v.get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return Value(v.get<double>());
    // The reads take the column as text.
    case nlohmann::json::value_t::null: return Value(std::string());
    default: return base::Fail(base::Sprintf("a bindable action value cannot be of type %s", v.type_name()));
  }
}

std::string lower(std::string_view s) { return base::strings::ToLower(s); }

}  // namespace

// Stores the whole action and replaces a row with the same key. Id, sub-app name, type and tags
// are lowered, while the action name keeps its case, and the lookups below rely on that.
base::Status CoreDB::UpsertSubAppActionsV2ToDB(const SAActionV2& action) {
  // The tags become one comma-separated text that reading splits again, so a comma inside a tag
  // would part it in two.
  std::string tags = lower(base::strings::Join(action.Tags, ","));
  auto metadata = base::JsonMarshal(action.Metadata);
  if (!metadata) return base::Fail(metadata.error());
  auto localization = base::JsonMarshal(action.Localization);
  if (!localization) return base::Fail(localization.error());
  auto value = storedValue(action.Value);
  if (!value) return base::Fail(value.error());
  // The arguments follow the order of the placeholders; value, metadata and localization are
  // appended after these five.
  Args args = Params(lower(action.Id), lower(action.SubAppName), action.ActionName, lower(action.ActionType), tags);
  args.push_back(std::move(*value));
  args.push_back(std::move(*metadata));
  // Bound as bytes, so the column holds a blob; reading it as a string gives the same JSON text.
  args.emplace_back(std::vector<uint8_t>(localization->begin(), localization->end()));
  return ExecuteQuery(
      "insert or replace into device_bindable_actions(id, sub_app_name, action_name, action_type, tags, value, metadata, "
      "localization) values (?, ?, ?, ?, ?, ?, ?, ?)",
      args);
}

// Changes the value alone, with the same conversion as a full store. The value comes first because
// its placeholder does.
base::Status CoreDB::UpdateDataToDB(std::string_view actionId, const nlohmann::json& value) {
  auto v = storedValue(value);
  if (!v) return base::Fail(v.error());
  Args args;
  args.push_back(std::move(*v));
  args.emplace_back(lower(actionId));
  return UpdateQuery("update device_bindable_actions set value = ? where id = ?", args);
}

// The id is lowered to match the stored form, so callers may pass it in either case.
base::Result<SAActionV2> CoreDB::GetBindableAction(std::string_view actionId) {
  return QueryRowTransform<SAActionV2>(std::string(kActionColumns) + " where id = ?", Params(lower(actionId)),
                                       transformToSAActionV2);
}

// The name is compared as given, since it was stored with its case.
base::Result<SAActionV2> CoreDB::GetBindableActionViaActionName(std::string_view actionName) {
  return QueryRowTransform<SAActionV2>(std::string(kActionColumns) + " where action_name = ?", Params(actionName),
                                       transformToSAActionV2);
}

base::Result<std::vector<SAActionV2>> CoreDB::GetBindableActionsFromDB() {
  return QueryRows<SAActionV2>(kActionColumns, {}, transformToSAActionV2);
}

}  // namespace core::db

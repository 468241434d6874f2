// The `macros` table. Rows are created by the macro model with InsertUID of
// "insert into macros(user_id, name, events, recording_options) values (?, ?, ?, ?)".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/domains/macro.h"
#include "lib/base/error.h"

namespace core::db {

// Sets name, events, recording options and the deleted flag; the cloud time stamp stays.
base::Status UpdateMacro(const domains::Macro& macro);
// Nothing happens, and no error, when the macro does not exist.
base::Status UpdateMacroCloudLastUpdatedTime(std::string_view id, std::string_view timestamp);
base::Result<std::vector<domains::Macro>> MacrosForUser(int64_t userId, bool includeDeleted);
// No row gives an empty Macro (empty Id) and no error.
base::Result<domains::Macro> FindMacroById(std::string_view id);
// Macros marked new by a recording binding, of every user, deleted ones included.
base::Result<std::vector<domains::Macro>> FindNewMacros();
base::Status MarkMacroAsNew(std::string_view id);
base::Status ClearNewMacroFlags();
// Both first remove every "macro" binding naming the macro; then soft-delete or remove the row.
base::Status DeleteMacro(std::string_view id);
base::Status DeleteMacroAndRemoveFromDB(std::string_view id);
// Whether `name` is free for the user, ignoring case, among non-deleted macros other than `ownId`.
base::Result<bool> IsMacroNameAvailable(std::string_view name, std::string_view ownId, int64_t userId);
base::Status ReplaceMacroId(std::string_view oldId, std::string_view newId);

}  // namespace core::db

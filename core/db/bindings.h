// Bindings (`bindings`), the shipped initial bindings (`initial_bindings`) and the rewrite that
// turns configuration placeholders in stored commands into real configuration ids.
//
// Every operation runs on the connection of the caller's transaction when its task has one
// open, else on a pooled connection, except UpdateKveCommandParamsForConfigurationSet: it
// takes the placeholder table's mutex and then connections (lock order: that mutex, then a
// connection), so it is never called inside a transaction.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/domains/binding.h"
#include "core/domains/configuration.h"
#include "lib/base/error.h"

namespace core::db {

// Empty playback options are stored as domains::kDefaultPlaybackOptionsData.
base::Result<int64_t> CreateBinding(const domains::Binding& binding);
// The configuration's bindings that carry data (a macro or command id, or the kind
// "transparent_macro" or "os_macro"); others are left out with a debug line.
base::Result<std::vector<domains::Binding>> BindingsForConfig(std::string_view configId);
// "macro" bindings with their macro's events, leaving out deleted macros.
base::Result<std::vector<domains::MacroBindingWithEvents>> MacrosBindingsWithEventsForConfig(std::string_view configId);
// The bindings of one macro, deleted or not.
base::Result<std::vector<domains::MacroBindingWithEvents>> MacrosBindingsWithEventsForConfigAndMacro(
    std::string_view configId, std::string_view macroId);
base::Result<std::vector<domains::TransparentMacroBinding>> TransparentMacroBindingsForConfig(std::string_view configId);
base::Result<std::vector<domains::OSMacroBinding>> OSMacroBindingsForConfig(std::string_view configId);
// With the command's local id; a binding whose command is gone is absent.
base::Result<std::vector<domains::KveCommandBinding>> KveCommandBindingsForConfig(std::string_view configId);
// The configuration of every binding naming the macro or command, one per binding.
base::Result<std::vector<std::string>> FindConfigsByMacro(std::string_view id);

// Initial bindings, with their commands copied into the user's commands. The first failed copy
// ends the load: no bindings, that failure, and the commands copied so far are deleted again.
base::Result<std::vector<domains::Binding>> LoadInitialBindingsForDevice(int64_t userId, int64_t deviceId);
base::Result<std::vector<domains::Binding>> LoadInitialBindingsForNewConfig(int64_t userId, int64_t deviceId);
base::Result<std::vector<domains::Binding>> LoadInitialBindingsForImmutableConfig(int64_t userId, int64_t immutableConfigId);
base::Result<std::vector<domains::Binding>> LoadInitialBindingsForInitialConfig(int64_t userId, int64_t initialConfigId);

// Enters "#DEFAULTCONFIG_DEVICE_<device>" -> the default configuration and
// "#INITIALCONFIG_<row>" -> the configuration made from that initial row into the process-wide
// table, then replaces every quoted placeholder of the whole table (earlier calls' included) by
// the quoted configuration id in the user's commands named by the configurations' bindings
// and in those naming one of the new placeholders. A failed command update is skipped.
// `configs` are the configurations just created, with their stored bindings (row ids set).
base::Status UpdateKveCommandParamsForConfigurationSet(int64_t userId, int64_t deviceId,
                                                       const std::vector<domains::Configuration>& configs,
                                                       std::string_view defaultConfigId,
                                                       const std::map<int64_t, std::string>& initialConfigIds);

// Store-internal steps of the configuration, macro and command stores.
// Removes the configuration's bindings, then creates each in order; the first failure ends it.
base::Status setBindingsForConfig(std::string_view configId, const std::vector<domains::Binding>& bindings);
base::Status removeBindingsForConfig(std::string_view configId);
base::Status deleteBindingsForConfig(std::string_view configId);
base::Status deleteBindingsForMacro(std::string_view macroId);
base::Status deleteBindingsForKveCommand(std::string_view commandId);

}  // namespace core::db

// State shared by this package's files: the services given at set-up, the tasks the
// dispatcher owns, and what the built-in families share (their definitions, argument tests and
// answers). Not for other packages.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/game_events/services.h"
#include "lib/base/error.h"
#include "lib/base/task.h"
#include "lib/base/time.h"
#include "parenth/data.h"
#include "parenth/systems_util.h"

namespace core::game_events::detail {

// A snapshot of the services (replaced as a whole by InitializeEventDispatcher).
std::shared_ptr<const DispatcherServices> Services();
void SetServices(DispatcherServices services);
base::Time Now();

// Starts `fn` under panic protection on a task the dispatcher owns; finished tasks are joined
// when the next one starts, the rest by WaitForDispatcherTasks.
void StartOwnedTask(std::string name, std::function<void()> fn);

// Handler tables and per-chain frames are reset with the registry.
void ResetHandlerTables();

// The built-in families, each defining its names with DefineEventBuiltin (InitEventBuiltins
// calls them before it registers).
void DefineHandlerFamily();
void DefineZoneFamily();
void DefineZoneQueryFamily();
void DefineTactileFamily();

// Argument tests and answers of the built-ins.
inline bool IsStringArg(const parenth::Data* d) { return d != nullptr && d->Type == parenth::StringType; }
inline bool IsIntegerArg(const parenth::Data* d) { return d != nullptr && d->Type == parenth::IntegerType; }
inline bool IsNameArg(const parenth::Data* d) {
  return d != nullptr && (d->Type == parenth::StringType || d->Type == parenth::SymbolType);
}
// The first `n` values of a built-in's argument list, null past its end; borrowed from the list.
inline std::vector<parenth::Data*> ArgValues(parenth::Data* args, std::size_t n) {
  std::vector<parenth::Data*> out(n, nullptr);
  parenth::Data* cell = args;
  for (std::size_t i = 0; i < n && parenth::IsConsKind(cell) && parenth::NotNilP(cell); ++i, cell = parenth::Cdr(cell)) {
    out[i] = parenth::Car(cell);
  }
  return out;
}
inline base::Result<parenth::DataPtr> Fail(std::string text, parenth::SymbolTableFrame* env) {
  return parenth::BuiltinFail(std::move(text), env);
}
inline base::Result<parenth::DataPtr> Ok() { return parenth::StringWithValue("OK"); }
// "<builtin> can only be executed within a game sandbox environment".
std::string NoSandbox(std::string_view builtin);
// Whether either loading mode is on; the level-setting built-ins are refused in both.
bool InEitherMode();
// The level of handler and of the zone-use records: 0 in hax0r mode, 4 otherwise.
int DefaultLevel();

}  // namespace core::game_events::detail

// Stored commands (`kve_commands`, the shipped `initial_kve_commands`), the process-wide command
// cache that answers look-ups by local id, and universal triggers (`universal_triggers`).
//
// Every operation runs on the connection of the caller's transaction when its task has one
// open (dbconfig::DB::Transaction), else on a pooled connection. `text_macro` commands hold
// typed text in `Params`: no log line or error text here carries a command's parameters.
//
// Cache coherence. The cache and the table are not changed under one lock, so every change of
// a command is bracketed: it drops the entry and marks a change in flight before its
// statement, and once the change is durable (committed: inside a caller's transaction, when
// that commits) or rolled back it drops the entry again and ends the mark, raising the cache's
// generation. A look-up notes the generation before its read and puts the row only when the
// generation is unchanged and no change is in flight. So a command fired by local id never
// runs a copy older than the last durable change, nor a deleted one.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/domains/kve_command.h"
#include "lib/base/error.h"
#include "shared/types/keyloom/universal_trigger.h"

namespace core::db {

// Local id to a copy of the command. One instance per process; entries are added only by
// FindKveCommandByLocalId and never expire. The lock is held only for each operation, never
// across a statement.
class KveCommandsCache {
 public:
  static KveCommandsCache& Instance();

  std::pair<domains::KveCommand, bool> Get(int64_t localId) const;
  void Put(int64_t localId, const domains::KveCommand& command);
  void Delete(int64_t localId);
  void Clear();

  // Coherence (see the file comment).
  uint64_t Generation() const;
  // Puts only when the generation is still `seen` and no change is in flight.
  bool PutIfUnchanged(int64_t localId, const domains::KveCommand& command, uint64_t seen);
  // Marks a change in flight, dropping the entry unless `drop` is false.
  void BeginChange(int64_t localId, bool drop = true);
  // Ends a change: drops the entry, or with `params` edits the cached copy's Params in place;
  // raises the generation and ends the mark.
  void EndChange(int64_t localId, const std::string* params = nullptr);

 private:
  mutable std::shared_mutex mu_;  // guards everything below
  std::map<int64_t, domains::KveCommand> entries_;
  uint64_t generation_ = 0;
  int inFlight_ = 0;
};

// Commands.
base::Result<std::string> CreateKveCommand(int64_t userId, std::string_view commandType, std::string_view displayName,
                                           std::string_view path, std::string_view params, int64_t linkedApplicationId);
// Sets type, name, path, params and linked application of the row with command.Id.
base::Status UpdateKveCommand(const domains::KveCommand& command);
base::Status UpdateKveCommandParams(std::string_view id, std::string_view params);
// Removes the command and its bindings in one transaction (the caller's, when it has one).
base::Status DeleteKveCommand(std::string_view id);
// No row gives an empty KveCommand (empty Id, LocalId 0) and no error.
base::Result<domains::KveCommand> FindKveCommandById(std::string_view id);
// Through the cache; no row gives an empty command and no error, and is not cached.
base::Result<domains::KveCommand> FindKveCommandByLocalId(int64_t localId);
base::Result<std::vector<domains::KveCommand>> KveCommandsForUser(int64_t userId);
// Removes the configuration from every "deploy_configs" command: a command left listing
// nothing, without a lighting configuration, is deleted; one that lost an entry is written
// back; the first malformed or failing command ends the walk.
base::Status DeleteFromKveCommandsReferencesForConfig(std::string_view configId);

// Store-internal steps, called by the binding store and the start-up clean-up.
// The initial command copied into the user's commands; a missing row gives ErrNoRows.
base::Result<std::string> copyInitialKveCommandToKveCommands(int64_t initialKveCommandId, int64_t userId);
// The user's commands named by the bindings with these row ids (bound, one "?" each).
base::Result<std::vector<domains::KveCommand>> getKveCommandsForBindingIds(int64_t userId,
                                                                          const std::vector<int64_t>& bindingIds);
// The user's commands whose params contain any of the placeholders in double quotes. The test
// is plain containment of the exact bytes, not a like pattern (whose "_" is a wildcard).
base::Result<std::vector<domains::KveCommand>> getKveCommandsByReplacementKeys(
    int64_t userId, const std::vector<std::string>& placeholders);

// Universal triggers.
// Id and ResolvedTargetRef are ignored.
base::Result<int64_t> CreateUniversalTrigger(const keyloom::UniversalTrigger& trigger);
// The triggers tied to the configuration, with TiedTo 1 and ResolvedTargetRef -1.
base::Result<std::vector<keyloom::UniversalTrigger>> UniversalTriggersForConfig(std::string_view configId);
// The first trigger targeting the command; none gives an empty trigger and no error.
base::Result<keyloom::UniversalTrigger> FindUniversalTriggerFromKveCommandId(std::string_view commandId);
// Sets each kind-0 trigger's ResolvedTargetRef to its command's local id (0 when the command is
// gone); another kind ends the walk with its error, earlier triggers keep their values.
base::Status ResolveUniversalTriggersTargets(std::vector<keyloom::UniversalTrigger>& triggers);
// Replaces the configuration's triggers: the old ones go, then each is created tied to it, in
// order; the first failure ends it.
base::Status setUniversalTriggersForConfig(std::string_view configId, const std::vector<keyloom::UniversalTrigger>& triggers);
base::Status removeUniversalTriggersForConfig(std::string_view configId);

}  // namespace core::db
